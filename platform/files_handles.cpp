// The host file service, its handles: what is done with a file once its path
// is resolved. Host errors turned into DOS results, the handle table and the
// calls on handles (open, create, read, write, seek, size, truncate, close,
// times), attributes and delete, search, free space, and the test seams.
//
// Sections: host errors; test seams; handles; attributes; search; errors
// kept, open and create; calls on handles; times; attributes and delete;
// search calls; free space; the file that was examined.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/files_host.h"

// ---- host errors ----------------------------------------------------------

int px_last_errno = 0;         // host errno of the service's last failure
bool px_link_refused = false;  // that failure was a link the shared-directory rule refuses

// The one place that turns a host errno into the service's result. On a
// handle that is open (open_handle), EBADF means the handle's access mode
// does not allow the call: DOS says access denied.
int32_t px_fail(int err, bool open_handle) {
  px_last_errno = err;
  px_link_refused = false;
  if (open_handle && err == EBADF) return -DOS_ACCESS_DENIED;
  switch (err) {
    case ENOENT:
      return -DOS_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return -DOS_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
      return -DOS_TOO_MANY_FILES;
    case EEXIST:
      return -DOS_FILE_EXISTS;
    case EBADF:
      return -DOS_INVALID_HANDLE;
    case EINVAL:
      return -DOS_INVALID_ACCESS;
    case ENODEV:
    case ENXIO:
      return -DOS_INVALID_DRIVE;
    case EIO:
      return -DOS_WRITE_FAULT;
    case EWOULDBLOCK:
      return -DOS_LOCK_VIOLATION;
    default:
      return -DOS_ACCESS_DENIED;
  }
}

int32_t px_fail_link() {
  int32_t result = px_fail(EACCES);
  px_link_refused = true;
  return result;
}

// ---- test seams -----------------------------------------------------------

uint32_t px_faults_armed = 0;
uint32_t px_calls[FILES_OPERATION_COUNT];

namespace {

FilesFault px_fault_shape = {FILES_NONE, 0, 0, 0};
FilesWatch px_watch = nullptr;
void* px_watch_context = nullptr;

}  // namespace

bool px_fault_check(FilesOperation operation, int fd) {
  int err = errno;
  if (px_watch) px_watch(operation, px_calls[operation], px_watch_context);
  FilesFault& fault = px_fault_shape;
  if (fault.operation != operation) {
    errno = err;
    return false;
  }
  if (fault.inode != 0 && fd >= 0) {
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_ino != fault.inode) {
      errno = err;
      return false;
    }
  }
  if (fault.fail_after > 0) {
    fault.fail_after--;
    errno = err;
    return false;
  }
  errno = fault.error;
  return true;
}

FilesFault& files_fault_for_test() {
  px_faults_armed = 1;
  return px_fault_shape;
}

void files_watch_for_test(FilesWatch watch, void* context) {
  px_faults_armed = 1;
  px_watch = watch;
  px_watch_context = context;
}

void files_reset_for_test() {
  px_faults_armed = 0;
  px_fault_shape = FilesFault{FILES_NONE, 0, 0, 0};
  px_watch = nullptr;
  px_watch_context = nullptr;
  for (uint32_t& count : px_calls) count = 0;
  px_reset_listings_for_test();
  px_reset_recording_for_test();
}

uint32_t files_calls_for_test(FilesOperation operation) {
  return px_calls[operation];
}

// ---- handles --------------------------------------------------------------

