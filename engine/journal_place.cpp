// Where journals lie and how a run takes one: names, places, locks, the
// index entries of the user's own place and the directory's journal kept
// from file to file (its states are listed in journal_place.h).
#include "engine/journal_place.h"

#include <cstdio>
#include <cstring>

#include "console/messages.h"
#include "console/sjis.h"
#include "engine/journal.h"
#include "records/current_file.h"
#include "records/run_settings.h"

namespace {

// "~ZJ" or "~ZL", 16 hexadecimal digits, ".ZVJ" or ".ZVL".
constexpr uint16_t JOURNAL_NAME_LENGTH = 23;
// The journal of a directory: one run at a time takes this name in a
// directory and uses the journal for file after file there, so that a run
// over many small files does not make and delete a file beside each of them.
// A run that finds the name taken makes the file's own journal (its name
// from the file's identity).
constexpr char SHARED_JOURNAL_NAME[] = "~ZJ0000000000000000.ZVJ";
constexpr char JOURNAL_KIND = 'J';  // a journal
constexpr char INDEX_KIND = 'L';    // an index entry that leads to one

// The hash of a file's device and inode that names its journal and its
// index entry.
uint64_t identity_hash(const FsIdentity& identity) {
  uint64_t hash = 0xCBF29CE484222325ull;
  for (int i = 0; i < 16; ++i) {
    const uint64_t value = i < 8 ? identity.device : identity.inode;
    hash = (hash ^ static_cast<uint8_t>(value >> (8 * (i % 8)))) * 0x100000001B3ull;
  }
  return hash;
}

void make_name(uint64_t hash, char kind, char* name) {
  std::snprintf(name, JOURNAL_NAME_LENGTH + 1, "~Z%c%016llX.ZV%c", kind,
                static_cast<unsigned long long>(hash), kind);
}

// directory followed by name into path. False when it does not fit a DOS path.
bool join(const char* directory, const char* name, char* path) {
  if (text_length(directory) + text_length(name) > PATH_BUFFER - 1) return false;
  text_append(text_copy(path, directory), name);
  return true;
}

// The user's own place, looked at once per run: whether it exists, and the
// hashes of the journals and index entries it held then. A run finds there
// what dead runs left; what it puts there itself it removes again.
constexpr uint16_t LISTED_MOST = 512;
struct UserPlace {
  bool looked;             // the place has been looked at this run
  bool exists;             // it existed then
  bool overflowed;         // it held more than LISTED_MOST names: each is tried by name
  char path[PATH_BUFFER];  // its path, with its separator at the end
  uint16_t count;          // names listed
  uint64_t hash[LISTED_MOST];
  char kind[LISTED_MOST];
};
UserPlace user_place{};

void look_at_user_place() {
  if (user_place.looked) return;
  user_place.looked = true;
  if (fs_user_state_dir(user_place.path, PATH_BUFFER, false) == FS_FAIL) return;
  user_place.exists = true;
  char pattern[PATH_BUFFER];
  if (!join(user_place.path, "~Z*.ZV?", pattern)) return;
  FindRecord record;
  constexpr uint16_t files = ATTR_READ_ONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE;
  for (uint16_t found = fs_find_first(pattern, &record, files); found != FS_FAIL;
       found = fs_find_next(&record)) {
    if (!is_journal_name(record.name)) continue;
    if (user_place.count == LISTED_MOST) {
      user_place.overflowed = true;
      continue;
    }
    unsigned long long hash = 0;
    if (std::sscanf(record.name + 3, "%16llX", &hash) != 1) continue;
    user_place.hash[user_place.count] = hash;
    user_place.kind[user_place.count] = record.name[2];
    ++user_place.count;
  }
}

bool listed(uint64_t hash, char kind) {
  if (user_place.overflowed) return true;
  for (uint16_t i = 0; i < user_place.count; ++i) {
    if (user_place.hash[i] == hash && user_place.kind[i] == kind) return true;
  }
  return false;
}

// The path of the file's kind of name in the user's own place; make: the
// place is made where it is missing. False when there is none.
bool user_place_path(char kind, bool make, char* path) {
  if (make && !user_place.exists) {
    if (fs_user_state_dir(user_place.path, PATH_BUFFER, true) == FS_FAIL) return false;
    user_place.exists = true;
  }
  if (!user_place.exists) return false;
  char name[JOURNAL_NAME_LENGTH + 1];
  make_name(identity_hash(current_file.read_identity), kind, name);
  return join(user_place.path, name, path);
}

// The directory's journal that this run holds between files: open, locked,
// on disk under its name, promising nothing.
struct HeldJournal {
  bool held;
  JournalHandle journal;
};
HeldJournal held_journal{};

// The index entry of the file in hand, where one is made or was found.
bool index_made = false;       // the file in hand has an index entry to remove with its journal
char index_path[PATH_BUFFER];  // its name

// True when the name of journal still leads to the file open on its handle.
bool still_named(const JournalHandle& journal) {
  FsIdentity by_name;
  FsIdentity by_handle;
  return fs_name_identity(journal.path, &by_name) != FS_FAIL && by_name.regular &&
         fs_identity(journal.handle, &by_handle) != FS_FAIL && fs_same_identity(by_name, by_handle);
}

// True when head names the file in hand: its device, inode and birth time.
bool names_file_in_hand(const JournalHead& head) {
  const FsIdentity& file = current_file.read_identity;
  return head.device == file.device && head.inode == file.inode &&
         head.birth_seconds == file.birth_seconds && head.birth_nanos == file.birth_nanos;
}

// A header whose file is none: the directory's journal kept between files.
bool names_no_file(const JournalHead& head) {
  return head.device == 0 && head.inode == 0;
}

// Reads the header of the journal on handle. *maybe_mine (when not null):
// a header that is not whole still names the file in hand's device and
// inode where every version keeps them.
HeadState read_head(uint16_t handle, JournalHead* head, bool* maybe_mine = nullptr) {
  uint8_t bytes[JOURNAL_HEADER_SPACE];
  const uint16_t count = fs_read_at(handle, bytes, JOURNAL_HEADER_SPACE, 0);
  if (count == FS_FAIL) return HeadState::UNREAD;
  const HeadState state = journal_decode_head(bytes, count, head);
  if (maybe_mine) {
    *maybe_mine = state == HeadState::DAMAGED &&
                  journal_head_may_name(bytes, count, current_file.read_identity.device,
                                        current_file.read_identity.inode);
  }
  return state;
}

// What one place's journal at path is to the file in hand. own: the name is
// the file's own (a damaged one there is the file's).
LeftFound try_place(const char* path, bool own, bool shared, bool may_delete, JournalHandle* found,
                    JournalHead* head) {
  // The directory's journal that this run holds promises nothing.
  if (held_journal.held && std::strcmp(held_journal.journal.path, path) == 0) {
    return LeftFound::NONE;
  }
  // Only a journal this user made for itself counts: another user's file of
  // that name, or a link, is never taken for one.
  const uint16_t handle = fs_open_own(path, may_delete ? 2 : 0);
  if (handle == FS_FAIL) return LeftFound::NONE;
  JournalHandle journal{handle, {}, shared, false, false};
  text_copy(journal.path, path);
  const uint16_t lock = fs_lock(handle);
  if (lock != 0) {
    // Another run holds it: the file is busy when its header names it (a
    // lock the host refuses: the file waits all the same).
    JournalHead other{};
    bool maybe_mine = false;
    const HeadState state = read_head(handle, &other, &maybe_mine);
    const bool mine = (state == HeadState::WHOLE && names_file_in_hand(other)) || maybe_mine ||
                      (own && state != HeadState::NONE) || state == HeadState::UNREAD;
    fs_close(handle);
    if (!mine) return LeftFound::NONE;
    if (lock == FS_BUSY) return LeftFound::BUSY;
    *found = journal;
    found->handle = FS_FAIL;
    return LeftFound::UNREAD;
  }
  // Deleted (or replaced) by another run between the open and the lock.
  if (!still_named(journal)) {
    fs_close(handle);
    return LeftFound::NONE;
  }
  bool maybe_mine = false;
  const HeadState state = read_head(handle, head, &maybe_mine);
  // A journal that cannot be read may be the file's: the file waits.
  if (state == HeadState::UNREAD) {
    fs_close(handle);
    *found = journal;
    found->handle = FS_FAIL;
    return LeftFound::UNREAD;
  }
  if (state == HeadState::WHOLE && names_file_in_hand(*head)) {
    *found = journal;
    return LeftFound::FOUND;
  }
  // The journal of an earlier file of this device and inode (deleted, its
  // inode given to the file in hand): never applied, kept for the user.
  const bool earlier = state == HeadState::WHOLE &&
                       head->device == current_file.read_identity.device &&
                       head->inode == current_file.read_identity.inode;
  // Nothing was ever written whole into it, or it is a directory's journal
  // kept between files: it promises nothing, and goes.
  const bool empty =
      state == HeadState::NONE || (state == HeadState::WHOLE && names_no_file(*head));
  if (empty && may_delete) fs_delete(path);
  fs_close(handle);
  // A damaged journal is the file's when its name is the file's own, or
  // when what is left of its header still names the file: it may hold the
  // text of a rewrite the file is torn by.
  if ((state == HeadState::DAMAGED && (own || maybe_mine)) || earlier) {
    *found = journal;
    found->handle = FS_FAIL;
    return LeftFound::DAMAGED;
  }
  return LeftFound::NONE;
}

// Reads the journal's path out of the index entry at entry: true with it in
// path, false when the entry cannot be read (it is then removed).
bool read_index_entry(const char* entry, char* path, bool may_delete) {
  const uint16_t handle = fs_open_own(entry, 0);
  if (handle == FS_FAIL) return false;
  const uint16_t count = fs_read_at(handle, path, PATH_BUFFER - 1, 0);
  fs_close(handle);
  if (count == FS_FAIL || count == 0 || count >= PATH_BUFFER - 1 || path[count - 1] != 0) {
    if (may_delete) fs_delete(entry);
    return false;
  }
  return true;
}

}  // namespace

