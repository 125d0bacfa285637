// The host file service over POSIX: DOS paths turned into host paths through
// the DOS view, handles mapped to host file descriptors, searches read once.
//
// Sections: host errors; names and code page 932; DOS paths; directory
// listings; resolution of a path; handles; attributes; canonical names and
// current directory; search; free space.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/machine.h"

namespace {

// ---- host errors ----------------------------------------------------------

int px_last_errno = 0;  // host errno of the service's last failure

// The one place that turns a host errno into the service's result. On a
// handle that is open (open_handle), EBADF means the handle's access mode
// does not allow the call: DOS says access denied.
int32_t px_fail(int err, bool open_handle = false) {
  px_last_errno = err;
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
    default:
      return -DOS_ACCESS_DENIED;
  }
}

// ---- names and code page 932 ---------------------------------------------

bool px_is_lead(uint8_t b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// Bytes of the character that begins at text[i] (1 or 2).
size_t px_char_size(const std::string& text, size_t i) {
  return px_is_lead(static_cast<uint8_t>(text[i])) && i + 1 < text.size() ? 2 : 1;
}

char px_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// ASCII letters outside double-byte characters in capitals.
std::string px_fold(const std::string& text) {
  std::string out = text;
  for (size_t i = 0; i < out.size();) {
    size_t n = px_char_size(out, i);
    if (n == 1) out[i] = px_upper(out[i]);
    i += n;
  }
  return out;
}

// True when text holds a backslash that is not the second byte of a
// double-byte character (such a name cannot be written as a DOS path).
bool px_has_separator(const std::string& text) {
  for (size_t i = 0; i < text.size(); i += px_char_size(text, i)) {
    if (text[i] == '\\') return true;
  }
  return false;
}

bool px_is_ascii(const std::string& text) {
  for (char c : text) {
    if (static_cast<uint8_t>(c) >= 0x80) return false;
  }
  return true;
}

// Converts text with descriptor cd; false when any byte does not convert.
bool px_convert(iconv_t cd, const std::string& text, std::string* out) {
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::vector<char> buffer(text.size() * 4 + 8);
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size();
  char* to = buffer.data();
  size_t to_left = buffer.size();
  if (iconv(cd, &in, &in_left, &to, &to_left) == static_cast<size_t>(-1) || in_left != 0) {
    return false;
  }
  out->assign(buffer.data(), buffer.size() - to_left);
  return true;
}

iconv_t px_to_dos() {
  static iconv_t cd = iconv_open("CP932", "UTF-8");
  return cd;
}

iconv_t px_to_host() {
  static iconv_t cd = iconv_open("UTF-8", "CP932");
  return cd;
}

std::string px_dos_name(const std::string& host) {
  if (px_is_ascii(host)) return host;
  std::string dos;
  std::string back;
  if (px_convert(px_to_dos(), host, &dos) && px_convert(px_to_host(), dos, &back) && back == host) {
    return dos;
  }
  return host;
}

std::string px_host_name(const std::string& dos) {
  if (px_is_ascii(dos)) return dos;
  std::string host;
  std::string back;
  if (px_convert(px_to_host(), dos, &host) && px_convert(px_to_dos(), host, &back) && back == dos) {
    return host;
  }
  return dos;
}

// ---- DOS paths ------------------------------------------------------------

// A DOS path taken apart.
struct PxPath {
  int drive;                       // 0 A: ... 25 Z:
  bool absolute;                   // begins at the drive's root
  std::vector<std::string> parts;  // names, "." and "..", in code page 932
  bool trailing;                   // ends in a separator (names a directory's inside)
};

bool px_separator(char c) {
  return c == '\\' || c == '/';
}

// Takes path apart. 0, or the negative result for a path DOS refuses (empty,
// too long, a drive letter that is not mapped).
int32_t px_parse(const char* path, PxPath* out) {
  size_t length = std::strlen(path);
  if (length == 0 || length > DOS_PATH_MAX) return px_fail(length ? ENAMETOOLONG : ENOENT);
  std::string text(path, length);
  size_t i = 0;
  out->drive = 2;
  char letter = static_cast<char>(text[0] | 0x20);
  if (length >= 2 && text[1] == ':' && letter >= 'a' && letter <= 'z') {
    out->drive = letter - 'a';
    i = 2;
    if (out->drive != 2 && machine().drive_dirs[out->drive].empty()) return px_fail(ENODEV);
  }
  out->absolute = i < length && px_separator(text[i]);
  out->parts.clear();
  out->trailing = false;
  std::string part;
  for (; i < length; i += px_char_size(text, i)) {
    if (px_char_size(text, i) == 1 && px_separator(text[i])) {
      if (!part.empty()) out->parts.push_back(part);
      part.clear();
      continue;
    }
    part.append(text, i, px_char_size(text, i));
  }
  if (!part.empty()) {
    out->parts.push_back(part);
  } else if (!out->parts.empty() && px_separator(text[length - 1])) {
    out->trailing = true;
  }
  return 0;
}

bool px_is_nul(const std::string& part) {
  return px_fold(part) == "NUL";
}

bool px_has_wild_card(const std::string& part) {
  return part.find_first_of("*?") != std::string::npos;
}

// Canonical host path of drive's root (C: is "/"). Empty when it cannot be had.
std::string px_drive_root(int drive) {
  if (drive == 2) return "/";
  char resolved[PATH_MAX];
  if (!realpath(machine().drive_dirs[drive].c_str(), resolved)) {
    px_fail(errno);
    return "";
  }
  return resolved;
}

std::string px_join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The host path that spells every part exactly, for a first attempt that
// needs no lookup. Empty when the path holds ".." (its meaning at a drive's
// root is the service's own).
std::string px_exact_path(const PxPath& path) {
  std::string host;
  if (path.drive != 2) {
    host = machine().drive_dirs[path.drive] + "/";
  } else if (path.absolute) {
    host = "/";
  }
  for (const std::string& part : path.parts) {
    if (part == "..") return "";
    if (part == ".") continue;
    host = px_join(host, px_host_name(part));
  }
  return host.empty() ? "." : host;
}

// ---- directory listings ---------------------------------------------------

// One name of a directory as the DOS view shows it.
struct PxEntry {
  std::string folded;  // DOS name with ASCII letters in capitals (the listing's order)
  std::string dos;     // DOS name, code page 932
  std::string host;    // host name
};

// The names of one directory, kept while the directory is unchanged.
struct PxListing {
  bool valid;                    // holds a listing
  dev_t device;                  // directory's device
  ino_t inode;                   // directory's inode
  struct timespec modified;      // directory's modification time when read
  struct timespec changed;       // directory's change time when read
  std::vector<PxEntry> entries;  // names sorted by folded
  uint64_t used;                 // use counter value of the last use
};

constexpr size_t PX_LISTINGS = 8;
PxListing px_listings[PX_LISTINGS];
uint64_t px_listing_uses = 0;

bool px_same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool px_listing_matches(const PxListing& listing, const struct stat& st) {
  return listing.valid && listing.device == st.st_dev && listing.inode == st.st_ino &&
         px_same_time(listing.modified, st.st_mtim) && px_same_time(listing.changed, st.st_ctim);
}

// A directory changed within the last tenth of a second may change again
// without its time stamp moving (the host's clock is coarse): its listing
// serves the call that read it and is not kept.
bool px_recently_changed(const struct stat& st) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  int64_t age_ns = (static_cast<int64_t>(now.tv_sec) - st.st_mtim.tv_sec) * 1000000000 +
                   (now.tv_nsec - st.st_mtim.tv_nsec);
  int64_t change_age_ns = (static_cast<int64_t>(now.tv_sec) - st.st_ctim.tv_sec) * 1000000000 +
                          (now.tv_nsec - st.st_ctim.tv_nsec);
  return std::min(age_ns, change_age_ns) < 100000000;
}

