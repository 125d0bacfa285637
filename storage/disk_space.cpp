// Stand-in: the disk space test is being built; every output fits.
#include "storage/disk_space.h"

bool disk_space_enough(const char*, uint32_t, uint32_t) { return true; }
uint8_t drive_of_path(const char*) { return 0; }
uint32_t clusters_for(uint32_t, uint32_t) { return 0; }