uint16_t flush_directory_of(const char* path) {
  char directory[PATH_BUFFER];
  text_copy(directory, path);
  cut_file_name(directory, nullptr);
  return fs_flush_directory(directory);
}

namespace {

// Where the journal is flushed (sync=on): the directory of the journal at
// path, deleted just now, made durable, so that it does not come back after
// a power loss. A failure is let go: a journal that comes back holds no
// record, or the one that only the cut is left, which the next run finishes
// with nothing but the cut, the stamp and the attributes, all made already.
void flush_deleted(const char* path) {
  if (journal_flushed()) flush_directory_of(path);
}

}  // namespace

bool is_journal_name(const char* name) {
  if (text_length(name) != JOURNAL_NAME_LENGTH) return false;
  const char kind = name[2];
  if (name[0] != '~' || name[1] != 'Z' || (kind != JOURNAL_KIND && kind != INDEX_KIND)) {
    return false;
  }
  if (std::strncmp(name + 19, ".ZV", 3) != 0 || name[22] != kind) return false;
  for (int i = 3; i < 19; ++i) {
    char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

void beside_directory(char* directory) {
  text_copy(directory, current_file.path);
  cut_file_name(directory, nullptr);
}

namespace {

// The look of journal_find_left in its places, in order.
LeftFound find_in_places(JournalHandle* found, JournalHead* head, bool may_delete);

}  // namespace

LeftFound journal_find_left(JournalHandle* found, JournalHead* head, bool may_delete) {
  index_made = false;
  const LeftFound result = find_in_places(found, head, may_delete);
  // A file of several names may have an entry that leads to its journal:
  // it goes with the journal.
  if (result == LeftFound::FOUND && current_file.read_identity.links > 1 &&
      user_place_path(INDEX_KIND, false, index_path)) {
    index_made = true;
  }
  return result;
}

namespace {

LeftFound find_in_places(JournalHandle* found, JournalHead* head, bool may_delete) {
  char directory[PATH_BUFFER];
  beside_directory(directory);
  char own_name[JOURNAL_NAME_LENGTH + 1];
  const uint64_t hash = identity_hash(current_file.read_identity);
  make_name(hash, JOURNAL_KIND, own_name);
  char path[PATH_BUFFER];
  LeftFound result = LeftFound::NONE;
  if (join(directory, own_name, path))
    result = try_place(path, true, false, may_delete, found, head);
  if (result == LeftFound::NONE && join(directory, SHARED_JOURNAL_NAME, path)) {
    result = try_place(path, false, true, may_delete, found, head);
  }
  if (result != LeftFound::NONE) return result;
  look_at_user_place();
  if (listed(hash, JOURNAL_KIND) && user_place_path(JOURNAL_KIND, false, path)) {
    result = try_place(path, true, false, may_delete, found, head);
    if (result != LeftFound::NONE) {
      found->in_user_place = true;
      return result;
    }
  }
  char entry[PATH_BUFFER];
  if (listed(hash, INDEX_KIND) && user_place_path(INDEX_KIND, false, entry) &&
      read_index_entry(entry, path, may_delete)) {
    char last[PATH_BUFFER];
    cut_file_name(text_copy(last, path), nullptr);
    const bool shared = std::strcmp(path + text_length(last), SHARED_JOURNAL_NAME) == 0;
    result = try_place(path, !shared, shared, may_delete, found, head);
    // An entry whose journal is gone leads nowhere: it goes too.
    if (result == LeftFound::NONE && may_delete) {
      FsIdentity there;
      if (fs_name_identity(path, &there) == FS_FAIL) fs_delete(entry);
    }
  }
  return result;
}

}  // namespace

bool journal_make(uint16_t skip_places, JournalHandle* made) {
  char own_name[JOURNAL_NAME_LENGTH + 1];
  make_name(identity_hash(current_file.read_identity), JOURNAL_KIND, own_name);
  for (uint16_t place = skip_places; place < 2; ++place) {
    char directory[PATH_BUFFER];
    if (place == 0) {
      beside_directory(directory);
    } else if (!user_place_path(JOURNAL_KIND, true, directory)) {
      break;
    } else {
      cut_file_name(directory, nullptr);
    }
    // Beside the file, the directory's journal (the one this run holds, else
    // made anew), else the file's own; in the user's place the file's own.
    for (int which = place == 0 ? 0 : 1; which < 2; ++which) {
      JournalHandle journal{FS_FAIL, {}, which == 0, place == 1, true};
      if (!join(directory, which == 0 ? SHARED_JOURNAL_NAME : own_name, journal.path)) continue;
      if (which == 0 && held_journal.held) {
        if (std::strcmp(held_journal.journal.path, journal.path) == 0) {
          held_journal.held = false;
          if (still_named(held_journal.journal)) {
            *made = held_journal.journal;
            made->fresh = false;
            return true;
          }
          // Its name leads elsewhere now: it is let go, the name left alone.
          fs_close(held_journal.journal.handle);
          continue;
        }
      }
      const uint16_t handle = fs_create_private_new(journal.path);
      if (handle == FS_FAIL || handle == FS_EXISTS) continue;
      journal.handle = handle;
      // Locked before anything is written; a run that opened it between the
      // create and the lock takes it for empty and deletes it: then its name
      // no longer leads here, and the next name is tried.
      if (fs_lock(handle) != 0 || !still_named(journal)) {
        fs_close(handle);
        continue;
      }
      // One directory's journal is held at a time: the one of another
      // directory goes once this one is made.
      if (which == 0) journal_release_held();
      *made = journal;
      made->fresh = true;
      return true;
    }
  }
  return false;
}

void journal_unmake(const JournalHandle& made) {
  fs_close(made.handle);
  fs_delete(made.path);
}

void journal_done(const JournalHandle& made, bool keep) {
  journal_index_remove();
  if (keep && made.shared && !held_journal.held) {
    held_journal.held = true;
    held_journal.journal = made;
    return;
  }
  // Deleted while still locked: no other run can take it for a dead one's.
  fs_delete(made.path);
  fs_close(made.handle);
  flush_deleted(made.path);
}

void journal_start_run() {
  user_place = UserPlace{};
  look_at_user_place();
}

void journal_release_held() {
  if (!held_journal.held) return;
  held_journal.held = false;
  // A name that leads elsewhere now is another's: only the journal goes.
  const bool named = still_named(held_journal.journal);
  if (named) fs_delete(held_journal.journal.path);
  fs_close(held_journal.journal.handle);
  if (named) flush_deleted(held_journal.journal.path);
}

bool journal_index_add(const JournalHandle& made) {
  index_made = false;
  if (made.in_user_place || current_file.read_identity.links <= 1) return true;
  if (!user_place_path(INDEX_KIND, true, index_path)) return false;
  // An entry left by a dead run for another journal of this inode is
  // stale: the look for left journals has dealt with the one it led to.
  fs_delete(index_path);
  const uint16_t handle = fs_create_private_new(index_path);
  if (handle == FS_FAIL || handle == FS_EXISTS) return false;
  const uint16_t length = static_cast<uint16_t>(text_length(made.path) + 1);
  const bool written = fs_write(handle, made.path, length) == length;
  const bool closed = fs_close_checked(handle) != FS_FAIL;
  if (!written || !closed) {
    fs_delete(index_path);
    return false;
  }
  index_made = true;
  return true;
}

void journal_index_remove() {
  if (!index_made) return;
  index_made = false;
  fs_delete(index_path);
}