PxListing* px_cached_listing(const struct stat& st) {
  for (PxListing& listing : px_listings) {
    if (px_listing_matches(listing, st)) return &listing;
  }
  return nullptr;
}

// Reads the listing of directory dir, whose state st was taken just before
// (a change after it moves the directory's times, so the listing is read
// again next time). Null on failure.
PxListing* px_read_listing(const std::string& dir, const struct stat& st) {
  DIR* stream = opendir(dir.c_str());
  if (!stream) {
    px_fail(errno);
    return nullptr;
  }
  // The slot used least recently takes the new listing.
  PxListing* listing = &px_listings[0];
  for (PxListing& candidate : px_listings) {
    if (candidate.used < listing->used) listing = &candidate;
  }
  listing->valid = false;
  listing->entries.clear();
  while (struct dirent* entry = readdir(stream)) {
    std::string host = entry->d_name;
    if (host == "." || host == "..") continue;
    std::string dos = px_dos_name(host);
    listing->entries.push_back(PxEntry{px_fold(dos), dos, host});
  }
  closedir(stream);
  std::sort(listing->entries.begin(), listing->entries.end(),
            [](const PxEntry& a, const PxEntry& b) { return a.folded < b.folded; });
  listing->device = st.st_dev;
  listing->inode = st.st_ino;
  listing->modified = st.st_mtim;
  listing->changed = st.st_ctim;
  listing->used = ++px_listing_uses;
  // Not kept when recently changed: the next call reads the directory again.
  listing->valid = !px_recently_changed(st);
  return listing;
}

