// The host file service: the DOS file, directory and search calls carried out
// on the host file system through the DOS view (drive C: is the host root,
// code page 932 names, names compared without regard to ASCII case).
#pragma once
#include <cstdint>
#include <string>

// Results: a value of 0 or more is the call's answer (a handle, a count, an
// attribute word); a negative value is minus the DOS error code below. The
// host errno behind the last failure is kept (files_last_errno).
inline constexpr int32_t DOS_FILE_NOT_FOUND = 2;
inline constexpr int32_t DOS_PATH_NOT_FOUND = 3;
inline constexpr int32_t DOS_TOO_MANY_FILES = 4;
inline constexpr int32_t DOS_ACCESS_DENIED = 5;
inline constexpr int32_t DOS_INVALID_HANDLE = 6;
inline constexpr int32_t DOS_INVALID_ACCESS = 12;
inline constexpr int32_t DOS_INVALID_DRIVE = 15;
inline constexpr int32_t DOS_NO_MORE_FILES = 18;
inline constexpr int32_t DOS_WRITE_FAULT = 29;
inline constexpr int32_t DOS_READ_FAULT = 30;
inline constexpr int32_t DOS_LOCK_VIOLATION = 33;
inline constexpr int32_t DOS_FILE_EXISTS = 80;

// DOS attribute bits, as the calls give and take them.
inline constexpr uint16_t DOS_ATTR_READ_ONLY = 0x01;
inline constexpr uint16_t DOS_ATTR_HIDDEN = 0x02;
inline constexpr uint16_t DOS_ATTR_SYSTEM = 0x04;
inline constexpr uint16_t DOS_ATTR_VOLUME = 0x08;
inline constexpr uint16_t DOS_ATTR_DIRECTORY = 0x10;
inline constexpr uint16_t DOS_ATTR_ARCHIVE = 0x20;
// The access part of an open's mode (0 read, 1 write, 2 both); DOS's sharing
// bits lie above it.
inline constexpr uint8_t DOS_ACCESS_BITS = 0x07;

// Longest DOS path or name accepted, and longest canonical name given.
inline constexpr size_t DOS_PATH_MAX = 125;
inline constexpr size_t DOS_CANONICAL_MAX = 127;
// Longest name a search hands out (longer host names are passed over).
inline constexpr size_t DOS_FOUND_NAME_MAX = 255;

// FileMatch's link: what the name found is.
inline constexpr uint8_t FILE_MATCH_PLAIN = 0;         // not a symbolic link
inline constexpr uint8_t FILE_MATCH_LINK = 1;          // a symbolic link, followed: the rest
                                                       // of the match is what it names
inline constexpr uint8_t FILE_MATCH_LINK_REFUSED = 2;  // a symbolic link that the rule of
                                                       // shared directories does not follow
                                                       // (files_link_refused): not looked
                                                       // behind, size 0

// One file found by a search.
struct FileMatch {
  uint8_t link;                       // FILE_MATCH_PLAIN, FILE_MATCH_LINK or _LINK_REFUSED
  uint8_t attribute;                  // DOS attribute bits of the file
  uint16_t date;                      // packed DOS date of its modification time
  uint16_t time;                      // packed DOS time of its modification time
  uint64_t size;                      // its size in bytes
  char name[DOS_FOUND_NAME_MAX + 1];  // terminated name in code page 932
};