namespace {

// One open file of the machine.
struct PxHandle {
  int fd;          // host file descriptor, -1 when the slot is free
  int last_errno;  // host errno of the last failure on this handle
};

constexpr uint16_t PX_FIRST_HANDLE = 5;  // 0 to 4 are DOS's standard devices
constexpr size_t PX_HANDLES = 250;
PxHandle px_handles[PX_HANDLES];
bool px_handles_ready = false;

PxHandle* px_handle(uint16_t handle) {
  if (!px_handles_ready) return nullptr;
  if (handle < PX_FIRST_HANDLE || handle >= PX_FIRST_HANDLE + PX_HANDLES) return nullptr;
  PxHandle* slot = &px_handles[handle - PX_FIRST_HANDLE];
  return slot->fd < 0 ? nullptr : slot;
}

// Gives fd a handle; closes fd when the table is full. The handle or the
// negative result.
int32_t px_new_handle(int fd) {
  if (!px_handles_ready) {
    for (PxHandle& slot : px_handles) slot = PxHandle{-1, 0};
    px_handles_ready = true;
  }
  for (size_t i = 0; i < PX_HANDLES; i++) {
    if (px_handles[i].fd < 0) {
      px_handles[i] = PxHandle{fd, 0};
      return static_cast<int32_t>(PX_FIRST_HANDLE + i);
    }
  }
  close(fd);
  return px_fail(EMFILE);
}

// A failure on an open handle: kept with the handle and turned into the result.
int32_t px_handle_fail(PxHandle* slot, int err) {
  slot->last_errno = err;
  return px_fail(err, true);
}

// ---- attributes -----------------------------------------------------------

// Permission bits a file had before the service cleared its read-only bit.
struct PxSavedMode {
  bool used;     // the entry holds a file
  dev_t device;  // the file's device
  ino_t inode;   // the file's inode
  mode_t mode;   // its permission bits before the change
};

constexpr size_t PX_SAVED_MODES = 32;
PxSavedMode px_saved_modes[PX_SAVED_MODES];
size_t px_next_saved_mode = 0;

uint16_t px_attributes(const struct stat& st, const std::string& name) {
  uint16_t attributes = 0;
  if (!(st.st_mode & S_IWUSR)) attributes |= DOS_ATTR_READ_ONLY;
  if (!name.empty() && name[0] == '.') attributes |= DOS_ATTR_HIDDEN;
  if (S_ISDIR(st.st_mode)) attributes |= DOS_ATTR_DIRECTORY;
  if (S_ISREG(st.st_mode)) attributes |= DOS_ATTR_ARCHIVE;
  return attributes;
}

// ---- search ---------------------------------------------------------------

// One name a search hands out.
struct PxMatch {
  PxEntry entry;  // the name
  bool alone;     // no other name of the directory has the same capitals
};

// One search in progress.
struct PxSearch {
  uint32_t generation;           // not 0 while the slot holds a search
  uint16_t mask;                 // attribute mask of the search
  std::string dir;               // host path of the directory searched
  std::vector<PxMatch> matches;  // matching names in byte order of their DOS names
  size_t next;                   // index of the next match to hand out
  uint64_t used;                 // use counter value of the last use
};

constexpr size_t PX_SEARCHES = 16;
PxSearch px_searches[PX_SEARCHES];
uint32_t px_search_generation = 0;
uint64_t px_search_uses = 0;

// Hands out the next match of search that is still there and that the mask
// lets through. 0, or -DOS_NO_MORE_FILES (the slot is then freed).
int32_t px_search_next(PxSearch* search, FileMatch* match) {
  search->used = ++px_search_uses;
  while (search->next < search->matches.size()) {
    const PxMatch& found = search->matches[search->next++];
    const PxEntry& entry = found.entry;
    const std::string host = px_join(search->dir, entry.host);
    struct stat st;
    if (lstat(host.c_str(), &st) != 0) continue;
    uint8_t link = FILE_MATCH_PLAIN;
    if (S_ISLNK(st.st_mode)) {
      // What the link names, followed under the rule of shared directories;
      // a refused one is handed out as it is, a dangling one or a loop is
      // no file.
      std::string resolved;
      if (px_real_path(host, &resolved) == 0) {
        if (stat(resolved.c_str(), &st) != 0) continue;
        link = FILE_MATCH_LINK;
      } else if (px_link_refused) {
        link = FILE_MATCH_LINK_REFUSED;
      } else {
        continue;
      }
    }
    // Devices, FIFOs and sockets never: opening them could block.
    if (link != FILE_MATCH_LINK_REFUSED && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
    uint16_t attributes = px_attributes(st, entry.host);
    if (attributes & (DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM | DOS_ATTR_DIRECTORY) & ~search->mask) {
      continue;
    }
    match->link = link;
    match->attribute = static_cast<uint8_t>(attributes);
    files_dos_date_time(st.st_mtim.tv_sec, &match->date, &match->time);
    match->size = link == FILE_MATCH_LINK_REFUSED ? 0 : static_cast<uint64_t>(st.st_size);
    std::memcpy(match->name, entry.dos.c_str(), entry.dos.size() + 1);
    // A name alone by its capitals, without wild cards, leads to this file
    // when the program opens it; a name shared by case-only twins names no
    // file and is looked up as ever, and so is a link.
    if (found.alone && !px_has_wild_card(entry.dos) && link == FILE_MATCH_PLAIN) {
      px_search_dir_found(search->generation, entry, st);
    } else {
      px_search_dir_found(search->generation, PxEntry{"", "", ""}, st);
    }
    return 0;
  }
  px_search_dir_end(search->generation);
  search->generation = 0;
  std::vector<PxMatch>().swap(search->matches);
  px_last_errno = ENOENT;
  px_link_refused = false;
  return -DOS_NO_MORE_FILES;
}

}  // namespace

// ---- errors kept, open and create -----------------------------------------

int files_last_errno() {
  return px_last_errno;
}

bool files_link_refused() {
  return px_link_refused;
}

int files_handle_errno(uint16_t handle) {
  PxHandle* slot = px_handle(handle);
  return slot ? slot->last_errno : 0;
}

namespace {

// Gives fd, opened with access (0 read, 1 write, 2 both) on a file in state
// st, a handle when the DOS view lets it be opened so: a regular file only,
// and for writing only while the owner's write bit is set (for root as
// well). Closes fd otherwise. The handle or the negative result.
int32_t px_admit(int fd, const struct stat& st, uint8_t access) {
  int err = 0;
  if (!S_ISREG(st.st_mode)) err = S_ISDIR(st.st_mode) ? EISDIR : EACCES;
  if (access != 0 && !(st.st_mode & S_IWUSR)) err = EACCES;
  if (err) {
    close(fd);
    return px_fail(err);
  }
  return px_new_handle(fd);
}

// Opens path with the host flags: by its exact spelling first when
// exact_first and the directory of the search in hand does not answer for
// it (a name there is looked up there, never spelt as a host path of its
// own), else by the walk of its parts. A symbolic link at the last part is
// followed under the rule of shared directories, unless flags hold
// O_NOFOLLOW (it then fails). The descriptor, or the negative result.
int32_t px_open_found(const PxPath& parsed, int flags, bool exact_first) {
  std::string dir;
  const bool exact_tried = exact_first && !px_search_dir_lookup(parsed, &dir);
  const std::string exact = exact_tried ? px_exact_path(parsed) : "";
  std::string host = exact;
  int fd = -1;
  if (!exact.empty()) fd = open(exact.c_str(), flags | O_NOFOLLOW);
  if (fd < 0 && (exact.empty() || errno == ENOENT || errno == ENOTDIR)) {
    PxWalk walk;
    int32_t result = px_walk(parsed, &walk);
    if (result < 0) return result;
    host = walk.host;
    fd = open(host.c_str(), flags | O_NOFOLLOW);
  }
  if (fd < 0 && errno == ELOOP && !(flags & O_NOFOLLOW)) {
    std::string resolved;
    int32_t result = px_real_path(host, &resolved);
    if (result < 0) return result;
    fd = open(resolved.c_str(), flags);
  }
  if (fd < 0) return px_fail(errno);
  return fd;
}

}  // namespace

int32_t files_open(const char* path, uint8_t mode) {
  if (px_fault(FILES_OPEN, -1)) return px_fail(errno);
  PxPath parsed;
  int32_t result = px_parse(path, &parsed);
  if (result < 0) return result;
  uint8_t access = mode & DOS_ACCESS_BITS;
  if (access > 2) return px_fail(EINVAL);
  if (parsed.trailing || parsed.parts.empty()) return px_fail(ENOENT);
  // O_NONBLOCK so that a FIFO named here cannot hold the open; regular files
  // ignore it.
  int flags = (access == 0   ? O_RDONLY
               : access == 1 ? O_WRONLY
                             : O_RDWR) |
              O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  bool device = px_is_nul(parsed.parts.back());
  int fd = -1;
  if (device) {
    // The NUL device of a directory: there when the directory is.
    std::string dir;
    result = px_locate_parent(parsed, true, &dir);
    if (result < 0) return result;
    fd = open("/dev/null", flags);
  } else {
    // The file the search in hand handed out opens by its host path while it
    // is still that file; a path in that search's directory is looked up
    // there, never spelt as a host path of its own.
    std::string host;
    std::string name;
    dev_t found_device;
    ino_t found_inode;
    bool kept = px_search_file_named(parsed, &host, &name, &found_device, &found_inode);
    if (kept) {
      fd = open(host.c_str(), flags);
      if (fd < 0 && errno != ENOENT && errno != ENOTDIR) return px_fail(errno);
      if (fd >= 0) {
        struct stat st;
        if (fstat(fd, &st) == 0 && st.st_dev == found_device && st.st_ino == found_inode) {
          return px_admit(fd, st, access);
        }
        close(fd);
        fd = -1;
      }
    }
    fd = px_open_found(parsed, flags, !kept);
    if (fd < 0) return fd;
  }
  if (fd < 0) return px_fail(errno);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int err = errno;
    close(fd);
    return px_fail(err);
  }
  if (device) return px_new_handle(fd);
  return px_admit(fd, st, access);
}