// The listing of directory dir: a kept one while it is still that of the
// directory, else read from the host; *dir_stat gets the directory's state.
// Null on failure.
PxListing* px_listing(const std::string& dir, struct stat* dir_stat) {
  if (stat(dir.c_str(), dir_stat) != 0) {
    px_fail(errno);
    return nullptr;
  }
  PxListing* listing = px_cached_listing(*dir_stat);
  if (listing) {
    listing->used = ++px_listing_uses;
    return listing;
  }
  return px_read_listing(dir, *dir_stat);
}

// Keeps a listing of dir true after the service itself added (adding) or
// removed host_name, provided it was true just before (before: the
// directory's state then).
void px_listing_note(const std::string& dir, const struct stat& before,
                     const std::string& host_name, bool adding) {
  PxListing* listing = px_cached_listing(before);
  if (!listing) return;
  struct stat after;
  if (stat(dir.c_str(), &after) != 0) {
    listing->valid = false;
    return;
  }
  std::string dos = px_dos_name(host_name);
  PxEntry entry{px_fold(dos), dos, host_name};
  auto at =
      std::lower_bound(listing->entries.begin(), listing->entries.end(), entry,
                       [](const PxEntry& a, const PxEntry& b) { return a.folded < b.folded; });
  if (adding) {
    listing->entries.insert(at, entry);
  } else {
    for (auto it = at; it != listing->entries.end() && it->folded == entry.folded; ++it) {
      if (it->host == host_name) {
        listing->entries.erase(it);
        break;
      }
    }
  }
  listing->modified = after.st_mtim;
  listing->changed = after.st_ctim;
}

// ---- resolution of a path -------------------------------------------------

// The host name in directory dir that the DOS name part stands for: the exact
// spelling when it exists, else the one name that matches without regard to
// case (of several, the one whose DOS view equals part). Empty, with the
// negative result in *result, when there is none or the name is ambiguous.
// *st gets the state of the name found (its link when it is one).
std::string px_lookup(const std::string& dir, const std::string& part, struct stat* st,
                      int32_t* result) {
  *result = 0;
  if (px_has_wild_card(part)) {
    *result = px_fail(ENOENT);
    return "";
  }
  std::string exact = px_host_name(part);
  struct stat dir_stat;
  if (stat(dir.c_str(), &dir_stat) != 0) {
    *result = px_fail(errno);
    return "";
  }
  // A kept listing answers without asking the host for a name that may not
  // exist (a lookup that fails costs the host a search of the directory).
  PxListing* listing = px_cached_listing(dir_stat);
  if (listing) {
    listing->used = ++px_listing_uses;
  } else {
    if (lstat(px_join(dir, exact).c_str(), st) == 0) return exact;
    if (errno != ENOENT) {
      *result = px_fail(errno);
      return "";
    }
    listing = px_read_listing(dir, dir_stat);
    if (!listing) {
      *result = px_fail(px_last_errno);
      return "";
    }
  }
  std::string folded = px_fold(part);
  auto range =
      std::equal_range(listing->entries.begin(), listing->entries.end(), PxEntry{folded, "", ""},
                       [](const PxEntry& a, const PxEntry& b) { return a.folded < b.folded; });
  // The exact spelling; or one match by case alone; or of several the one
  // whose DOS name is part.
  const PxEntry* chosen = nullptr;
  int same_count = 0;
  const PxEntry* same = nullptr;
  for (auto it = range.first; it != range.second; ++it) {
    if (it->host == exact) chosen = &*it;
    if (it->dos == part) {
      same = &*it;
      same_count++;
    }
  }
  if (!chosen && range.second - range.first == 1) chosen = &*range.first;
  if (!chosen && same_count == 1) chosen = same;
  if (!chosen) {
    *result = px_fail(ENOENT);
    return "";
  }
  if (lstat(px_join(dir, chosen->host).c_str(), st) == 0) return chosen->host;
  *result = px_fail(errno);
  return "";
}

