// The host file service, its paths: where a DOS path leads on the host.
// DOS paths taken apart, drive letters mapped to host directories, the kept
// directory listings that a lookup by case alone needs, the resolution of a
// path part by part, canonical names and the current directory.
//
// Sections: DOS paths and drives; directory listings; symbolic links;
// resolution of a path; canonical names and current directory; test seams of
// the listings.
#include <dirent.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/files_host.h"
#include "platform/machine.h"

// ---- DOS paths and drives --------------------------------------------------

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
  constexpr char ASCII_LOWER_BIT = 0x20;  // a capital letter with it is the small letter
  char letter = static_cast<char>(text[0] | ASCII_LOWER_BIT);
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

namespace {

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

}  // namespace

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

namespace {

constexpr size_t PX_LISTINGS = 8;
PxListing px_listings[PX_LISTINGS];
uint64_t px_listing_uses = 0;

int64_t px_test_clock_ns = -1;    // a test's clock of the listings, or -1 for the real one
uint64_t px_directory_reads = 0;  // listings read from the host (opendir)
uint64_t px_part_lookups = 0;     // names looked up part by part (px_lookup)

// The clock against which a directory's times are judged.
struct timespec px_now() {
  struct timespec now;
  if (px_test_clock_ns >= 0) {
    now.tv_sec = static_cast<time_t>(px_test_clock_ns / 1000000000);
    now.tv_nsec = static_cast<long>(px_test_clock_ns % 1000000000);
  } else {
    clock_gettime(CLOCK_REALTIME, &now);
  }
  return now;
}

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
  struct timespec now = px_now();
  int64_t age_ns = (static_cast<int64_t>(now.tv_sec) - st.st_mtim.tv_sec) * 1000000000 +
                   (now.tv_nsec - st.st_mtim.tv_nsec);
  int64_t change_age_ns = (static_cast<int64_t>(now.tv_sec) - st.st_ctim.tv_sec) * 1000000000 +
                          (now.tv_nsec - st.st_ctim.tv_nsec);
  return std::min(age_ns, change_age_ns) < 100000000;
}

// The state the service's own last change (a create or a delete) left a
// directory in, for the last few directories it changed.
struct PxOwnChange {
  bool used;                 // the entry holds a directory
  dev_t device;              // the directory's device
  ino_t inode;               // the directory's inode
  struct timespec modified;  // its modification time after the change
  struct timespec changed;   // its change time after the change
};

constexpr size_t PX_OWN_CHANGES = 4;
PxOwnChange px_own_changes[PX_OWN_CHANGES];
size_t px_next_own_change = 0;

// True when directory st is as the service's own last change of it left it:
// nothing changed it since in a later tick of the host's clock.
bool px_own_change_matches(const struct stat& st) {
  for (const PxOwnChange& own : px_own_changes) {
    if (own.used && own.device == st.st_dev && own.inode == st.st_ino &&
        px_same_time(own.modified, st.st_mtim) && px_same_time(own.changed, st.st_ctim)) {
      return true;
    }
  }
  return false;
}

// Keeps the state after the service's own change of a directory.
void px_own_change_note(const struct stat& after) {
  PxOwnChange* entry = nullptr;
  for (PxOwnChange& own : px_own_changes) {
    if (own.used && own.device == after.st_dev && own.inode == after.st_ino) entry = &own;
  }
  if (!entry) {
    entry = &px_own_changes[px_next_own_change];
    px_next_own_change = (px_next_own_change + 1) % PX_OWN_CHANGES;
  }
  *entry = PxOwnChange{true, after.st_dev, after.st_ino, after.st_mtim, after.st_ctim};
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
  px_directory_reads++;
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
  std::sort(listing->entries.begin(), listing->entries.end(), px_entry_before);
  listing->device = st.st_dev;
  listing->inode = st.st_ino;
  listing->modified = st.st_mtim;
  listing->changed = st.st_ctim;
  listing->used = ++px_listing_uses;
  // Not kept when recently changed, unless the change was the service's own
  // (as a listing kept true through the service's own change is): the next
  // call reads the directory again. A directory the program fills or empties
  // itself (a journal beside every file) is thus read once, not per file.
  listing->valid = !px_recently_changed(st) || px_own_change_matches(st);
  return listing;
}

}  // namespace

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
  struct stat after;
  if (stat(dir.c_str(), &after) != 0) {
    if (listing) listing->valid = false;
    return;
  }
  px_own_change_note(after);
  if (!listing) return;
  std::string dos = px_dos_name(host_name);
  PxEntry entry{px_fold(dos), dos, host_name};
  auto at =
      std::lower_bound(listing->entries.begin(), listing->entries.end(), entry, px_entry_before);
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

