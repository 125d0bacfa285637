// Inside the host file service: what its three parts share (files_names.cpp,
// files_paths.cpp, files_handles.cpp). Nothing outside platform/files*.cpp
// includes it; the service's own header is files.h.
#pragma once
#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/files_test_helper.h"

// ---- host errors (files_handles.cpp) --------------------------------------

// Host errno of the service's last failure.
extern int px_last_errno;

// The one place that turns a host errno into the service's result: keeps err
// as the last errno and returns minus its DOS error code. On a handle that is
// open (open_handle), EBADF means the handle's access mode does not allow the
// call: DOS says access denied.
int32_t px_fail(int err, bool open_handle = false);
// The failure of a symbolic link that the rule of shared directories does
// not follow (px_link_allowed): EACCES, kept so that files_link_refused
// tells it from the other failures. Minus DOS_ACCESS_DENIED.
int32_t px_fail_link();
// True while the service's last failure is px_fail_link's.
extern bool px_link_refused;

// ---- test seams (files_handles.cpp, files_paths.cpp) ----------------------

// Not 0 while a test has put a fault or a watch on the service.
extern uint32_t px_faults_armed;
// Calls of each operation since the last reset.
extern uint32_t px_calls[FILES_OPERATION_COUNT];

// Called by operation at the place of its host call, with the descriptor it
// is made on (-1 for a call on a path). True when a test's fault makes this
// call fail; errno then holds the fault's error. The normal path costs a
// count and one branch.
bool px_fault_check(FilesOperation operation, int fd);
inline bool px_fault(FilesOperation operation, int fd) {
  px_calls[operation]++;
  return px_faults_armed != 0 && px_fault_check(operation, fd);
}

// True while a test records the service's changes of the disk
// (files_record_for_test); the px_record_ calls below then keep each one.
extern bool px_recording;
// A change of the file (or directory) whose state is file: kind, value and
// nanos as FilesMutation has them (a write's offset is value, its bytes
// count bytes at data).
void px_record(FilesMutationKind kind, const struct stat& file, uint64_t value, uint64_t nanos = 0,
               const void* data = nullptr, size_t count = 0);
// The same through descriptor fd.
void px_record_on_file(FilesMutationKind kind, int fd, uint64_t value, uint64_t nanos = 0,
                       const void* data = nullptr, size_t count = 0);
// A change made by name: name (host name) made or deleted in the host
// directory dir; file is the state of the file it names.
void px_record_name(FilesMutationKind kind, const std::string& dir, const std::string& name,
                    const struct stat& file);
// Drops the recording (files_reset_for_test).
void px_reset_recording_for_test();

// The host descriptor of an open DOS handle; -1 when handle is not open.
int px_handle_fd(uint16_t handle);

// Gives the listings' clock and count of directory reads back (files_paths.cpp).
void px_reset_listings_for_test();

// ---- names and code page 932 (files_names.cpp) ----------------------------

// Bytes of the character that begins at text[i] (1 or 2).
size_t px_char_size(const std::string& text, size_t i);
// c in capitals when it is an ASCII letter.
char px_upper(char c);
// ASCII letters outside double-byte characters in capitals.
std::string px_fold(const std::string& text);
// True when text holds a backslash that is not the second byte of a
// double-byte character (such a name cannot be written as a DOS path).
bool px_has_separator(const std::string& text);
// The DOS view of a host name, and the host name of a DOS name (files.h).
std::string px_dos_name(const std::string& host);
std::string px_host_name(const std::string& dos);
// True when a search pattern's last part matches name (both code page 932).
bool px_name_matches(const std::string& pattern, const std::string& name);

// ---- DOS paths (files_paths.cpp) ------------------------------------------

// A DOS path taken apart.
struct PxPath {
  int drive;                       // 0 A: ... 25 Z:
  bool absolute;                   // begins at the drive's root
  std::vector<std::string> parts;  // names, "." and "..", in code page 932
  bool trailing;                   // ends in a separator (names a directory's inside)
};

// True for '\' and '/'.
bool px_separator(char c);
// Takes path apart. 0, or the negative result for a path DOS refuses (empty,
// too long, a drive letter that is not mapped).
int32_t px_parse(const char* path, PxPath* out);
// True when part is the NUL device (any case).
bool px_is_nul(const std::string& part);
// True when part holds '*' or '?'.
bool px_has_wild_card(const std::string& part);
// dir and name joined by one '/' (name alone when dir is empty).
std::string px_join(const std::string& dir, const std::string& name);
// The host path that spells every part exactly, for a first attempt that
// needs no lookup. Empty when the path holds "..".
std::string px_exact_path(const PxPath& path);

// ---- directory listings (files_paths.cpp) ---------------------------------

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

// True when a's folded name sorts before b's (the order of a listing).
inline bool px_entry_before(const PxEntry& a, const PxEntry& b) {
  return a.folded < b.folded;
}