// Where a walk through a path's parts ended.
struct PxWalk {
  std::string dir;   // canonical host path of the last directory reached
  size_t reached;    // parts taken (".", ".." and directories passed)
  bool found;        // every part exists; host names the object
  std::string host;  // host path of the object named, when found
  std::string name;  // host name of the last part when found; empty after "." or ".."
  struct stat st;    // state of the object found (its link when it is one)
};

// Resolves the parts of path one by one from the drive's canonical root or
// current directory, directories' links resolved, ".." taking the parent (never
// above the drive's root). 0, or the negative result of the first part that
// is missing (walk then says how far it came).
int32_t px_walk(const PxPath& path, PxWalk* walk) {
  std::string root = px_drive_root(path.drive);
  if (root.empty()) return px_fail(px_last_errno);
  if (path.drive == 2 && !path.absolute) {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return px_fail(errno);
    walk->dir = cwd;
  } else {
    walk->dir = root;
  }
  walk->reached = 0;
  walk->found = false;
  walk->name.clear();
  walk->host = walk->dir;
  for (const std::string& part : path.parts) {
    bool last = walk->reached + 1 == path.parts.size();
    if (part == "." || part == "..") {
      if (part == ".." && walk->dir != root) {
        size_t cut = walk->dir.find_last_of('/');
        walk->dir = cut == 0 ? "/" : walk->dir.substr(0, cut);
      }
      walk->reached++;
      walk->host = walk->dir;
      walk->name.clear();
      if (last) walk->found = true;
      continue;
    }
    int32_t result;
    struct stat& st = walk->st;
    std::string name = px_lookup(walk->dir, part, &st, &result);
    if (name.empty()) return result;
    std::string host = px_join(walk->dir, name);
    if (last) {
      walk->reached++;
      walk->found = true;
      walk->host = host;
      walk->name = name;
      return 0;
    }
    if (S_ISLNK(st.st_mode)) {
      char resolved[PATH_MAX];
      if (!realpath(host.c_str(), resolved)) return px_fail(errno);
      host = resolved;
      if (stat(host.c_str(), &st) != 0) return px_fail(errno);
    }
    if (!S_ISDIR(st.st_mode)) return px_fail(ENOTDIR);
    walk->dir = host;
    walk->host = host;
    walk->reached++;
  }
  walk->found = true;
  return 0;
}

// Finds the existing object that path names: first by its exact spelling,
// then, when that does not exist, part by part through the DOS view. Fills
// *host, *name with its last host name (empty when the path ends in "." or
// "..", or names a drive's root) and *st (links followed when follow). 0 or
// the negative result.
int32_t px_locate(const PxPath& path, bool follow, std::string* host, std::string* name,
                  struct stat* st) {
  std::string exact = px_exact_path(path);
  if (!exact.empty()) {
    int status = follow ? stat(exact.c_str(), st) : lstat(exact.c_str(), st);
    if (status == 0) {
      *host = exact;
      bool named = !path.parts.empty() && path.parts.back() != ".";
      *name = named ? px_host_name(path.parts.back()) : "";
      return 0;
    }
    if (errno != ENOENT && errno != ENOTDIR) return px_fail(errno);
  }
  PxWalk walk;
  int32_t result = px_walk(path, &walk);
  if (result < 0) return result;
  // The walk knows the last name's own state; a link is followed on request,
  // a directory reached by "." or ".." is looked at.
  int status = 0;
  if (walk.name.empty()) {
    status = stat(walk.host.c_str(), st);
  } else if (follow && S_ISLNK(walk.st.st_mode)) {
    status = stat(walk.host.c_str(), st);
  } else {
    *st = walk.st;
  }
  if (status != 0) return px_fail(errno);
  *host = walk.host;
  *name = walk.name;
  return 0;
}