int32_t files_create(const char* path, bool private_file) {
  if (px_fault(FILES_CREATE, -1)) return px_fail(errno);
  PxPath parsed;
  int32_t result = px_parse(path, &parsed);
  if (result < 0) return result;
  if (parsed.trailing || parsed.parts.empty()) return px_fail(ENOENT);
  const std::string& part = parsed.parts.back();
  if (part == "." || part == ".." || px_is_nul(part)) return px_fail(EEXIST);
  if (px_has_wild_card(part)) return px_fail(ENOENT);
  std::string dir;
  result = px_locate_parent(parsed, false, &dir);
  if (result < 0) return result;
  // The directory's links are followed under the rule of shared directories
  // (the exact spelling lets the host follow them); the directory of the
  // search in hand was resolved so when the search began.
  std::string kept;
  if (!px_search_dir_named(parsed, parsed.parts.size() - 1, &kept)) {
    std::string real;
    if (px_real_path(dir, &real) < 0 && px_link_refused) return px_fail_link();
  }
  // Any name that the DOS view takes for part counts as existing.
  struct stat before;
  PxListing* listing = px_listing(dir, &before);
  if (!listing) return px_fail(px_last_errno);
  std::string folded = px_fold(part);
  if (std::binary_search(listing->entries.begin(), listing->entries.end(), PxEntry{folded, "", ""},
                         px_entry_before)) {
    return px_fail(EEXIST);
  }
  std::string name = px_host_name(part);
  mode_t mode = private_file ? 0600 : 0666;
  int fd = open(px_join(dir, name).c_str(),
                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) return px_fail(errno);
  px_listing_note(dir, before, name, true);
  struct stat made;
  if (px_recording && fstat(fd, &made) == 0) px_record_name(FILES_CHANGE_CREATE, dir, name, made);
  return px_new_handle(fd);
}

// ---- calls on handles ----------------------------------------------------

int32_t files_close(uint16_t handle) {
  PxHandle* slot = px_handle(handle);
  if (!slot) return px_fail(EBADF);
  int fd = slot->fd;
  // The descriptor is closed also when a test's fault fails the call, as the
  // host closes it when close fails.
  int fault = px_fault(FILES_CLOSE, fd) ? errno : 0;
  slot->fd = -1;
  if (close(fd) != 0 && errno != EINTR) return px_fail(errno);
  if (fault) return px_fail(fault);
  return 0;
}

