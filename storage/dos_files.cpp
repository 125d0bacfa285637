// Stand-in: the DOS file services are being built; every call fails.
#include "storage/dos_files.h"

uint16_t fs_find_first(const char*, FindRecord*, uint16_t) { return FS_FAIL; }
uint16_t fs_find_next(FindRecord*) { return FS_FAIL; }
uint16_t fs_current_dir(uint8_t, char*) { return FS_FAIL; }
uint16_t fs_get_time(uint16_t, FileStamp*) { return FS_FAIL; }
uint16_t fs_set_time(uint16_t, const FileStamp*) { return FS_FAIL; }
uint16_t fs_get_attr(const char*) { return FS_FAIL; }
uint16_t fs_set_attr(const char*, uint16_t) { return FS_FAIL; }
uint16_t fs_open(const char*, uint8_t) { return FS_FAIL; }
uint16_t fs_create_new(const char*) { return FS_FAIL; }
uint16_t fs_create_private(const char*) { return FS_FAIL; }
void fs_close(uint16_t) {}
uint16_t fs_read(uint16_t, void*, uint16_t) { return FS_FAIL; }
uint16_t fs_write(uint16_t, const void*, uint16_t) { return FS_FAIL; }
uint16_t fs_truncate(uint16_t) { return FS_FAIL; }
void fs_seek(uint16_t, int32_t, uint8_t) {}
uint32_t fs_size(uint16_t) { return FS_FAIL32; }
void fs_delete(const char*) {}
uint16_t fs_true_name(char*, const char*) { return FS_FAIL; }
uint16_t fs_disk_free(const char*, DiskFree* free) {
  free->sectors_per_cluster = 0xFFFF;
  return FS_FAIL;
}
