// The DOS file services: every file and directory operation of the program,
// reduced to one result convention. 0xFFFF (-1 as 16 bits; 0xFFFFFFFF for
// fs_size) means failure; nothing is printed, no state is kept, the run is
// never ended here. Names are terminated code page 932 texts.
#pragma once
#include <cstdint>

#include "records/file_identity.h"

inline constexpr uint16_t FS_FAIL = 0xFFFF;
inline constexpr uint32_t FS_FAIL32 = 0xFFFFFFFF;
// fs_create_private_new's answer for a name that exists.
inline constexpr uint16_t FS_EXISTS = 0xFFFE;
// fs_lock's answer for a file whose lock another run holds.
inline constexpr uint16_t FS_BUSY = 0xFFFD;

// DOS attribute bits.
inline constexpr uint16_t ATTR_READ_ONLY = 0x01;
inline constexpr uint16_t ATTR_HIDDEN = 0x02;
inline constexpr uint16_t ATTR_SYSTEM = 0x04;
inline constexpr uint16_t ATTR_VOLUME = 0x08;
inline constexpr uint16_t ATTR_DIRECTORY = 0x10;
inline constexpr uint16_t ATTR_ARCHIVE = 0x20;

// Longest name a find record holds, terminator not counted. Host names may be
// longer than DOS's 8.3; paths keep the DOS limits.
inline constexpr uint16_t FIND_NAME_MAX = 255;

// FindRecord's link: what the name found is.
inline constexpr uint8_t FIND_PLAIN = 0;         // not a symbolic link
inline constexpr uint8_t FIND_LINK = 1;          // a symbolic link to what the record describes
inline constexpr uint8_t FIND_LINK_REFUSED = 2;  // a symbolic link in a shared directory that is
                                                 // not followed (fs_link_refused), size 0

// The search record of fs_find_first / fs_find_next. The caller owns it; the
// search state lives in it between the calls.
struct FindRecord {
  uint32_t search_slot;          // host search this record continues (DOS's reserved bytes)
  uint8_t link;                  // FIND_PLAIN, FIND_LINK or FIND_LINK_REFUSED
  uint8_t attribute;             // attribute byte of the match
  uint16_t time;                 // packed DOS time of the match
  uint16_t date;                 // packed DOS date of the match
  uint32_t size;                 // size in bytes, 0xFFFFFFFF when the file holds 4 GiB or more
  uint64_t host_size;            // the host's own size in bytes, never cut
  char name[FIND_NAME_MAX + 1];  // terminated name of the match, code page 932
};

// A file's time stamp as kept through a handle: the host's modification time
// at full precision, with the packed DOS date and time derived from it.
struct FileStamp {
  uint16_t date;        // packed DOS date (derived, for display)
  uint16_t time;        // packed DOS time (derived, for display)
  int64_t seconds;      // host modification time, seconds since the epoch
  int64_t nanoseconds;  // and its nanoseconds
};

// Free space of the file system that holds a path.
struct DiskFree {
  uint16_t sectors_per_cluster;  // 0xFFFF: invalid drive (DOS's answer)
  uint16_t bytes_per_sector;     // bytes per sector
  uint64_t free_clusters;        // free clusters, not cut at 16 or 32 bits
};

// Searches for the first file matching pattern (wild cards allowed) whose
// attributes are allowed by mask (mask 0x27: no directories, no volume
// label). Returns 0 with the record filled, or FS_FAIL when nothing matches
// or on error.
uint16_t fs_find_first(const char* pattern, FindRecord* record, uint16_t mask);
// Continues the search of record. 0 and the next match, or FS_FAIL at the end.
uint16_t fs_find_next(FindRecord* record);
// Current directory of drive (0 default, 1 A:, ...) into buffer (at least 128
// bytes): without drive and leading backslash, empty for the root. 0 / FS_FAIL.
uint16_t fs_current_dir(uint8_t drive, char* buffer);
// Time stamp of an open file. 0, or FS_FAIL with *stamp untouched.
uint16_t fs_get_time(uint16_t handle, FileStamp* stamp);
// Gives an open file the time stamp *stamp exactly. 0 / FS_FAIL.
uint16_t fs_set_time(uint16_t handle, const FileStamp* stamp);
// Attribute word of path, or FS_FAIL when it does not exist or on error.
uint16_t fs_get_attr(const char* path);
// Sets the attributes of path (only read-only is changeable). 0 / FS_FAIL.
uint16_t fs_set_attr(const char* path, uint16_t attributes);
// Opens an existing file: mode 0 read, 1 write, 2 both. Handle / FS_FAIL.
uint16_t fs_open(const char* path, uint8_t mode);
// Creates a new empty file with the user's usual permissions, only when
// nothing of that name exists (never follows or replaces). Handle / FS_FAIL.
uint16_t fs_create_new(const char* path);
// As fs_create_new, but readable and writable by its owner alone (the
// temporary file, which may sit in a shared directory). Handle / FS_FAIL.
uint16_t fs_create_private(const char* path);
// As fs_create_private, telling a name that is taken from other failures: the
// handle; FS_EXISTS when something of that name exists (a dangling link
// too, or a file another process made a moment ago); FS_FAIL on any other
// failure.
uint16_t fs_create_private_new(const char* path);
// Closes handle; nothing reported.
void fs_close(uint16_t handle);
// Reads up to count bytes into buffer. Bytes read (0 at the end) / FS_FAIL.
uint16_t fs_read(uint16_t handle, void* buffer, uint16_t count);
// Writes count bytes. Bytes written (fewer when the disk is full) / FS_FAIL.
uint16_t fs_write(uint16_t handle, const void* buffer, uint16_t count);
// Writes count bytes at position of handle's file, its position unchanged.
// Bytes written (fewer on a full disk) / FS_FAIL.
uint16_t fs_write_at(uint16_t handle, const void* buffer, uint16_t count, uint32_t position);
// Ends the file at its current position. 0 / FS_FAIL.
uint16_t fs_truncate(uint16_t handle);
// Moves the position: method 0 from the start, 1 from the current position,
// 2 from the end. Nothing reported.
void fs_seek(uint16_t handle, int32_t offset, uint8_t method);
// Size of an open file, position unchanged; FS_FAIL32 on failure (also for a
// file too large for 32 bits).
uint32_t fs_size(uint16_t handle);
// Deletes a file; nothing reported.
void fs_delete(const char* path);
// Canonical name of path into destination (128 bytes): "C:\..." in capitals
// with '\' separators, links of existing parts resolved. 0 / FS_FAIL.
uint16_t fs_true_name(char* destination, const char* path);
// Free space of the file system that really holds path (its nearest existing
// directory). 0 and *free filled, or FS_FAIL (then *free says an invalid drive).
uint16_t fs_disk_free(const char* path, DiskFree* free);
// True when the last failure of these services was a symbolic link in a
// sticky directory that everyone may write (/tmp) that is not followed: one
// that belongs neither to the directory's owner nor to the user running the
// program. Another user's link there never leads the program to a file.
bool fs_link_refused();

