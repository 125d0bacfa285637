// The DOS file services: each operation hands its call to the host file
// service (platform/files.h) and reduces the answer to 0xFFFF on failure.
#include "storage/dos_files.h"

#include <cstring>

#include "platform/files.h"

namespace {

// Folds a host answer into the 16-bit convention: a negative number, whatever its error code,
// becomes 0xFFFF, while a handle, byte count or 0 passes through. Callers that need one particular
// error must look at the 32-bit result before it comes here.
uint16_t fs_result(int32_t result) {
  return result < 0 ? FS_FAIL : static_cast<uint16_t>(result);
}

// The find record's fields from the host's match; a size too large for 32
// bits shows as 0xFFFFFFFF beside the true host size.
void fill_record(FindRecord* record, const FileMatch& match) {
  // A link value that is neither of the two named ones counts as FIND_PLAIN.
  record->link = match.link == FILE_MATCH_LINK           ? FIND_LINK
                 : match.link == FILE_MATCH_LINK_REFUSED ? FIND_LINK_REFUSED
                                                         : FIND_PLAIN;
  record->attribute = match.attribute;
  record->time = match.time;
  record->date = match.date;
  // Without the clamp a 5 GiB file (0x140000000) would be cut to 0x40000000 and pass for 1 GiB.
  // The largest size shown as itself is 0xFFFFFFFE.
  record->size = match.size >= FS_FAIL32 ? FS_FAIL32 : static_cast<uint32_t>(match.size);
  record->host_size = match.size;
  // Copies the whole 256-byte array, terminator included, whatever the length of the name.
  std::memcpy(record->name, match.name, sizeof record->name);
}

}  // namespace

uint16_t fs_find_first(const char* pattern, FindRecord* record, uint16_t mask) {
  FileMatch match;
  uint32_t slot = 0;
  int32_t result = files_find_first(pattern, mask, &match, &slot);
  // Stored before the result is tested, so the record's slot is set even when nothing matched; the
  // other fields then keep what they held.
  record->search_slot = slot;
  if (result < 0) return FS_FAIL;
  fill_record(record, match);
  return 0;
}

// Needs a record that fs_find_first has filled. The slot goes to the host by address, so the
// search can update it in place; at the end the fields of the previous match remain.
uint16_t fs_find_next(FindRecord* record) {
  FileMatch match;
  if (files_find_next(&record->search_slot, &match) < 0) return FS_FAIL;
  fill_record(record, match);
  return 0;
}

uint16_t fs_current_dir(uint8_t drive, char* buffer) {
  return fs_result(files_current_dir(drive, buffer));
}

// The host fills local variables first, which is what keeps *stamp whole when the call fails.
uint16_t fs_get_time(uint16_t handle, FileStamp* stamp) {
  int64_t seconds = 0;
  int64_t nanoseconds = 0;
  if (files_get_time(handle, &seconds, &nanoseconds) < 0) return FS_FAIL;
  stamp->seconds = seconds;
  stamp->nanoseconds = nanoseconds;
  files_dos_date_time(seconds, &stamp->date, &stamp->time);
  return 0;
}

// Only seconds and nanoseconds reach the host; changing the packed date or time of a stamp has no
// effect here.
uint16_t fs_set_time(uint16_t handle, const FileStamp* stamp) {
  return fs_result(files_set_time(handle, stamp->seconds, stamp->nanoseconds));
}

uint16_t fs_get_attr(const char* path) {
  return fs_result(files_get_attr(path));
}

uint16_t fs_set_attr(const char* path, uint16_t attributes) {
  return fs_result(files_set_attr(path, attributes));
}

uint16_t fs_open(const char* path, uint8_t mode) {
  return fs_result(files_open(path, mode));
}

uint16_t fs_create_new(const char* path) {
  return fs_result(files_create(path, false));
}

uint16_t fs_create_private(const char* path) {
  return fs_result(files_create(path, true));
}

