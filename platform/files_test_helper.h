// Test-only shaping of the host file service: a host call that fails from its
// Nth use on, a procedure called at each call, the clock of the kept directory
// listings, counts of calls, of directory reads and of names looked up part
// by part, and a recording of every change the service makes on the disk.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The operations of the service that a test can count, watch or make fail.
enum FilesOperation : uint8_t {
  FILES_NONE = 0,
  FILES_OPEN,             // files_open (the host open of the file), files_open_own to read
  FILES_CREATE,           // files_create
  FILES_READ,             // files_read
  FILES_WRITE,            // files_write
  FILES_SEEK,             // files_seek
  FILES_SIZE,             // files_size
  FILES_TRUNCATE,         // files_truncate
  FILES_CLOSE,            // files_close
  FILES_GET_TIME,         // files_get_time
  FILES_SET_TIME,         // files_set_time
  FILES_GET_ATTR,         // files_get_attr
  FILES_SET_ATTR,         // files_set_attr (the host chmod)
  FILES_DELETE,           // files_delete (the host unlink)
  FILES_FIND_FIRST,       // files_find_first
  FILES_DISK_FREE,        // files_disk_free (the host statvfs)
  FILES_IDENTITY,         // files_identity and files_name_identity
  FILES_REOPEN,           // files_reopen, files_open_no_link, files_open_own to write
  FILES_SET_HANDLE_ATTR,  // files_set_handle_attr (the host fchmod)
  FILES_READ_AT,          // files_read_at
  FILES_FLUSH,            // files_flush and files_flush_all
  FILES_VIEW,             // files_view (the host mmap)
  FILES_LOCK,             // files_lock (the host flock)
  FILES_FLUSH_DIRECTORY,  // files_flush_directory (the host fsync of a directory)
  FILES_OPERATION_COUNT
};

// A fault: after fail_after calls of operation that still succeed, every
// later call fails as if its host call had failed with errno error, so the
// service gives the result it gives for that errno (EIO: write fault; ENOSPC
// on a write: the bytes written so far, as on a full disk; EACCES: access
// denied; ...), and files_last_errno() and files_handle_errno() say error.
struct FilesFault {
  FilesOperation operation;  // the operation that fails; FILES_NONE: none
  uint32_t fail_after;       // calls of it that still succeed (counts down)
  int error;                 // host errno of the failing calls
  uint64_t inode;            // not 0: only calls on a handle of this file count
                             // down and fail (calls on paths count always)
};

// The fault in force (none after a reset). Changes take effect at the next call.
FilesFault& files_fault_for_test();

// Called at each call of an operation (before the fault, if any, is applied),
// with the operation and its count of calls so far, this one included; null
// for none. For tests that must act at a known point of a run.
using FilesWatch = void (*)(FilesOperation operation, uint32_t call, void* context);
void files_watch_for_test(FilesWatch watch, void* context);

// No fault, no watch, no recording, the real clock, every count cleared.
void files_reset_for_test();

// Calls of operation since the last reset, failed ones included.
uint32_t files_calls_for_test(FilesOperation operation);

// From now on the clock that tells whether a directory changed within the
// last tenth of a second (so that its listing may not be kept) reads
// realtime_ns, nanoseconds since 1970 as CLOCK_REALTIME counts them; -1 gives
// the real clock back.
void files_clock_for_test(int64_t realtime_ns);

// Directory listings read from the host (opendir) since the last reset.
uint64_t files_directory_reads_for_test();
// Names looked up one part at a time in a host directory (each costs the
// host a look at the directory, and a lookup by case alone its listing)
// since the last reset.
uint64_t files_part_lookups_for_test();

// ---- the recording -------------------------------------------------------
// While a test records, every host call of the service that changes what the
// disk holds is kept, in the order made, with what a model of the disk needs
// to replay it: which file (device and inode, as the host calls it at that
// moment) and what changed. Files are told by inode, so that a name deleted
// and made again is two files; directories by their inode too.

enum FilesMutationKind : uint8_t {
  FILES_CHANGE_WRITE,            // bytes written at offset (value)
  FILES_CHANGE_TRUNCATE,         // the file cut (or lengthened) to value bytes
  FILES_CHANGE_CREATE,           // name made in directory as a new empty file, mode value
  FILES_CHANGE_DELETE,           // name deleted from directory
  FILES_CHANGE_MODE,             // permission bits set to value (chmod, fchmod)
  FILES_CHANGE_TIME,             // modification time set to value seconds and nanos
  FILES_CHANGE_FLUSH_DATA,       // fdatasync: the file's bytes and size durable
  FILES_CHANGE_FLUSH_ALL,        // fsync: also its permission bits and times
  FILES_CHANGE_FLUSH_DIRECTORY,  // fsync of directory (inode): its names durable
};

struct FilesMutation {
  FilesMutationKind kind;
  uint64_t device;     // the file's host device (the directory's for FLUSH_DIRECTORY)
  uint64_t inode;      // the file's inode (the directory's for FLUSH_DIRECTORY)
  uint64_t directory;  // CREATE, DELETE: the inode of the directory that holds name
  std::string name;    // CREATE, DELETE: the host name in it
  uint64_t value;      // as the kind says
  uint64_t nanos;      // TIME: the nanoseconds
  std::string bytes;   // WRITE: the bytes the host took
};

// true: starts a recording (an empty one); false: stops it, the changes kept
// until the next start or reset.
void files_record_for_test(bool on);
// The changes recorded, oldest first.
const std::vector<FilesMutation>& files_recorded_for_test();