// ---- the file that was examined ------------------------------------------
// (FsIdentity, the record of it, is in records/file_identity.h.)

// True when a and b are the same file (device and inode).
bool fs_same_identity(const FsIdentity& a, const FsIdentity& b);
// True when a and b are the same file, unchanged: the same size,
// modification time and change time.
bool fs_same_state(const FsIdentity& a, const FsIdentity& b);
// The identity of handle's file. 0 / FS_FAIL.
uint16_t fs_identity(uint16_t handle, FsIdentity* identity);
// The identity of what path names, a link at its last part not followed
// (regular false then). 0 / FS_FAIL (nothing there).
uint16_t fs_name_identity(const char* path, FsIdentity* identity);
// Opens the very file of handle again (mode 1 write, 2 both), position 0,
// never through a name that leads elsewhere now; path is the name handle was
// opened by. Handle / FS_FAIL.
uint16_t fs_reopen(uint16_t handle, const char* path, uint8_t mode);
// Opens an existing file as fs_open does, never through a link at its last
// part. Handle / FS_FAIL.
uint16_t fs_open_no_link(const char* path, uint8_t mode);
// Opens to read and write a regular file (not a link) of the user alone, that nobody
// else may read or write. Handle / FS_FAIL (also for a file of another kind).
uint16_t fs_open_own(const char* path, uint8_t mode = 2);
// Sets the attributes of handle's file (only read-only changes). 0 / FS_FAIL.
uint16_t fs_set_handle_attr(uint16_t handle, uint16_t attributes);
// Reads up to count bytes at position, the handle's position unchanged.
// Bytes read (0 at the end) / FS_FAIL.
uint16_t fs_read_at(uint16_t handle, void* buffer, uint16_t count, uint32_t position);
// Moves the position to position bytes from the start. 0 / FS_FAIL.
uint16_t fs_seek_to(uint16_t handle, uint32_t position);
// Makes the file's data (its bytes and size) durable on the disk. 0 / FS_FAIL.
uint16_t fs_flush(uint16_t handle);
// Takes the lock of handle's file for this run (files_lock): 0 taken,
// FS_BUSY another run holds it, FS_FAIL the host refused.
uint16_t fs_lock(uint16_t handle);
// The user's own place for state files, a directory path ending in its
// separator (files_user_state_dir); make: created where missing. 0 / FS_FAIL.
uint16_t fs_user_state_dir(char* path, uint16_t size, bool make);
// Makes the whole file durable: its data, and its attributes and time stamp
// as well. 0 / FS_FAIL.
uint16_t fs_flush_all(uint16_t handle);
// Makes the names of directory path durable (a file made in it or deleted
// from it stays so after a power loss): a directory's path, with or without
// its separator at the end; "" for the current directory. 0 / FS_FAIL.
uint16_t fs_flush_directory(const char* path);
// A view of the length bytes at position of the file, looked at in place
// instead of read into memory; null when there is none (the bytes are then
// read). One at a time, ended by fs_end_view.
const uint8_t* fs_view(uint16_t handle, uint32_t position, uint32_t length);
void fs_end_view(const uint8_t* view);
// Runs look(context) over the view: false when it was stopped at a byte that
// could no longer be had (the file cut shorter under it, a disk error).
bool fs_look_at_view(void (*look)(void* context), void* context);
// Closes handle, saying whether the host took it without an error (a write
// the host had held back can fail here). 0 / FS_FAIL; closed either way.
uint16_t fs_close_checked(uint16_t handle);