uint16_t fs_create_private_new(const char* path) {
  const int32_t result = files_create(path, true);
  // Tested on the raw result, because fs_result would turn this error into FS_FAIL like the rest.
  if (result == -DOS_FILE_EXISTS) return FS_EXISTS;
  return fs_result(result);
}

void fs_close(uint16_t handle) {
  files_close(handle);
}

uint16_t fs_read(uint16_t handle, void* buffer, uint16_t count) {
  return fs_result(files_read(handle, buffer, count));
}

uint16_t fs_write(uint16_t handle, const void* buffer, uint16_t count) {
  return fs_result(files_write(handle, buffer, count));
}

uint16_t fs_write_at(uint16_t handle, const void* buffer, uint16_t count, uint32_t position) {
  return fs_result(files_write_at(handle, buffer, count, position));
}

uint16_t fs_truncate(uint16_t handle) {
  return fs_result(files_truncate(handle));
}

void fs_seek(uint16_t handle, int32_t offset, uint8_t method) {
  files_seek(handle, offset, method);
}

uint32_t fs_size(uint16_t handle) {
  int64_t size = files_size(handle);
  // The bound is compared as a signed 64-bit number. A file of exactly 0xFFFFFFFF bytes also
  // fails, since its size would equal the failure value.
  if (size < 0 || size >= static_cast<int64_t>(FS_FAIL32)) return FS_FAIL32;
  return static_cast<uint32_t>(size);
}

void fs_delete(const char* path) {
  files_delete(path);
}

uint16_t fs_true_name(char* destination, const char* path) {
  return fs_result(files_true_name(destination, path));
}

bool fs_link_refused() {
  return files_link_refused();
}

// Splits the host's block size into two 16-bit factors, sectors per cluster and bytes per sector,
// whose product free_space_enough multiplies back together.
uint16_t fs_disk_free(const char* path, DiskFree* free) {
  uint32_t block_size = 0;
  uint64_t free_blocks = 0;
  if (files_disk_free(path, &block_size, &free_blocks) < 0) {
    // This marks an invalid drive, which free_space_enough answers with true.
    free->sectors_per_cluster = 0xFFFF;
    free->bytes_per_sector = 0;
    free->free_clusters = 0;
    return FS_FAIL;
  }
  // Sectors of 512 bytes (or a larger power of two) where the block size
  // allows, else any divisor: the product of the two 16-bit words is the file
  // system's block size.
  uint32_t sector = 0;
  // The smallest fitting power of two wins, as a sector once set ends the loop. A block of 4096
  // gives 8 sectors of 512; one of 64 MiB needs sectors of 2048, because 512 and 1024 would give
  // 131072 and 65536 sectors, too many for 16 bits. A block size of 0 passes at 512 with 0 sectors
  // per cluster.
  for (uint32_t size = 512; size <= 0x8000 && sector == 0; size *= 2) {
    if (block_size % size == 0 && block_size / size <= 0xFFFF) sector = size;
  }
  // Runs only when no power of two fitted, and counts down to find the largest divisor: a block of
  // 1000 becomes one sector of 1000 bytes.
  for (uint32_t size = 0xFFFF; size > 0 && sector == 0; size--) {
    if (block_size % size == 0 && block_size / size <= 0xFFFF) sector = size;
  }
  // No pair of 16-bit factors exists, as for a block of 2 GiB, where even sectors of 0x8000 leave
  // 65536 per cluster.
  if (sector == 0) {
    free->sectors_per_cluster = 0xFFFF;
    free->bytes_per_sector = 0;
    free->free_clusters = 0;
    return FS_FAIL;
  }
  free->bytes_per_sector = static_cast<uint16_t>(sector);
  free->sectors_per_cluster = static_cast<uint16_t>(block_size / sector);
  // One cluster is one host block, so the count needs no conversion.
  free->free_clusters = free_blocks;
  return 0;
}

// ---- the file that was examined ------------------------------------------

