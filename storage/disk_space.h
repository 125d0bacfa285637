// The free-space test of the output's disk, counted in whole clusters.
#pragma once
#include <cstdint>

struct DiskFree;

// True when the file system of path has room for needed bytes, crediting the
// clusters that an existing output of existing bytes holds.
bool disk_space_enough(const char* path, uint32_t existing, uint32_t needed);
// The cluster count of disk_space_enough on a free-space answer already had:
// true when free clusters and the clusters of existing bytes cover needed
// bytes; also true for an invalid drive or a cluster size of 0 (DOS cannot
// tell). Counted in 64 bits, so a free count beyond 4 GiB is right.
bool free_space_enough(const DiskFree* free, uint32_t existing, uint32_t needed);
// DOS drive number of path: 0 the default drive, 1 A, 2 B, ...
uint8_t drive_of_path(const char* path);
// Clusters of cluster_size bytes needed for count bytes.
// REQUIRES: cluster_size is not 0 when count is not 0.
uint32_t clusters_for(uint32_t cluster_size, uint32_t count);