// ---- the directory of the search in hand ---------------------------------

namespace {

// What is kept of the search in hand.
struct PxSearchDir {
  uint32_t search;                 // number of the search in hand; 0: none
  std::vector<std::string> parts;  // its directory's canonical name, part by part, in capitals
  std::string dir;                 // the directory's host path
  dev_t device;                    // the directory's device
  ino_t inode;                     // the directory's inode
  bool has_file;                   // a file was handed out
  std::string file_folded;         // its DOS name in capitals
  std::string file_name;           // its host name
  dev_t file_device;               // its device, as the search saw it
  ino_t file_inode;                // its inode, as the search saw it
};

PxSearchDir px_search_dir = {0, {}, "", 0, 0, false, "", "", 0, 0};

}  // namespace

void px_search_dir_begin(uint32_t search, const std::string& dir, const struct stat& dir_stat) {
  PxSearchDir& kept = px_search_dir;
  kept.search = search;
  kept.parts.clear();
  size_t i = 1;
  while (i < dir.size()) {
    size_t slash = dir.find('/', i);
    if (slash == std::string::npos) slash = dir.size();
    if (slash > i) kept.parts.push_back(px_fold(px_dos_name(dir.substr(i, slash - i))));
    i = slash + 1;
  }
  kept.dir = dir;
  kept.device = dir_stat.st_dev;
  kept.inode = dir_stat.st_ino;
  kept.has_file = false;
}

void px_search_dir_found(uint32_t search, const PxEntry& entry, const struct stat& st) {
  PxSearchDir& kept = px_search_dir;
  if (search == 0 || kept.search != search) return;
  // An empty entry: the file handed out is looked up by its name.
  kept.has_file = !entry.host.empty();
  kept.file_folded = entry.folded;
  kept.file_name = entry.host;
  kept.file_device = st.st_dev;
  kept.file_inode = st.st_ino;
}

void px_search_dir_end(uint32_t search) {
  if (search == 0 || px_search_dir.search == search) {
    px_search_dir.search = 0;
    px_search_dir.has_file = false;
  }
}

bool px_search_dir_named(const PxPath& path, size_t count, std::string* dir) {
  const PxSearchDir& kept = px_search_dir;
  if (kept.search == 0 || path.drive != 2 || !path.absolute) return false;
  if (count != kept.parts.size() || count > path.parts.size()) return false;
  for (size_t i = 0; i < count; i++) {
    if (px_fold(path.parts[i]) != kept.parts[i]) return false;
  }
  *dir = kept.dir;
  return true;
}

bool px_search_file_named(const PxPath& path, std::string* host, std::string* name, dev_t* device,
                          ino_t* inode) {
  const PxSearchDir& kept = px_search_dir;
  if (!kept.has_file || path.parts.empty() || path.trailing) return false;
  std::string dir;
  if (!px_search_dir_named(path, path.parts.size() - 1, &dir)) return false;
  if (px_fold(path.parts.back()) != kept.file_folded) return false;
  *host = px_join(dir, kept.file_name);
  *name = kept.file_name;
  *device = kept.file_device;
  *inode = kept.file_inode;
  return true;
}

bool px_search_dir_lookup(const PxPath& path, std::string* dir) {
  return !path.parts.empty() && !px_has_wild_card(path.parts.back()) &&
         px_search_dir_named(path, path.parts.size() - 1, dir);
}

bool px_search_dir_resolves(const PxPath& path, size_t count, std::string* dir,
                            struct stat* dir_stat) {
  if (!px_search_dir_named(path, count, dir)) return false;
  struct stat st;
  if (!dir_stat) dir_stat = &st;
  return stat(dir->c_str(), dir_stat) == 0 && dir_stat->st_dev == px_search_dir.device &&
         dir_stat->st_ino == px_search_dir.inode;
}

// ---- symbolic links --------------------------------------------------------

bool px_link_allowed(const struct stat& dir, const struct stat& link) {
  const mode_t shared = S_ISVTX | S_IWOTH;
  if ((dir.st_mode & shared) != shared) return true;
  return link.st_uid == dir.st_uid || link.st_uid == geteuid();
}

