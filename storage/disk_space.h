// The free-space test of the output's disk, counted in whole clusters.
#pragma once
#include <cstdint>

// True when the file system of path has room for needed bytes, crediting the
// clusters that an existing output of existing bytes holds.
bool disk_space_enough(const char* path, uint32_t existing, uint32_t needed);
// DOS drive number of path: 0 the default drive, 1 A, 2 B, ...
uint8_t drive_of_path(const char* path);
// Clusters of cluster_size bytes needed for count bytes.
uint32_t clusters_for(uint32_t cluster_size, uint32_t count);