// The listing of directory dir: a kept one while it is still that of the
// directory, else read from the host; *dir_stat gets the directory's state.
// Null on failure (px_last_errno says why).
PxListing* px_listing(const std::string& dir, struct stat* dir_stat);
// Keeps a listing of dir true after the service itself added (adding) or
// removed host_name, provided it was true just before (before: the
// directory's state then), and keeps the state the change left dir in: a
// listing read while dir is still in that state is kept too, however
// recent the change.
void px_listing_note(const std::string& dir, const struct stat& before,
                     const std::string& host_name, bool adding);

// ---- the directory of the search in hand (files_paths.cpp) ---------------

// The program opens what a search finds by the canonical name of the
// search's directory and the found name in capitals. That directory is
// resolved once, when the search begins, and kept with the last file the
// search handed out, until the search ends or another begins: a path whose
// directory part is that canonical name starts from the kept directory, and
// the handed-out file's own name leads to it without a lookup.
//
// The search with number search begins in the host directory dir (its
// state dir_stat), and is from now on the search in hand.
void px_search_dir_begin(uint32_t search, const std::string& dir, const struct stat& dir_stat);
// The search with number search handed out entry, whose state (links
// followed) is st; kept when it is the search in hand. An empty entry (a
// name with wild cards, or one that case-only twins share) keeps no file:
// it is looked up by its name as ever.
void px_search_dir_found(uint32_t search, const PxEntry& entry, const struct stat& st);
// The search with number search ended (0: whichever is in hand): when it is
// the search in hand, nothing is kept any more.
void px_search_dir_end(uint32_t search);
// True when the first count parts of path spell the kept directory's
// canonical name (drive C:, from the root, in any case); *dir then gets its
// host path. No host call.
bool px_search_dir_named(const PxPath& path, size_t count, std::string* dir);
// True when path names the file the search in hand handed out last (its
// directory part is the kept directory's canonical name, its last part the
// file's name in any case); *host then gets the file's host path, *name its
// host name and *device, *inode what the search saw of it. No host call.
bool px_search_file_named(const PxPath& path, std::string* host, std::string* name, dev_t* device,
                          ino_t* inode);
// True when path's last part, without wild cards, is to be looked up in the
// kept directory (px_search_dir_named for all parts but the last): no
// spelling of the whole path is tried first. *dir gets its host path.
bool px_search_dir_lookup(const PxPath& path, std::string* dir);
// The kept directory when the first count parts of path name it and it is
// still that directory (one stat): true, *dir its host path and *dir_stat
// (when given) its state.
bool px_search_dir_resolves(const PxPath& path, size_t count, std::string* dir,
                            struct stat* dir_stat = nullptr);

// ---- resolution of a path (files_paths.cpp) -------------------------------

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
// current directory, directories' links resolved, ".." taking the parent
// (never above the drive's root). 0, or the negative result of the first
// part that is missing (walk then says how far it came).
int32_t px_walk(const PxPath& path, PxWalk* walk);
// Finds the existing object that path names: first by its exact spelling,
// then, when that does not exist, part by part through the DOS view. Fills
// *host, *name with its last host name (empty when the path ends in "." or
// "..", or names a drive's root) and *st (links followed when follow). 0 or
// the negative result.
int32_t px_locate(const PxPath& path, bool follow, std::string* host, std::string* name,
                  struct stat* st);
// The host path of the directory that holds path's last part. With
// check_dir, fails unless it exists and is a directory. 0 or the negative
// result.
int32_t px_locate_parent(const PxPath& path, bool check_dir, std::string* dir);
// The DOS form of a canonical host path: "C:\" and its parts in capitals.
std::string px_dos_path(const std::string& host);

// ---- symbolic links (files_paths.cpp) -------------------------------------

// True when a symbolic link whose own state is link, lying in the directory
// whose state is dir, may be followed. In a sticky directory that everyone
// may write (/tmp) only a link of the directory's owner or of the user
// running the program is followed, as the kernel's protected_symlinks rule
// has it: another user cannot plant a name there that leads the program to
// a file of the user's. Elsewhere every link is followed.
bool px_link_allowed(const struct stat& dir, const struct stat& link);
// The host path that path (absolute, or from the working directory) really
// names: every symbolic link of its parts resolved, "." and ".." taken, as
// realpath does, but each link followed only when px_link_allowed lets it
// (40 links at most). 0 with *resolved set; px_fail_link's result for a link
// refused so; else the negative result (a part missing, a loop).
int32_t px_real_path(const std::string& path, std::string* resolved);
// The state of what host path names, a symbolic link at its last part
// followed under the rule of shared directories (its target's state; the
// directories before the last part are followed by the host). 0, or the
// negative result (px_fail_link's for a refused link).
int32_t px_stat_followed(const std::string& host, struct stat* st);