namespace {

void fill_identity(const FileIdentity& host, FsIdentity* identity) {
  identity->device = host.device;
  identity->inode = host.inode;
  identity->size = host.size;
  identity->modified_seconds = host.modified_seconds;
  identity->modified_nanos = host.modified_nanos;
  identity->changed_seconds = host.changed_seconds;
  identity->changed_nanos = host.changed_nanos;
  identity->birth_seconds = host.birth_seconds;
  identity->birth_nanos = host.birth_nanos;
  identity->links = host.links;
  identity->regular = host.regular;
}

}  // namespace

// An inode number is unique only within its device, so both must agree.
bool fs_same_identity(const FsIdentity& a, const FsIdentity& b) {
  return a.device == b.device && a.inode == b.inode;
}

// Birth time and link count are not compared. On POSIX systems a change of permissions or links
// moves the change time, so it still makes the states differ.
bool fs_same_state(const FsIdentity& a, const FsIdentity& b) {
  return fs_same_identity(a, b) && a.regular == b.regular && a.size == b.size &&
         a.modified_seconds == b.modified_seconds && a.modified_nanos == b.modified_nanos &&
         a.changed_seconds == b.changed_seconds && a.changed_nanos == b.changed_nanos;
}

uint16_t fs_identity(uint16_t handle, FsIdentity* identity) {
  FileIdentity host;
  if (files_identity(handle, &host) < 0) return FS_FAIL;
  fill_identity(host, identity);
  return 0;
}

uint16_t fs_name_identity(const char* path, FsIdentity* identity) {
  FileIdentity host;
  if (files_name_identity(path, &host) < 0) return FS_FAIL;
  fill_identity(host, identity);
  return 0;
}

uint16_t fs_reopen(uint16_t handle, const char* path, uint8_t mode) {
  return fs_result(files_reopen(handle, path, mode));
}

uint16_t fs_open_no_link(const char* path, uint8_t mode) {
  return fs_result(files_open_no_link(path, mode));
}

uint16_t fs_open_own(const char* path, uint8_t mode) {
  return fs_result(files_open_own(path, mode));
}

uint16_t fs_set_handle_attr(uint16_t handle, uint16_t attributes) {
  return fs_result(files_set_handle_attr(handle, attributes));
}

uint16_t fs_read_at(uint16_t handle, void* buffer, uint16_t count, uint32_t position) {
  return fs_result(files_read_at(handle, buffer, count, position));
}

const uint8_t* fs_view(uint16_t handle, uint32_t position, uint32_t length) {
  return files_view(handle, position, length);
}

void fs_end_view(const uint8_t* view) {
  files_end_view(view);
}

// No view is passed, so this belongs between fs_view and fs_end_view.
bool fs_look_at_view(void (*look)(void* context), void* context) {
  return files_look_at_view(look, context);
}

// The 64-bit offset reaches positions such as 3000000000 that fs_seek's signed 32-bit offset
// cannot hold. Comparing the position reached also catches a negative error.
uint16_t fs_seek_to(uint16_t handle, uint32_t position) {
  int64_t reached = files_seek(handle, static_cast<int64_t>(position), 0);
  return reached == static_cast<int64_t>(position) ? 0 : FS_FAIL;
}

uint16_t fs_flush(uint16_t handle) {
  return fs_result(files_flush(handle));
}

uint16_t fs_lock(uint16_t handle) {
  const int32_t result = files_lock(handle);
  // Singled out before fs_result, so that a lock held elsewhere stays distinct from a refusal by
  // the host.
  if (result == -DOS_LOCK_VIOLATION) return FS_BUSY;
  return fs_result(result);
}

uint16_t fs_user_state_dir(char* path, uint16_t size, bool make) {
  return fs_result(files_user_state_dir(path, size, make));
}

uint16_t fs_flush_all(uint16_t handle) {
  return fs_result(files_flush_all(handle));
}

uint16_t fs_flush_directory(const char* path) {
  return fs_result(files_flush_directory(path));
}

// Makes the same host call as fs_close but keeps its answer.
uint16_t fs_close_checked(uint16_t handle) {
  return fs_result(files_close(handle));
}