// Opens an existing regular file (or the NUL device of an existing directory,
// "DIR\NUL"): mode 0 read, 1 write, 2 both (the DOS sharing bits above the
// low three are ignored). A file whose owner write bit is clear is not opened
// for writing, also for root. A symbolic link at the last part is followed
// under the rule of shared directories (files_link_refused). Returns the
// handle (5 or more).
int32_t files_open(const char* path, uint8_t mode);
// Creates path as a new empty file, opened for reading and writing, in one
// call that never follows or replaces anything; fails when any name that the
// DOS view takes for path exists. private_file: mode 0600, else 0666 less
// the umask. Returns the handle.
int32_t files_create(const char* path, bool private_file);
// Closes handle. 0, or -DOS_INVALID_HANDLE for a handle not open.
int32_t files_close(uint16_t handle);
// Reads up to count bytes (fewer only at the end of the file). Bytes read.
int32_t files_read(uint16_t handle, void* buffer, uint16_t count);
// Writes count bytes. Bytes written: fewer than count when the disk or quota
// is full (0 included); a failure only when nothing was written.
int32_t files_write(uint16_t handle, const void* buffer, uint16_t count);
// The same at position (from the start), the handle's own position
// unchanged: one host call where a seek and a write would take two.
int32_t files_write_at(uint16_t handle, const void* buffer, uint16_t count, uint64_t position);
// Ends the file at its position. 0.
int32_t files_truncate(uint16_t handle);
// Moves the position (method 0 from the start, 1 from the current position,
// 2 from the end). The new position.
int64_t files_seek(uint16_t handle, int64_t offset, uint8_t method);
// The file's size in bytes, position unchanged.
int64_t files_size(uint16_t handle);
// Modification time of the open file at full precision. 0.
int32_t files_get_time(uint16_t handle, int64_t* seconds, int64_t* nanoseconds);
// Sets the open file's modification time exactly (access time unchanged).
// REQUIRES: 0 <= nanoseconds < 1,000,000,000 (else -DOS_INVALID_ACCESS). 0.
int32_t files_set_time(uint16_t handle, int64_t seconds, int64_t nanoseconds);
// Packed DOS date and time of a host time, in local time; times before 1980
// give 1980-01-01 00:00:00, times after 2107 the last time DOS can hold.
void files_dos_date_time(int64_t seconds, uint16_t* date, uint16_t* time);
// Attribute word of path (read-only, hidden, directory, archive as the DOS
// view makes them), a symbolic link at the last part followed under the
// rule of shared directories. The word.
int32_t files_get_attr(const char* path);
// Sets or clears read-only on path; hidden, system and archive are accepted
// and left as the host has them; the directory and volume bits are refused.
// Setting read-only back after it was cleared restores the exact permission
// bits the file had. 0.
int32_t files_set_attr(const char* path, uint16_t attributes);
// Deletes the file path (never a directory). 0.
int32_t files_delete(const char* path);
// Canonical name of path into destination (DOS_CANONICAL_MAX + 1 bytes):
// symbolic links of its existing parts resolved under the rule of shared
// directories (a link refused so fails, files_link_refused; a dangling link
// at the last part keeps its own name). 0.
int32_t files_true_name(char* destination, const char* path);
// The current directory of drive (0 default, 1 A:, 3 C:, ...) into buffer
// (DOS_CANONICAL_MAX + 1 bytes): no drive, no leading backslash, empty for
// the root. 0.
int32_t files_current_dir(uint8_t drive, char* buffer);
// Begins a search: the regular files (and, when mask holds the directory bit,
// the directories) of the pattern's directory whose names match its last part,
// in byte order of their names; hidden ones only when mask holds the hidden
// bit. A symbolic link counts as what it names (a dangling one as nothing);
// one that the rule of shared directories does not follow is handed out
// unlooked-at, marked FILE_MATCH_LINK_REFUSED, so that it can be reported.
// Writes the first match and the search's slot number. 0.
int32_t files_find_first(const char* pattern, uint16_t mask, FileMatch* match, uint32_t* slot);
// The next match of the search in *slot. 0; -DOS_NO_MORE_FILES at the end
// (the slot is then free) or for a slot no longer held.
int32_t files_find_next(uint32_t* slot, FileMatch* match);
// Block size and blocks free to the user of the file system that holds
// path (its nearest existing directory). 0.
int32_t files_disk_free(const char* path, uint32_t* block_size, uint64_t* free_blocks);

// The host errno of the last failure of the service (0 when none yet).
int files_last_errno();
// True when the last failure of the service was a symbolic link in a sticky
// directory that everyone may write (/tmp), which is followed only when it
// belongs to the directory's owner or to the user running the program (the
// rule of the kernel's protected_symlinks): another user's link there is
// never followed, so that it cannot lead the program to the user's files.
bool files_link_refused();
// The host errno of the last failure on handle (0 when none or not open).
int files_handle_errno(uint16_t handle);
// The DOS view of one host name: code page 932 when the name is UTF-8 that
// code page 932 holds (both ways), else the name's own bytes.
std::string files_dos_name(const std::string& host_name);
// The host name a DOS name is written as: UTF-8 when the code page 932 name
// converts (both ways), else the name's own bytes.
std::string files_host_name(const std::string& dos_name);
// True when a search pattern's last part matches a name (both code page 932).
bool files_name_matches(const char* pattern, const char* name);

// ---- the file that was examined ------------------------------------------
// A file is written only through what was examined: these calls tell a
// handle's file by its identity, change its attributes through the handle,
// and open it again for writing without going through its name.

// The identity and state of a file: which file it is (device and inode) and
// what a change to it would move (size, modification and change time).
struct FileIdentity {
  uint64_t device;           // host device of the file system
  uint64_t inode;            // host inode
  uint64_t size;             // bytes
  int64_t modified_seconds;  // modification time, seconds since the epoch
  int64_t modified_nanos;    // and its nanoseconds
  int64_t changed_seconds;   // change time (contents or attributes), seconds
  int64_t changed_nanos;     // and its nanoseconds
  int64_t birth_seconds;     // creation time where the host keeps one (statx), else 0
  int64_t birth_nanos;       // and its nanoseconds
  uint64_t links;            // names the file has (hard links)
  bool regular;              // a regular file (not a link, directory or device)
};