// The host path of the directory that holds path's last part. With
// check_dir, fails unless it exists and is a directory. 0 or the negative
// result.
int32_t px_locate_parent(const PxPath& path, bool check_dir, std::string* dir) {
  PxPath parent = path;
  parent.parts.pop_back();
  parent.trailing = false;
  if (parent.parts.empty() && !check_dir) {
    *dir = px_exact_path(parent);
    return 0;
  }
  std::string name;
  struct stat st;
  int32_t result = px_locate(parent, true, dir, &name, &st);
  if (result < 0) return result;
  if (!S_ISDIR(st.st_mode)) return px_fail(ENOTDIR);
  return 0;
}

// ---- handles --------------------------------------------------------------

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
  if (!(st.st_mode & S_IWUSR)) attributes |= 0x01;
  if (!name.empty() && name[0] == '.') attributes |= 0x02;
  if (S_ISDIR(st.st_mode)) attributes |= 0x10;
  if (S_ISREG(st.st_mode)) attributes |= 0x20;
  return attributes;
}

// ---- search ---------------------------------------------------------------

// One search in progress.
struct PxSearch {
  uint32_t generation;           // not 0 while the slot holds a search
  uint16_t mask;                 // attribute mask of the search
  std::string dir;               // host path of the directory searched
  std::vector<PxEntry> matches;  // matching names in byte order of their DOS names
  size_t next;                   // index of the next match to hand out
  uint64_t used;                 // use counter value of the last use
};

constexpr size_t PX_SEARCHES = 16;
PxSearch px_searches[PX_SEARCHES];
uint32_t px_search_generation = 0;
uint64_t px_search_uses = 0;

// Splits a name at its last dot into name part and extension part.
void px_split_name(const std::string& name, std::string* base, std::string* extension) {
  size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) {
    *base = name;
    extension->clear();
  } else {
    *base = name.substr(0, dot);
    *extension = name.substr(dot + 1);
  }
}

// One part of a pattern against one part of a name; width is the DOS field's.
bool px_part_matches(const std::string& pattern, const std::string& name, size_t width) {
  if (!pattern.empty() && pattern.find_first_not_of('?') == std::string::npos &&
      pattern.size() >= width) {
    return true;
  }
  size_t i = 0;
  size_t j = 0;
  while (i < pattern.size()) {
    if (pattern[i] == '*') return true;
    if (pattern[i] == '?') {
      if (j < name.size()) j += px_char_size(name, j);
      i++;
      continue;
    }
    if (j >= name.size()) return false;
    size_t p = px_char_size(pattern, i);
    size_t n = px_char_size(name, j);
    if (p != n) return false;
    if (p == 1) {
      if (px_upper(pattern[i]) != px_upper(name[j])) return false;
    } else if (pattern.compare(i, 2, name, j, 2) != 0) {
      return false;
    }
    i += p;
    j += n;
  }
  return j == name.size();
}

bool px_name_matches(const std::string& pattern, const std::string& name) {
  if (pattern.empty()) return false;
  std::string pattern_base, pattern_extension, base, extension;
  px_split_name(pattern, &pattern_base, &pattern_extension);
  px_split_name(name, &base, &extension);
  return px_part_matches(pattern_base, base, 8) && px_part_matches(pattern_extension, extension, 3);
}

// Hands out the next match of search that is still there and that the mask
// lets through. 0, or -DOS_NO_MORE_FILES (the slot is then freed).
int32_t px_search_next(PxSearch* search, FileMatch* match) {
  search->used = ++px_search_uses;
  while (search->next < search->matches.size()) {
    const PxEntry& entry = search->matches[search->next++];
    struct stat st;
    if (stat(px_join(search->dir, entry.host).c_str(), &st) != 0) continue;
    // Devices, FIFOs and sockets never: opening them could block.
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
    uint16_t attributes = px_attributes(st, entry.host);
    if (attributes & (0x02 | 0x04 | 0x10) & ~search->mask) continue;
    match->attribute = static_cast<uint8_t>(attributes);
    files_dos_date_time(st.st_mtim.tv_sec, &match->date, &match->time);
    match->size = static_cast<uint64_t>(st.st_size);
    std::memcpy(match->name, entry.dos.c_str(), entry.dos.size() + 1);
    return 0;
  }
  search->generation = 0;
  std::vector<PxEntry>().swap(search->matches);
  px_last_errno = ENOENT;
  return -DOS_NO_MORE_FILES;
}

}  // namespace

// ---- the service ------------------------------------------------------------

int files_last_errno() {
  return px_last_errno;
}

int files_handle_errno(uint16_t handle) {
  PxHandle* slot = px_handle(handle);
  return slot ? slot->last_errno : 0;
}