namespace {

// Reads up to count bytes through slot, at position (-1: at the handle's
// position), until count or the end of the file; a read the host breaks off
// by a signal goes on. The bytes read; a failure after some bytes ends the
// read with them (the errno kept with the handle), a failure before any is
// the service's failure.
int32_t px_read_all(PxHandle* slot, void* buffer, uint16_t count, int64_t position) {
  size_t done = 0;
  while (done < count) {
    char* at = static_cast<char*>(buffer) + done;
    ssize_t n = position < 0 ? read(slot->fd, at, count - done)
                             : pread(slot->fd, at, count - done,
                                     static_cast<off_t>(position) + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (done == 0) return px_handle_fail(slot, errno);
      slot->last_errno = errno;
      break;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int32_t>(done);
}

}  // namespace

int32_t files_read(uint16_t handle, void* buffer, uint16_t count) {
  PxHandle* slot = px_handle(handle);
  if (!slot) return px_fail(EBADF);
  if (px_fault(FILES_READ, slot->fd)) return px_handle_fail(slot, errno);
  return px_read_all(slot, buffer, count, -1);
}

namespace {

// Writes count bytes to slot's file: at position (from the start, the
// handle's position unchanged), or at the handle's position when position
// is -1. A test's fault stands for the first host write (so that a full disk
// is told by the count here too); a full disk or quota is told by the count,
// as DOS does; a recording test gets the bytes with their place.
int32_t px_write_all(PxHandle* slot, const void* buffer, uint16_t count, int64_t position) {
  const bool fault = px_fault(FILES_WRITE, slot->fd);
  const int64_t start =
      position >= 0 ? position : (px_recording ? lseek(slot->fd, 0, SEEK_CUR) : 0);
  const char* bytes = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t n = fault ? -1
                : position >= 0
                    ? pwrite(slot->fd, bytes + done, count - done, static_cast<off_t>(start + done))
                    : write(slot->fd, bytes + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      bool full = err == ENOSPC || err == EDQUOT || err == EFBIG;
      if (done == 0 && !full) return px_handle_fail(slot, err);
      slot->last_errno = err;
      px_last_errno = err;
      px_link_refused = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (px_recording && done > 0) {
    px_record_on_file(FILES_CHANGE_WRITE, slot->fd, static_cast<uint64_t>(start), 0, buffer, done);
  }
  return static_cast<int32_t>(done);
}

}  // namespace

int32_t files_write(uint16_t handle, const void* buffer, uint16_t count) {
  PxHandle* slot = px_handle(handle);
  if (!slot) return px_fail(EBADF);
  return px_write_all(slot, buffer, count, -1);
}

int32_t files_write_at(uint16_t handle, const void* buffer, uint16_t count, uint64_t position) {
  PxHandle* slot = px_handle(handle);
  if (!slot) return px_fail(EBADF);
  return px_write_all(slot, buffer, count, static_cast<int64_t>(position));
}

int32_t files_truncate(uint16_t handle) {
  PxHandle* slot = px_handle(handle);
  if (!slot) return px_fail(EBADF);
  if (px_fault(FILES_TRUNCATE, slot->fd)) return px_handle_fail(slot, errno);
  off_t position = lseek(slot->fd, 0, SEEK_CUR);
  if (position < 0) return px_handle_fail(slot, errno);
  if (ftruncate(slot->fd, position) != 0) return px_handle_fail(slot, errno);
  if (px_recording)
    px_record_on_file(FILES_CHANGE_TRUNCATE, slot->fd, static_cast<uint64_t>(position));
  return 0;
}

int64_t files_seek(uint16_t handle, int64_t offset, uint8_t method) {
  PxHandle* slot = px_handle(handle);
  if (!slot) return px_fail(EBADF);
  if (px_fault(FILES_SEEK, slot->fd)) return px_handle_fail(slot, errno);
  if (method > 2) return px_handle_fail(slot, EINVAL);
  int whence = method == 0 ? SEEK_SET : method == 1 ? SEEK_CUR : SEEK_END;
  off_t position = lseek(slot->fd, static_cast<off_t>(offset), whence);
  if (position < 0) return px_handle_fail(slot, errno);
  return position;
}

int64_t files_size(uint16_t handle) {
  PxHandle* slot = px_handle(handle);
  if (!slot) return px_fail(EBADF);
  if (px_fault(FILES_SIZE, slot->fd)) return px_handle_fail(slot, errno);
  struct stat st;
  if (fstat(slot->fd, &st) != 0) return px_handle_fail(slot, errno);
  return st.st_size;
}

// ---- times ---------------------------------------------------------------

int32_t files_get_time(uint16_t handle, int64_t* seconds, int64_t* nanoseconds) {
  PxHandle* slot = px_handle(handle);
  if (!slot) return px_fail(EBADF);
  if (px_fault(FILES_GET_TIME, slot->fd)) return px_handle_fail(slot, errno);
  struct stat st;
  if (fstat(slot->fd, &st) != 0) return px_handle_fail(slot, errno);
  *seconds = st.st_mtim.tv_sec;
  *nanoseconds = st.st_mtim.tv_nsec;
  return 0;
}

int32_t files_set_time(uint16_t handle, int64_t seconds, int64_t nanoseconds) {
  PxHandle* slot = px_handle(handle);
  if (!slot) return px_fail(EBADF);
  if (px_fault(FILES_SET_TIME, slot->fd)) return px_handle_fail(slot, errno);
  if (nanoseconds < 0 || nanoseconds >= 1000000000) return px_handle_fail(slot, EINVAL);
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = static_cast<long>(nanoseconds);
  if (futimens(slot->fd, times) != 0) return px_handle_fail(slot, errno);
  if (px_recording) {
    px_record_on_file(FILES_CHANGE_TIME, slot->fd, static_cast<uint64_t>(seconds),
                      static_cast<uint64_t>(nanoseconds));
  }
  return 0;
}

void files_dos_date_time(int64_t seconds, uint16_t* date, uint16_t* time) {
  time_t host_time = static_cast<time_t>(seconds);
  struct tm local;
  if (!localtime_r(&host_time, &local) || local.tm_year < 80) {
    *date = (1 << 5) | 1;
    *time = 0;
    return;
  }
  if (local.tm_year > 207) {
    *date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
    *time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
    return;
  }
  *date = static_cast<uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) |
                                local.tm_mday);
  *time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
}

// ---- attributes and delete -----------------------------------------------

namespace {

// The permission bits that the read-only bit of attributes asks of a file
// whose status is st: needed false when it has them already. Setting
// read-only gives back the bits the file had when the service cleared it.
struct PxModeChange {
  bool needed;         // the bits differ from what the attributes ask
  bool read_only;      // the change sets read-only
  mode_t mode;         // the new permission bits
  PxSavedMode* saved;  // the record of the bits before an earlier change; null: none
};
PxModeChange px_mode_change(const struct stat& st, uint16_t attributes) {
  const mode_t mode = st.st_mode & 07777;
  const bool wanted = attributes & DOS_ATTR_READ_ONLY;
  PxModeChange change{!(mode & S_IWUSR) != wanted, wanted, mode, nullptr};
  if (!change.needed) return change;
  for (PxSavedMode& entry : px_saved_modes) {
    if (entry.used && entry.device == st.st_dev && entry.inode == st.st_ino) change.saved = &entry;
  }
  if (wanted) {
    // Back to read-only: the bits the file had, when the service changed them.
    change.mode = change.saved && !(change.saved->mode & S_IWUSR)
                      ? change.saved->mode
                      : mode & ~(S_IWUSR | S_IWGRP | S_IWOTH);
  } else {
    change.mode = mode | S_IWUSR;
  }
  return change;
}

// Records a change made: the bits before a clearing of read-only are kept,
// a setting of it gives their record up.
void px_mode_changed(const struct stat& st, const PxModeChange& change) {
  PxSavedMode* saved = change.saved;
  if (change.read_only) {
    if (saved) saved->used = false;
    return;
  }
  if (!saved) {
    saved = &px_saved_modes[px_next_saved_mode];
    px_next_saved_mode = (px_next_saved_mode + 1) % PX_SAVED_MODES;
  }
  *saved = PxSavedMode{true, st.st_dev, st.st_ino, static_cast<mode_t>(st.st_mode & 07777)};
}

}  // namespace

namespace {

// Resolves path, which must name a file or directory (no separator at its
// end), following a last link when follow says so: its host path, the name
// as the directory holds it and its status. Not below 0, or the service's failure.
int32_t px_find(const char* path, bool follow, std::string* host, std::string* name,
                struct stat* st) {
  PxPath parsed;
  int32_t result = px_parse(path, &parsed);
  if (result < 0) return result;
  if (parsed.trailing) return px_fail(ENOENT);
  return px_locate(parsed, follow, host, name, st);
}

}  // namespace

int32_t files_get_attr(const char* path) {
  if (px_fault(FILES_GET_ATTR, -1)) return px_fail(errno);
  std::string host;
  std::string name;
  struct stat st;
  int32_t result = px_find(path, true, &host, &name, &st);
  if (result < 0) return result;
  return px_attributes(st, name);
}

int32_t files_set_attr(const char* path, uint16_t attributes) {
  if (px_fault(FILES_SET_ATTR, -1)) return px_fail(errno);
  PxPath parsed;
  int32_t result = px_parse(path, &parsed);
  if (result < 0) return result;
  if (attributes & (DOS_ATTR_VOLUME | DOS_ATTR_DIRECTORY)) return px_fail(EACCES);
  if (parsed.trailing) return px_fail(ENOENT);
  std::string host;
  std::string name;
  struct stat st;
  result = px_locate(parsed, true, &host, &name, &st);
  if (result < 0) return result;
  const PxModeChange change = px_mode_change(st, attributes);
  if (!change.needed) return 0;
  if (chmod(host.c_str(), change.mode) != 0) return px_fail(errno);
  if (px_recording) px_record(FILES_CHANGE_MODE, st, change.mode);
  px_mode_changed(st, change);
  return 0;
}

int32_t files_delete(const char* path) {
  if (px_fault(FILES_DELETE, -1)) return px_fail(errno);
  PxPath parsed;
  int32_t result = px_parse(path, &parsed);
  if (result < 0) return result;
  if (parsed.trailing || parsed.parts.empty()) return px_fail(ENOENT);
  std::string host;
  std::string name;
  struct stat st;
  result = px_locate(parsed, false, &host, &name, &st);
  if (result < 0) return result;
  if (name.empty() || S_ISDIR(st.st_mode)) return px_fail(EISDIR);
  // The directory that holds it ("." for a name alone).
  std::string dir = host.size() > name.size() ? host.substr(0, host.size() - name.size()) : ".";
  struct stat before;
  bool dir_known = stat(dir.c_str(), &before) == 0;
  // unlink never removes a directory; a link is removed, not what it names.
  if (unlink(host.c_str()) != 0) return px_fail(errno);
  if (dir_known) px_listing_note(dir, before, name, false);
  if (px_recording) px_record_name(FILES_CHANGE_DELETE, dir, name, st);
  return 0;
}

// ---- search calls --------------------------------------------------------

namespace {

// True when the capitals of DOS path dos_path name an existing object other
// than the directory st. An empty path (the current directory) names st.
// *same (when given) says whether they name st itself.
bool px_capitals_elsewhere(const std::string& dos_path, const struct stat& st,
                           bool* same = nullptr) {
  if (same) *same = dos_path.empty();
  if (dos_path.empty()) return false;
  PxPath parsed;
  if (px_parse(px_fold(dos_path).c_str(), &parsed) < 0) return false;
  std::string host;
  std::string name;
  struct stat found;
  if (px_locate(parsed, true, &host, &name, &found) < 0) return false;
  bool elsewhere = found.st_dev != st.st_dev || found.st_ino != st.st_ino;
  if (same) *same = !elsewhere;
  return elsewhere;
}

}  // namespace

int32_t files_find_first(const char* pattern, uint16_t mask, FileMatch* match, uint32_t* slot) {
  if (px_fault(FILES_FIND_FIRST, -1)) return px_fail(errno);
  // A new search resolves its directory afresh.
  px_search_dir_end(0);
  PxPath parsed;
  int32_t result = px_parse(pattern, &parsed);
  if (result < 0) return result;
  if (parsed.trailing || parsed.parts.empty()) return px_fail(ENOENT);
  std::string name_pattern = parsed.parts.back();
  std::string dir;
  result = px_locate_parent(parsed, false, &dir);
  if (result < 0) return result;
  // The program names what it finds in capitals, by the canonical name of the
  // directory or by the pattern's own directory part: when the capitals of
  // either name another directory, the files found would not be the files
  // opened, so the search finds nothing.
  struct stat dir_stat;
  if (stat(dir.c_str(), &dir_stat) != 0) return px_fail(errno);
  std::string written = pattern;
  size_t cut = 0;
  for (size_t i = 0; i < written.size(); i += px_char_size(written, i)) {
    if (px_separator(written[i]) || (i == 1 && written[i] == ':')) cut = i + 1;
  }
  PxPath parent = parsed;
  parent.parts.pop_back();
  PxWalk walk;
  bool walked = px_walk(parent, &walk) == 0;
  // A directory reached through a link the rule of shared directories does
  // not follow is not searched (the exact spelling above let the host follow it).
  if (!walked && px_link_refused) return px_fail_link();
  bool canonical_names_dir = false;
  if (px_capitals_elsewhere(written.substr(0, cut), dir_stat) ||
      (walked && px_capitals_elsewhere(px_dos_path(walk.host), dir_stat, &canonical_names_dir))) {
    return px_fail(ENOENT);
  }
  // The search goes on by the directory's absolute name, whatever happens to
  // the working directory meanwhile.
  if (walked) dir = walk.host;
  PxListing* listing = px_listing(dir, &dir_stat);
  if (!listing) return px_fail(px_last_errno);
  // A free slot, else the one used least recently (an abandoned search).
  PxSearch* search = &px_searches[0];
  for (PxSearch& candidate : px_searches) {
    if (candidate.generation == 0) {
      search = &candidate;
      break;
    }
    if (candidate.used < search->used) search = &candidate;
  }
  search->matches.clear();
  for (auto it = listing->entries.begin(); it != listing->entries.end(); ++it) {
    const PxEntry& entry = *it;
    if (entry.dos.size() > DOS_FOUND_NAME_MAX || px_has_separator(entry.dos)) continue;
    if (!px_name_matches(name_pattern, entry.dos)) continue;
    // Passed over: a name whose capitals spell another host name of the
    // directory, since the capitals name that other file.
    std::string capitals = px_host_name(entry.folded);
    bool shadowed = false;
    bool alone = true;
    for (auto other = it;
         other != listing->entries.begin() && (other - 1)->folded == entry.folded;) {
      --other;
      alone = false;
      shadowed = shadowed || (other->host == capitals && other->host != entry.host);
    }
    for (auto other = it + 1; other != listing->entries.end() && other->folded == entry.folded;
         ++other) {
      alone = false;
      shadowed = shadowed || (other->host == capitals && other->host != entry.host);
    }
    if (!shadowed) search->matches.push_back(PxMatch{entry, alone});
  }
  std::sort(search->matches.begin(), search->matches.end(),
            [](const PxMatch& a, const PxMatch& b) { return a.entry.dos < b.entry.dos; });
  if (++px_search_generation > 0xFFFFFF) px_search_generation = 1;
  search->generation = px_search_generation;
  search->mask = mask;
  search->dir = dir;
  search->next = 0;
  // The program names the files found by the canonical name of this
  // directory: kept, so that it is not resolved again for every file.
  if (walked && canonical_names_dir) px_search_dir_begin(search->generation, dir, dir_stat);
  *slot = (search->generation << 8) | static_cast<uint32_t>(search - px_searches);
  return px_search_next(search, match);
}

int32_t files_find_next(uint32_t* slot, FileMatch* match) {
  uint32_t index = *slot & 0xFF;
  uint32_t generation = *slot >> 8;
  if (index >= PX_SEARCHES || generation == 0 || px_searches[index].generation != generation) {
    px_fail(ENOENT);
    return -DOS_NO_MORE_FILES;
  }
  return px_search_next(&px_searches[index], match);
}

// ---- free space ----------------------------------------------------------

int32_t files_disk_free(const char* path, uint32_t* block_size, uint64_t* free_blocks) {
  if (px_fault(FILES_DISK_FREE, -1)) return px_fail(errno);
  PxPath parsed;
  int32_t result = px_parse(path, &parsed);
  if (result < 0) return result;
  PxWalk walk;
  px_walk(parsed, &walk);
  if (walk.dir.empty()) return px_fail(px_last_errno);
  // The nearest existing directory: the path itself when it is one.
  std::string dir = walk.dir;
  struct stat st;
  if (walk.found && stat(walk.host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) dir = walk.host;
  struct statvfs vfs;
  if (statvfs(dir.c_str(), &vfs) != 0) return px_fail(errno);
  uint64_t fragment = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  if (fragment == 0 || fragment > 0xFFFFFFFFu) return px_fail(EINVAL);
  *block_size = static_cast<uint32_t>(fragment);
  *free_blocks = vfs.f_bavail;
  return 0;
}

// ---- the file that was examined ------------------------------------------

namespace {

void px_fill_identity(const struct stat& st, FileIdentity* identity) {
  identity->device = static_cast<uint64_t>(st.st_dev);
  identity->inode = static_cast<uint64_t>(st.st_ino);
  identity->size = static_cast<uint64_t>(st.st_size);
  identity->modified_seconds = st.st_mtim.tv_sec;
  identity->modified_nanos = st.st_mtim.tv_nsec;
  identity->changed_seconds = st.st_ctim.tv_sec;
  identity->changed_nanos = st.st_ctim.tv_nsec;
  identity->birth_seconds = 0;
  identity->birth_nanos = 0;
  identity->links = static_cast<uint64_t>(st.st_nlink);
  identity->regular = S_ISREG(st.st_mode);
}

// The same from a statx answer, with the birth time where the host gave one.
void px_fill_identity_statx(const struct statx& sx, FileIdentity* identity) {
  identity->device = static_cast<uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
  identity->inode = sx.stx_ino;
  identity->size = sx.stx_size;
  identity->modified_seconds = sx.stx_mtime.tv_sec;
  identity->modified_nanos = sx.stx_mtime.tv_nsec;
  identity->changed_seconds = sx.stx_ctime.tv_sec;
  identity->changed_nanos = sx.stx_ctime.tv_nsec;
  const bool born = (sx.stx_mask & STATX_BTIME) != 0;
  identity->birth_seconds = born ? sx.stx_btime.tv_sec : 0;
  identity->birth_nanos = born ? sx.stx_btime.tv_nsec : 0;
  identity->links = sx.stx_nlink;
  identity->regular = S_ISREG(sx.stx_mode);
}

int px_open_flags(uint8_t access) {
  return (access == 0   ? O_RDONLY
          : access == 1 ? O_WRONLY
                        : O_RDWR) |
         O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
}

// Opens the regular file that DOS path names, never through a link at its
// last part (O_NOFOLLOW), with the host flags given. The descriptor, or the
// negative result.
int32_t px_open_no_link(const char* path, int flags) {
  PxPath parsed;
  int32_t result = px_parse(path, &parsed);
  if (result < 0) return result;
  if (parsed.trailing || parsed.parts.empty() || px_is_nul(parsed.parts.back())) {
    return px_fail(ENOENT);
  }
  flags |= O_NOFOLLOW;
  return px_open_found(parsed, flags, true);
}

// Checks the descriptor just opened for access (0 read, else write): a
// regular file, not read-only when written. Closes it on failure. 0 or the
// negative result.
int32_t px_check_opened(int fd, uint8_t access, struct stat* st) {
  int err = 0;
  if (fstat(fd, st) != 0) {
    err = errno;
  } else if (!S_ISREG(st->st_mode)) {
    err = S_ISDIR(st->st_mode) ? EISDIR : EACCES;
  } else if (access != 0 && !(st->st_mode & S_IWUSR)) {
    // Read-only is the owner's write bit, and holds for root as well.
    err = EACCES;
  }
  if (err == 0) return 0;
  close(fd);
  return px_fail(err);
}

}  // namespace

int32_t files_identity(uint16_t handle, FileIdentity* identity) {
  PxHandle* slot = px_handle(handle);
  if (!slot) return px_fail(EBADF);
  if (px_fault(FILES_IDENTITY, slot->fd)) return px_handle_fail(slot, errno);
  // statx gives the birth time, which tells a file from a later one that
  // took its inode; where the host has no statx, fstat.
  struct statx sx;
  if (statx(slot->fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME,
            &sx) == 0) {
    px_fill_identity_statx(sx, identity);
    return 0;
  }
  if (errno != ENOSYS && errno != EINVAL) return px_handle_fail(slot, errno);
  struct stat st;
  if (fstat(slot->fd, &st) != 0) return px_handle_fail(slot, errno);
  px_fill_identity(st, identity);
  return 0;
}

int32_t files_name_identity(const char* path, FileIdentity* identity) {
  if (px_fault(FILES_IDENTITY, -1)) return px_fail(errno);
  std::string host;
  std::string name;
  struct stat st;
  int32_t result = px_find(path, false, &host, &name, &st);
  if (result < 0) return result;
  px_fill_identity(st, identity);
  return 0;
}

int32_t files_reopen(uint16_t handle, const char* path, uint8_t mode) {
  PxHandle* slot = px_handle(handle);
  if (!slot) return px_fail(EBADF);
  if (px_fault(FILES_REOPEN, slot->fd)) return px_handle_fail(slot, errno);
  uint8_t access = mode & DOS_ACCESS_BITS;
  if (access != 1 && access != 2) return px_fail(EINVAL);
  struct stat held;
  if (fstat(slot->fd, &held) != 0) return px_handle_fail(slot, errno);
  if (!S_ISREG(held.st_mode)) return px_fail(EACCES);
  if (!(held.st_mode & S_IWUSR)) return px_fail(EACCES);
  // The host's own name of the open file leads to its inode, whatever has
  // become of the name it was opened by.
  char own[40];
  std::snprintf(own, sizeof own, "/proc/self/fd/%d", slot->fd);
  int fd = open(own, px_open_flags(access));
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
    // No such view on this host: the name, without following a link there.
    int32_t result = px_open_no_link(path, px_open_flags(access));
    if (result < 0) return result;
    fd = result;
  } else if (fd < 0) {
    return px_fail(errno);
  }
  struct stat st;
  int32_t result = px_check_opened(fd, access, &st);
  if (result < 0) return result;
  if (st.st_dev != held.st_dev || st.st_ino != held.st_ino) {
    // The name leads to another file now: it is not written.
    close(fd);
    return px_fail(ESTALE);
  }
  return px_new_handle(fd);
}

int32_t files_open_no_link(const char* path, uint8_t mode) {
  if (px_fault(FILES_REOPEN, -1)) return px_fail(errno);
  uint8_t access = mode & DOS_ACCESS_BITS;
  if (access > 2) return px_fail(EINVAL);
  int32_t fd = px_open_no_link(path, px_open_flags(access));
  if (fd < 0) return fd;
  struct stat st;
  int32_t result = px_check_opened(fd, access, &st);
  if (result < 0) return result;
  return px_new_handle(fd);
}

int32_t files_open_own(const char* path, uint8_t mode) {
  const uint8_t access = mode == 0 ? 0 : 2;
  // A look that only reads counts as an open to read.
  if (px_fault(access == 0 ? FILES_OPEN : FILES_REOPEN, -1)) return px_fail(errno);
  int32_t fd = px_open_no_link(path, px_open_flags(access));
  if (fd < 0) return fd;
  struct stat st;
  int32_t result = px_check_opened(fd, access, &st);
  if (result < 0) return result;
  if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    close(fd);
    return px_fail(EACCES);
  }
  return px_new_handle(fd);
}