// The identity of handle's file now. 0.
int32_t files_identity(uint16_t handle, FileIdentity* identity);
// The identity of what path names now, a link at its last part not followed
// (a link gives regular false). 0, or the negative result when nothing is
// there.
int32_t files_name_identity(const char* path, FileIdentity* identity);
// Opens the file of handle again, for writing (mode 1) or both (mode 2), as a
// new handle with its position at 0: the very file of handle (same device
// and inode) whatever its name is now, never a file that took its name.
// path is the name the handle was opened by: the host's view of the open
// file is tried first, the name (a link at its last part not followed,
// checked to be the same file) only where the host has no such view. A file
// whose owner write bit is clear is not opened for writing, as files_open.
// Returns the new handle.
int32_t files_reopen(uint16_t handle, const char* path, uint8_t mode);
// Opens an existing regular file as files_open does, but never through a
// link at its last part (a link there fails, -DOS_PATH_NOT_FOUND). The handle.
int32_t files_open_no_link(const char* path, uint8_t mode);
// Opens an existing file to read and write only when it is a regular file (not a link)
// of the user running the program that nobody else may read or write: a
// file the program made for itself in a directory others may write. The
// handle; -DOS_ACCESS_DENIED for a file of another kind or owner.
// mode 0 opens it to read only (a look that writes nothing), 2 to read and write.
int32_t files_open_own(const char* path, uint8_t mode);
// Sets or clears read-only on handle's file, as files_set_attr does by name
// (the exact permission bits come back when read-only is set again). 0.
int32_t files_set_handle_attr(uint16_t handle, uint16_t attributes);
// Reads up to count bytes at position (from the start), the handle's own
// position unchanged. Bytes read (fewer only at the end of the file).
int32_t files_read_at(uint16_t handle, void* buffer, uint16_t count, uint64_t position);
// Makes the data of handle's file durable on the disk (fdatasync): its bytes
// and its size survive a power loss from now on. 0.
int32_t files_flush(uint16_t handle);
// Takes the lock of handle's file for this run, without waiting: another
// run of the program that asks for it meanwhile is refused, until the
// handle is closed (or the process ends, however it ends). The lock binds
// only programs that ask for it (an advisory lock, flock). 0 taken;
// -DOS_LOCK_VIOLATION when another handle holds it; another negative result
// when the host refuses the call.
int32_t files_lock(uint16_t handle);
// The place of the user's own state files for the program, as a DOS path
// with its separator at the end ("C:\HOME\ME\.LOCAL\STATE\ZIVRA\" for
// $XDG_STATE_HOME or ~/.local/state, followed by zivra): a directory of the
// user's alone (owner only, not a link). make: created where it is missing
// (owner only, as its missing parents). 0, or a negative result when there
// is no such place (no home, a place another user may write or that is a
// link, a path beyond the DOS limits).
int32_t files_user_state_dir(char* path, uint16_t size, bool make);
// Makes all of handle's file durable (fsync): its bytes and size, and also
// its permission bits and times. 0.
int32_t files_flush_all(uint16_t handle);
// Makes the names of the directory path durable (fsync of the directory,
// opened O_RDONLY|O_DIRECTORY): a file made in it or deleted from it stays
// made or deleted after a power loss from now on. path names the directory
// ("" the current directory; a separator at its end allowed; a link to a
// directory is followed). 0; -DOS_PATH_NOT_FOUND (or another failure) when
// it names no directory.
int32_t files_flush_directory(const char* path);

// Views: the bytes of an open file looked at where the host keeps them (its
// file cache, mapped read-only), without a copy into the program's memory,
// and outside the memory budget of the machine setting. One view at a time.
// files_view gives the length bytes from position of handle's file (length
// at least 1, the file at least that long when it is called); null when the
// host cannot give a view (a file system that maps no files, out of address
// space): the bytes are then read. A view stays valid until files_end_view,
// also after the handle is closed; it shows what the file holds at each
// moment, as a read made then would.
const uint8_t* files_view(uint16_t handle, uint64_t position, uint32_t length);
// Ends the view that files_view gave (null: nothing).
void files_end_view(const uint8_t* view);
// Runs look(context), which may touch the bytes of the view: true when it ran
// to its end; false when a byte of the view could not be had (the file was
// cut shorter under it by another process, or the disk failed): look was
// stopped at that byte, and what it stored before stays. REQUIRES: look holds
// nothing that needs releasing when it is stopped (no destructors to run).
bool files_look_at_view(void (*look)(void* context), void* context);