std::string files_dos_name(const std::string& host_name) {
  return px_dos_name(host_name);
}
std::string files_host_name(const std::string& dos_name) {
  return px_host_name(dos_name);
}

bool files_name_matches(const char* pattern, const char* name) {
  return px_name_matches(pattern, name);
}

int32_t files_open(const char* path, uint8_t mode) {
  PxPath parsed;
  int32_t result = px_parse(path, &parsed);
  if (result < 0) return result;
  uint8_t access = mode & 0x07;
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
    std::string exact = px_exact_path(parsed);
    if (!exact.empty()) fd = open(exact.c_str(), flags);
    if (fd < 0 && (exact.empty() || errno == ENOENT || errno == ENOTDIR)) {
      PxWalk walk;
      result = px_walk(parsed, &walk);
      if (result < 0) return result;
      fd = open(walk.host.c_str(), flags);
    }
  }
  if (fd < 0) return px_fail(errno);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int err = errno;
    close(fd);
    return px_fail(err);
  }
  int err = 0;
  if (!device && !S_ISREG(st.st_mode)) err = S_ISDIR(st.st_mode) ? EISDIR : EACCES;
  // Read-only is the owner's write bit, and holds for root as well.
  if (!device && access != 0 && !(st.st_mode & S_IWUSR)) err = EACCES;
  if (err) {
    close(fd);
    return px_fail(err);
  }
  return px_new_handle(fd);
}

int32_t files_create(const char* path, bool private_file) {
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
  // Any name that the DOS view takes for part counts as existing.
  struct stat before;
  PxListing* listing = px_listing(dir, &before);
  if (!listing) return px_fail(px_last_errno);
  std::string folded = px_fold(part);
  if (std::binary_search(listing->entries.begin(), listing->entries.end(), PxEntry{folded, "", ""},
                         [](const PxEntry& a, const PxEntry& b) { return a.folded < b.folded; })) {
    return px_fail(EEXIST);
  }
  std::string name = px_host_name(part);
  mode_t mode = private_file ? 0600 : 0666;
  int fd = open(px_join(dir, name).c_str(),
                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) return px_fail(errno);
  px_listing_note(dir, before, name, true);
  return px_new_handle(fd);
}

int32_t files_close(uint16_t handle) {
  PxHandle* slot = px_handle(handle);
  if (!slot) return px_fail(EBADF);
  int fd = slot->fd;
  slot->fd = -1;
  if (close(fd) != 0 && errno != EINTR) return px_fail(errno);
  return 0;
}