int32_t px_real_path(const std::string& path, std::string* resolved) {
  // The parts still to take, the last one first (so that a link's target
  // goes in front of what followed the link).
  std::vector<std::string> pending;
  auto push_parts = [&pending](const std::string& text) {
    size_t end = text.size();
    while (end > 0) {
      size_t slash = text.rfind('/', end - 1);
      size_t begin = slash == std::string::npos ? 0 : slash + 1;
      if (end > begin) pending.push_back(text.substr(begin, end - begin));
      if (slash == std::string::npos) break;
      end = slash;
    }
  };
  std::string done = "/";
  if (path.empty() || path[0] != '/') {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return px_fail(errno);
    done = cwd;
  }
  push_parts(path);
  int links = 0;
  while (!pending.empty()) {
    const std::string part = pending.back();
    pending.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      size_t cut = done.find_last_of('/');
      done = cut == 0 || cut == std::string::npos ? "/" : done.substr(0, cut);
      continue;
    }
    const std::string next = px_join(done, part);
    struct stat st;
    if (lstat(next.c_str(), &st) != 0) return px_fail(errno);
    if (!S_ISLNK(st.st_mode)) {
      if (!pending.empty() && !S_ISDIR(st.st_mode)) return px_fail(ENOTDIR);
      done = next;
      continue;
    }
    if (++links > 40) return px_fail(ELOOP);
    struct stat dir_stat;
    if (stat(done.c_str(), &dir_stat) != 0) return px_fail(errno);
    if (!px_link_allowed(dir_stat, st)) return px_fail_link();
    char target[PATH_MAX];
    ssize_t length = readlink(next.c_str(), target, sizeof target - 1);
    if (length < 0) return px_fail(errno);
    target[length] = 0;
    if (target[0] == '/') done = "/";
    push_parts(target);
  }
  *resolved = done;
  return 0;
}

int32_t px_stat_followed(const std::string& host, struct stat* st) {
  if (lstat(host.c_str(), st) != 0) return px_fail(errno);
  if (!S_ISLNK(st->st_mode)) return 0;
  std::string resolved;
  int32_t result = px_real_path(host, &resolved);
  if (result < 0) return result;
  if (stat(resolved.c_str(), st) != 0) return px_fail(errno);
  return 0;
}

// ---- resolution of a path -------------------------------------------------

