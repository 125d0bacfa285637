// The free-space test of the disk that will hold an output written to
// another file, counted in whole clusters as DOS allocates them, crediting
// the clusters an existing output already holds.
#include "storage/disk_space.h"

#include "console/sjis.h"
#include "storage/dos_files.h"

namespace {

constexpr uint16_t INVALID_DRIVE = 0xFFFF;  // sectors per cluster of a drive DOS does not know

// clusters_for in 64 bits, for the sums with a free count beyond 32 bits.
// REQUIRES: cluster_size is not 0.
uint64_t clusters_needed(uint64_t cluster_size, uint64_t count) {
  if (count == 0) return 0;
  if (count <= cluster_size) return 1;
  return count / cluster_size + (count % cluster_size != 0 ? 1 : 0);
}

}  // namespace

uint32_t clusters_for(uint32_t cluster_size, uint32_t count) {
  return static_cast<uint32_t>(clusters_needed(cluster_size, count));
}

uint8_t drive_of_path(const char* path) {
  char name[128];
  if (fs_true_name(name, path) == FS_FAIL) return 0;
  if (name[0] != '\\')
    return static_cast<uint8_t>(to_upper_ascii(static_cast<uint8_t>(name[0])) - 0x40);
  // A network name: the drive the path itself names, else the default drive.
  if (is_ascii_letter(static_cast<uint8_t>(path[0])) && path[1] == ':') {
    return static_cast<uint8_t>(to_upper_ascii(static_cast<uint8_t>(path[0])) - 0x40);
  }
  return 0;
}

bool disk_space_enough(const char* path, uint32_t existing, uint32_t needed) {
  // The free space is asked of the file system that really holds the path
  // (a mount point is its own disk). A name DOS cannot give canonically is
  // measured on the default drive, whose current directory is ".".
  DiskFree free{};
  uint16_t result = fs_disk_free(path, &free);
  if (result == FS_FAIL && drive_of_path(path) == 0) result = fs_disk_free(".", &free);
  if (result == FS_FAIL) return true;  // DOS cannot tell: the output counts as fitting
  return free_space_enough(&free, existing, needed);
}

bool free_space_enough(const DiskFree* free, uint32_t existing, uint32_t needed) {
  // DOS cannot tell: the test does not stand in the way.
  if (free->sectors_per_cluster == INVALID_DRIVE) return true;
  const uint64_t cluster_size =
      static_cast<uint64_t>(free->sectors_per_cluster) * free->bytes_per_sector;
  if (cluster_size == 0) return true;
  const uint64_t available = free->free_clusters + clusters_needed(cluster_size, existing);
  return available >= clusters_needed(cluster_size, needed);
}