int32_t files_read(uint16_t handle, void* buffer, uint16_t count) {
  PxHandle* slot = px_handle(handle);
  if (!slot) return px_fail(EBADF);
  size_t done = 0;
  while (done < count) {
    ssize_t n = read(slot->fd, static_cast<char*>(buffer) + done, count - done);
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

int32_t files_write(uint16_t handle, const void* buffer, uint16_t count) {
  PxHandle* slot = px_handle(handle);
  if (!slot) return px_fail(EBADF);
  size_t done = 0;
  while (done < count) {
    ssize_t n = write(slot->fd, static_cast<const char*>(buffer) + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      bool full = err == ENOSPC || err == EDQUOT || err == EFBIG;
      if (done == 0 && !full) return px_handle_fail(slot, err);
      // A full disk is told by the count, as DOS does.
      slot->last_errno = err;
      px_last_errno = err;
      break;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<int32_t>(done);
}

int32_t files_truncate(uint16_t handle) {
  PxHandle* slot = px_handle(handle);
  if (!slot) return px_fail(EBADF);
  off_t position = lseek(slot->fd, 0, SEEK_CUR);
  if (position < 0) return px_handle_fail(slot, errno);
  if (ftruncate(slot->fd, position) != 0) return px_handle_fail(slot, errno);
  return 0;
}

int64_t files_seek(uint16_t handle, int64_t offset, uint8_t method) {
  PxHandle* slot = px_handle(handle);
  if (!slot) return px_fail(EBADF);
  if (method > 2) return px_handle_fail(slot, EINVAL);
  int whence = method == 0 ? SEEK_SET : method == 1 ? SEEK_CUR : SEEK_END;
  off_t position = lseek(slot->fd, static_cast<off_t>(offset), whence);
  if (position < 0) return px_handle_fail(slot, errno);
  return position;
}

int64_t files_size(uint16_t handle) {
  PxHandle* slot = px_handle(handle);
  if (!slot) return px_fail(EBADF);
  struct stat st;
  if (fstat(slot->fd, &st) != 0) return px_handle_fail(slot, errno);
  return st.st_size;
}

int32_t files_get_time(uint16_t handle, int64_t* seconds, int64_t* nanoseconds) {
  PxHandle* slot = px_handle(handle);
  if (!slot) return px_fail(EBADF);
  struct stat st;
  if (fstat(slot->fd, &st) != 0) return px_handle_fail(slot, errno);
  *seconds = st.st_mtim.tv_sec;
  *nanoseconds = st.st_mtim.tv_nsec;
  return 0;
}

int32_t files_set_time(uint16_t handle, int64_t seconds, int64_t nanoseconds) {
  PxHandle* slot = px_handle(handle);
  if (!slot) return px_fail(EBADF);
  if (nanoseconds < 0 || nanoseconds >= 1000000000) return px_handle_fail(slot, EINVAL);
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = static_cast<long>(nanoseconds);
  if (futimens(slot->fd, times) != 0) return px_handle_fail(slot, errno);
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

int32_t files_get_attr(const char* path) {
  PxPath parsed;
  int32_t result = px_parse(path, &parsed);
  if (result < 0) return result;
  if (parsed.trailing) return px_fail(ENOENT);
  std::string host;
  std::string name;
  struct stat st;
  result = px_locate(parsed, true, &host, &name, &st);
  if (result < 0) return result;
  return px_attributes(st, name);
}

int32_t files_set_attr(const char* path, uint16_t attributes) {
  PxPath parsed;
  int32_t result = px_parse(path, &parsed);
  if (result < 0) return result;
  if (attributes & 0x18) return px_fail(EACCES);
  if (parsed.trailing) return px_fail(ENOENT);
  std::string host;
  std::string name;
  struct stat st;
  result = px_locate(parsed, true, &host, &name, &st);
  if (result < 0) return result;
  mode_t mode = st.st_mode & 07777;
  bool read_only = !(mode & S_IWUSR);
  bool wanted = attributes & 0x01;
  if (read_only == wanted) return 0;
  PxSavedMode* saved = nullptr;
  for (PxSavedMode& entry : px_saved_modes) {
    if (entry.used && entry.device == st.st_dev && entry.inode == st.st_ino) saved = &entry;
  }
  mode_t new_mode;
  if (wanted) {
    // Back to read-only: the bits the file had, when the service changed them.
    new_mode =
        saved && !(saved->mode & S_IWUSR) ? saved->mode : mode & ~(S_IWUSR | S_IWGRP | S_IWOTH);
  } else {
    new_mode = mode | S_IWUSR;
  }
  if (chmod(host.c_str(), new_mode) != 0) return px_fail(errno);
  if (wanted) {
    if (saved) saved->used = false;
  } else {
    if (!saved) {
      saved = &px_saved_modes[px_next_saved_mode];
      px_next_saved_mode = (px_next_saved_mode + 1) % PX_SAVED_MODES;
    }
    *saved = PxSavedMode{true, st.st_dev, st.st_ino, mode};
  }
  return 0;
}

int32_t files_delete(const char* path) {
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
  std::string dir = host.substr(0, host.size() - name.size());
  if (dir.empty()) dir = ".";
  struct stat before;
  bool dir_known = stat(dir.c_str(), &before) == 0;
  // unlink never removes a directory; a link is removed, not what it names.
  if (unlink(host.c_str()) != 0) return px_fail(errno);
  if (dir_known) px_listing_note(dir, before, name, false);
  return 0;
}

namespace {

// Appends one host name to a canonical DOS name under construction.
// REQUIRES: canonical begins with "C:\\" (alone, it is the root).
void px_append_dos(std::string* canonical, const std::string& dos_part) {
  // The last byte may be the second byte of a double-byte character, so the
  // separator goes in after every part but the root.
  if (canonical->size() > 3) canonical->push_back('\\');
  canonical->append(px_fold(dos_part));
}

// The DOS form of a canonical host path: "C:\" and its parts in capitals.
std::string px_dos_path(const std::string& host) {
  std::string canonical = "C:\\";
  size_t i = 1;
  while (i < host.size()) {
    size_t slash = host.find('/', i);
    if (slash == std::string::npos) slash = host.size();
    if (slash > i) px_append_dos(&canonical, px_dos_name(host.substr(i, slash - i)));
    i = slash + 1;
  }
  return canonical;
}

}  // namespace

int32_t files_true_name(char* destination, const char* path) {
  PxPath parsed;
  int32_t result = px_parse(path, &parsed);
  if (result < 0) return result;
  PxWalk walk;
  px_walk(parsed, &walk);
  if (walk.dir.empty()) return px_fail(px_last_errno);
  std::string host = walk.found ? walk.host : walk.dir;
  if (walk.found && !walk.name.empty() && S_ISLNK(walk.st.st_mode)) {
    // A link as the last part: what it names.
    char resolved[PATH_MAX];
    if (realpath(host.c_str(), resolved)) host = resolved;
  }
  std::string canonical = px_dos_path(host);
  // Parts that do not exist are kept as written, in capitals.
  std::vector<std::string> rest;
  for (size_t i = walk.found ? parsed.parts.size() : walk.reached; i < parsed.parts.size(); i++) {
    const std::string& part = parsed.parts[i];
    if (part == ".") continue;
    if (part == "..") {
      if (!rest.empty()) rest.pop_back();
      continue;
    }
    rest.push_back(part);
  }
  for (const std::string& part : rest) px_append_dos(&canonical, part);
  if (parsed.trailing && canonical.size() > 3) canonical.push_back('\\');
  if (canonical.size() > DOS_CANONICAL_MAX) return px_fail(ENAMETOOLONG);
  std::memcpy(destination, canonical.c_str(), canonical.size() + 1);
  return 0;
}

int32_t files_current_dir(uint8_t drive, char* buffer) {
  if (drive > 26) return px_fail(ENODEV);
  int index = drive == 0 ? 2 : drive - 1;
  if (index != 2) {
    if (machine().drive_dirs[index].empty()) return px_fail(ENODEV);
    buffer[0] = 0;
    return 0;
  }
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return px_fail(errno);
  std::string dos;
  std::string host = cwd;
  size_t i = 1;
  while (i < host.size()) {
    size_t slash = host.find('/', i);
    if (slash == std::string::npos) slash = host.size();
    if (!dos.empty()) dos.push_back('\\');
    dos += px_dos_name(host.substr(i, slash - i));
    i = slash + 1;
  }
  if (dos.size() > DOS_CANONICAL_MAX) return px_fail(ENAMETOOLONG);
  std::memcpy(buffer, dos.c_str(), dos.size() + 1);
  return 0;
}

namespace {

// True when the capitals of DOS path dos_path name an existing object other
// than the directory st. An empty path (the current directory) names st.
bool px_capitals_elsewhere(const std::string& dos_path, const struct stat& st) {
  if (dos_path.empty()) return false;
  PxPath parsed;
  if (px_parse(px_fold(dos_path).c_str(), &parsed) < 0) return false;
  std::string host;
  std::string name;
  struct stat found;
  if (px_locate(parsed, true, &host, &name, &found) < 0) return false;
  return found.st_dev != st.st_dev || found.st_ino != st.st_ino;
}

}  // namespace

int32_t files_find_first(const char* pattern, uint16_t mask, FileMatch* match, uint32_t* slot) {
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
  if (px_capitals_elsewhere(written.substr(0, cut), dir_stat) ||
      (walked && px_capitals_elsewhere(px_dos_path(walk.host), dir_stat))) {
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
    for (auto other = it;
         other != listing->entries.begin() && (other - 1)->folded == entry.folded;) {
      --other;
      shadowed = shadowed || (other->host == capitals && other->host != entry.host);
    }
    for (auto other = it + 1; other != listing->entries.end() && other->folded == entry.folded;
         ++other) {
      shadowed = shadowed || (other->host == capitals && other->host != entry.host);
    }
    if (!shadowed) search->matches.push_back(entry);
  }
  std::sort(search->matches.begin(), search->matches.end(),
            [](const PxEntry& a, const PxEntry& b) { return a.dos < b.dos; });
  if (++px_search_generation > 0xFFFFFF) px_search_generation = 1;
  search->generation = px_search_generation;
  search->mask = mask;
  search->dir = dir;
  search->next = 0;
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

int32_t files_disk_free(const char* path, uint32_t* block_size, uint64_t* free_blocks) {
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