int32_t files_set_handle_attr(uint16_t handle, uint16_t attributes) {
  PxHandle* slot = px_handle(handle);
  if (!slot) return px_fail(EBADF);
  if (px_fault(FILES_SET_HANDLE_ATTR, slot->fd)) return px_handle_fail(slot, errno);
  if (attributes & (DOS_ATTR_VOLUME | DOS_ATTR_DIRECTORY)) return px_fail(EACCES);
  struct stat st;
  if (fstat(slot->fd, &st) != 0) return px_handle_fail(slot, errno);
  // The same record of the bits before the change as files_set_attr keeps,
  // so that either call gives them back.
  const PxModeChange change = px_mode_change(st, attributes);
  if (!change.needed) return 0;
  if (fchmod(slot->fd, change.mode) != 0) return px_handle_fail(slot, errno);
  if (px_recording) px_record(FILES_CHANGE_MODE, st, change.mode);
  px_mode_changed(st, change);
  return 0;
}

int px_handle_fd(uint16_t handle) {
  PxHandle* slot = px_handle(handle);
  return slot ? slot->fd : -1;
}

int32_t files_read_at(uint16_t handle, void* buffer, uint16_t count, uint64_t position) {
  PxHandle* slot = px_handle(handle);
  if (!slot) return px_fail(EBADF);
  if (px_fault(FILES_READ_AT, slot->fd)) return px_handle_fail(slot, errno);
  return px_read_all(slot, buffer, count, static_cast<int64_t>(position));
}