namespace {

// The host name in directory dir that the DOS name part stands for: the exact
// spelling when it exists, else the one name that matches without regard to
// case (of several, the one whose DOS view equals part). Empty, with the
// negative result in *result, when there is none or the name is ambiguous.
// *st gets the state of the name found (its link when it is one). known:
// the directory's state when it was just taken, else null.
std::string px_lookup(const std::string& dir, const std::string& part, struct stat* st,
                      int32_t* result, const struct stat* known) {
  px_part_lookups++;
  *result = 0;
  if (px_has_wild_card(part)) {
    *result = px_fail(ENOENT);
    return "";
  }
  std::string exact = px_host_name(part);
  struct stat dir_stat;
  if (known) {
    dir_stat = *known;
  } else if (stat(dir.c_str(), &dir_stat) != 0) {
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
  auto range = std::equal_range(listing->entries.begin(), listing->entries.end(),
                                PxEntry{folded, "", ""}, px_entry_before);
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

}  // namespace

// Resolves the parts of path one by one from the drive's canonical root or
// current directory, directories' links resolved, ".." taking the parent (never
// above the drive's root). 0, or the negative result of the first part that
// is missing (walk then says how far it came).
int32_t px_walk(const PxPath& path, PxWalk* walk) {
  std::string root = px_drive_root(path.drive);
  if (root.empty()) return px_fail(px_last_errno);
  walk->reached = 0;
  // The directory of the search in hand, by its canonical name: resolved
  // when the search began.
  std::string kept;
  struct stat kept_stat;
  const struct stat* known = nullptr;
  if (!path.parts.empty() &&
      px_search_dir_resolves(path, path.parts.size() - 1, &kept, &kept_stat)) {
    walk->dir = kept;
    walk->reached = path.parts.size() - 1;
    known = &kept_stat;
  } else if (path.drive == 2 && !path.absolute) {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return px_fail(errno);
    walk->dir = cwd;
  } else {
    walk->dir = root;
  }
  walk->found = false;
  walk->name.clear();
  walk->host = walk->dir;
  for (size_t index = walk->reached; index < path.parts.size(); index++) {
    const std::string& part = path.parts[index];
    bool last = walk->reached + 1 == path.parts.size();
    if (part == "." || part == "..") {
      known = nullptr;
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
    std::string name = px_lookup(walk->dir, part, &st, &result, known);
    known = nullptr;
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
      // A directory's link, followed under the rule of shared directories.
      std::string resolved;
      int32_t followed = px_real_path(host, &resolved);
      if (followed < 0) return followed;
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

namespace {

// The state of host: its own (lstat), or with a link at its last part
// followed under the rule of shared directories (follow). 0 or the
// negative result.
int32_t px_state(const std::string& host, bool follow, struct stat* st) {
  if (follow) return px_stat_followed(host, st);
  return lstat(host.c_str(), st) == 0 ? 0 : px_fail(errno);
}

}  // namespace

// Finds the existing object that path names: first by its exact spelling,
// then, when that does not exist, part by part through the DOS view. Fills
// *host, *name with its last host name (empty when the path ends in "." or
// "..", or names a drive's root) and *st (links followed when follow). 0 or
// the negative result.
int32_t px_locate(const PxPath& path, bool follow, std::string* host, std::string* name,
                  struct stat* st) {
  // The file the search in hand handed out, while it is still that file.
  dev_t device;
  ino_t inode;
  if (px_search_file_named(path, host, name, &device, &inode)) {
    int32_t status = px_state(*host, follow, st);
    if (status == 0 && st->st_dev == device && st->st_ino == inode) return 0;
    if (status < 0 && px_last_errno != ENOENT && px_last_errno != ENOTDIR) return status;
  }
  // A path in the directory of the search in hand is looked up there; its
  // spelling in capitals is no host path of its own.
  std::string kept;
  std::string exact = px_search_dir_lookup(path, &kept) ? "" : px_exact_path(path);
  if (!exact.empty()) {
    int32_t status = px_state(exact, follow, st);
    if (status == 0) {
      *host = exact;
      bool named = !path.parts.empty() && path.parts.back() != ".";
      *name = named ? px_host_name(path.parts.back()) : "";
      return 0;
    }
    if (px_last_errno != ENOENT && px_last_errno != ENOTDIR) return status;
  }
  PxWalk walk;
  int32_t result = px_walk(path, &walk);
  if (result < 0) return result;
  // The walk knows the last name's own state; a link is followed on request,
  // a directory reached by "." or ".." is looked at.
  if (walk.name.empty()) {
    if (stat(walk.host.c_str(), st) != 0) return px_fail(errno);
  } else if (follow && S_ISLNK(walk.st.st_mode)) {
    result = px_stat_followed(walk.host, st);
    if (result < 0) return result;
  } else {
    *st = walk.st;
  }
  *host = walk.host;
  *name = walk.name;
  return 0;
}

// The host path of the directory that holds path's last part. With
// check_dir, fails unless it exists and is a directory. 0 or the negative
// result.
int32_t px_locate_parent(const PxPath& path, bool check_dir, std::string* dir) {
  if (!path.parts.empty() && px_search_dir_resolves(path, path.parts.size() - 1, dir)) return 0;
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

// ---- canonical names and current directory --------------------------------

namespace {

// Appends one host name to a canonical DOS name under construction.
// REQUIRES: canonical begins with "C:\\" (alone, it is the root).
void px_append_dos(std::string* canonical, const std::string& dos_part) {
  // The last byte may be the second byte of a double-byte character, so the
  // separator goes in after every part but the root.
  if (canonical->size() > 3) canonical->push_back('\\');
  canonical->append(px_fold(dos_part));
}

}  // namespace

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

int32_t files_true_name(char* destination, const char* path) {
  PxPath parsed;
  int32_t result = px_parse(path, &parsed);
  if (result < 0) return result;
  PxWalk walk;
  px_walk(parsed, &walk);
  if (walk.dir.empty()) return px_fail(px_last_errno);
  std::string host = walk.found ? walk.host : walk.dir;
  if (walk.found && !walk.name.empty() && S_ISLNK(walk.st.st_mode)) {
    // A link as the last part: what it names (a dangling one keeps its own
    // name). A link the rule of shared directories does not follow has no
    // canonical name.
    std::string resolved;
    if (px_real_path(host, &resolved) == 0) {
      host = resolved;
    } else if (px_link_refused) {
      return -DOS_ACCESS_DENIED;
    }
  } else if (!walk.found && px_link_refused) {
    // The walk met a directory's link that the rule does not follow.
    return -DOS_ACCESS_DENIED;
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

// ---- test seams of the listings -------------------------------------------

void files_clock_for_test(int64_t realtime_ns) {
  px_test_clock_ns = realtime_ns;
}

uint64_t files_directory_reads_for_test() {
  return px_directory_reads;
}

uint64_t files_part_lookups_for_test() {
  return px_part_lookups;
}

// Part of files_reset_for_test (files_handles.cpp).
void px_reset_listings_for_test() {
  px_test_clock_ns = -1;
  px_directory_reads = 0;
  px_part_lookups = 0;
  for (PxOwnChange& own : px_own_changes) own.used = false;
}