int32_t files_lock(uint16_t handle) {
  PxHandle* slot = px_handle(handle);
  if (!slot) return px_fail(EBADF);
  if (px_fault(FILES_LOCK, slot->fd)) return px_handle_fail(slot, errno);
  int result;
  do {
    result = flock(slot->fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return px_handle_fail(slot, errno);
  return 0;
}

int32_t files_flush(uint16_t handle) {
  PxHandle* slot = px_handle(handle);
  if (!slot) return px_fail(EBADF);
  if (px_fault(FILES_FLUSH, slot->fd)) return px_handle_fail(slot, errno);
  if (fdatasync(slot->fd) != 0) return px_handle_fail(slot, errno);
  if (px_recording) px_record_on_file(FILES_CHANGE_FLUSH_DATA, slot->fd, 0);
  return 0;
}

int32_t files_flush_all(uint16_t handle) {
  PxHandle* slot = px_handle(handle);
  if (!slot) return px_fail(EBADF);
  if (px_fault(FILES_FLUSH, slot->fd)) return px_handle_fail(slot, errno);
  if (fsync(slot->fd) != 0) return px_handle_fail(slot, errno);
  if (px_recording) px_record_on_file(FILES_CHANGE_FLUSH_ALL, slot->fd, 0);
  return 0;
}

int32_t files_flush_directory(const char* path) {
  if (px_fault(FILES_FLUSH_DIRECTORY, -1)) return px_fail(errno);
  // The directory itself: "" is the current one; a separator at the end
  // names the directory as well.
  PxPath parsed;
  int32_t result = px_parse(*path ? path : ".", &parsed);
  if (result < 0) return result;
  PxWalk walk;
  result = px_walk(parsed, &walk);
  if (result < 0) return result;
  // O_DIRECTORY: only a directory is opened (a link to one is followed); a
  // descriptor opened for reading is all fsync needs.
  int fd = open(walk.host.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return px_fail(errno);
  struct stat st;
  int err = fsync(fd) != 0 ? errno : 0;
  if (err == 0 && px_recording && fstat(fd, &st) == 0) {
    px_record(FILES_CHANGE_FLUSH_DIRECTORY, st, 0);
  }
  close(fd);
  if (err != 0) return px_fail(err);
  return 0;
}
