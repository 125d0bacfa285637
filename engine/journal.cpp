// The journal of a rewrite in place: written whole before the file is
// touched, kept while the file may hold less than its cleaned text, and
// used by the next run on the file to finish a rewrite that a dead run left.
//
// A journal is one file: a header, the cleaned text that follows the kept
// start, and a trailer written last, so that one cut short is known:
//   0  "ZIVRAJN1"                 8 bytes
//   8  device, inode              8 + 8 bytes (the file it belongs to)
//   24 kept start, text length    4 + 4 bytes
//   32 stamp seconds, nanoseconds 8 + 8 bytes; 48 DOS date, time 2 + 2
//   52 flags, attributes          2 + 2 bytes (JOURNAL_KEEP_*)
//   56 name length n              2 bytes; 58 the file's canonical name, n bytes
//   58 + n  the text; then "ZIVRAEND" and the text length again (8 + 8)
// Numbers are little-endian.
#include "engine/journal.h"

#include <cstdio>
#include <cstring>

#include "console/messages.h"
#include "console/sjis.h"
#include "driver/settings.h"
#include "engine/cleaned_text.h"
#include "engine/current_file.h"

#ifndef ZIVRA_JOURNAL_ON
#define ZIVRA_JOURNAL_ON 1
#endif
#ifndef ZIVRA_JOURNAL_SYNC_ON
#define ZIVRA_JOURNAL_SYNC_ON 0
#endif

const bool journal_in_use = ZIVRA_JOURNAL_ON != 0;
const bool journal_flushed = ZIVRA_JOURNAL_SYNC_ON != 0;

namespace {

constexpr char HEAD_MARK[] = "ZIVRAJN1";
constexpr char END_MARK[] = "ZIVRAEND";
constexpr uint16_t MARK_SIZE = 8;
constexpr uint16_t FIXED_HEADER = 58;
constexpr uint16_t TRAILER = 16;
constexpr uint16_t NAME_MAX_BYTES = 127;
// "~ZJ", 16 hexadecimal digits, ".ZVJ".
constexpr uint16_t JOURNAL_NAME_LENGTH = 23;

// The fixed part of a header as read back.
struct JournalHead {
  uint64_t device;
  uint64_t inode;
  uint32_t prefix;
  uint32_t text_length;
  FileStamp stamp;
  uint16_t flags;
  uint16_t attributes;
  uint16_t name_length;
};

void put(uint8_t* at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t get(const uint8_t* at, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

// The journal's name for the file of identity: its device and inode, hashed.
void make_journal_name(const FsIdentity& identity, char* name) {
  uint64_t hash = 0xCBF29CE484222325ull;
  uint8_t bytes[16];
  put(bytes, identity.device, 8);
  put(bytes + 8, identity.inode, 8);
  for (uint8_t b : bytes) hash = (hash ^ b) * 0x100000001B3ull;
  std::snprintf(name, JOURNAL_NAME_LENGTH + 1, "~ZJ%016llX.ZVJ",
                static_cast<unsigned long long>(hash));
}

// The directory beside the file in hand (its path up to its last
// separator), and the work directory (without the temporary file's name).
void beside_directory(char* directory) {
  text_copy(directory, current_file.path);
  cut_file_name(directory, nullptr);
}

void work_directory(char* directory) {
  text_copy(directory, run_settings.work_path);
  if (run_state & SPILLING) cut_file_name(directory, nullptr);
}

// directory followed by the journal's name into path. False when it does
// not fit a DOS path.
bool journal_path(const char* directory, const char* name, char* path) {
  if (text_length(directory) + JOURNAL_NAME_LENGTH > PATH_BUFFER - 1) return false;
  text_append(text_copy(path, directory), name);
  return true;
}

// Writes count bytes at data to handle: 0 done, 1 short (disk full), 2 failed.
uint16_t put_bytes(uint16_t handle, const void* data, uint16_t count) {
  uint16_t written = fs_write(handle, data, count);
  if (written == FS_FAIL) return 2;
  return written < count ? 1 : 0;
}

// The end of a failure once the file has been touched: the journal is kept
// and named, the run ends.
[[noreturn]] void fail_kept() {
  journal_note();
  fatal_exit(FATAL_UNKNOWN);
}

// Reads the journal open on handle. 0 complete and this file's; 1 cut short
// (header or trailer missing); 2 not this file's or not a journal at all.
int examine(uint16_t handle, JournalHead* head) {
  uint8_t fixed[FIXED_HEADER];
  uint16_t count = fs_read_at(handle, fixed, FIXED_HEADER, 0);
  if (count == FS_FAIL) return 2;
  uint16_t marked = count < MARK_SIZE ? count : MARK_SIZE;
  if (std::memcmp(fixed, HEAD_MARK, marked) != 0) return 2;
  if (count < FIXED_HEADER) return 1;
  head->device = get(fixed + 8, 8);
  head->inode = get(fixed + 16, 8);
  if (head->device != current_file.read_identity.device ||
      head->inode != current_file.read_identity.inode) {
    return 2;
  }
  head->prefix = static_cast<uint32_t>(get(fixed + 24, 4));
  head->text_length = static_cast<uint32_t>(get(fixed + 28, 4));
  head->stamp.seconds = static_cast<int64_t>(get(fixed + 32, 8));
  head->stamp.nanoseconds = static_cast<int64_t>(get(fixed + 40, 8));
  head->stamp.date = static_cast<uint16_t>(get(fixed + 48, 2));
  head->stamp.time = static_cast<uint16_t>(get(fixed + 50, 2));
  head->flags = static_cast<uint16_t>(get(fixed + 52, 2));
  head->attributes = static_cast<uint16_t>(get(fixed + 54, 2));
  head->name_length = static_cast<uint16_t>(get(fixed + 56, 2));
  if (head->name_length > NAME_MAX_BYTES) return 2;
  uint64_t whole = uint64_t{FIXED_HEADER} + head->name_length + head->text_length + TRAILER;
  uint32_t size = fs_size(handle);
  if (size == FS_FAIL32 || size != whole) return 1;
  uint8_t trailer[TRAILER];
  if (fs_read_at(handle, trailer, TRAILER, static_cast<uint32_t>(whole - TRAILER)) != TRAILER) {
    return 1;
  }
  if (std::memcmp(trailer, END_MARK, MARK_SIZE) != 0) return 1;
  if (get(trailer + 8, 8) != head->text_length) return 1;
  return 0;
}

// Finishes the rewrite of the file in hand from the complete journal open on
// current_file.journal_handle (JOURNAL_OPEN). attributes: the file's now.
// -2 finished; a per-file error code when the file cannot be opened for it.
int16_t finish(const JournalHead& head, uint8_t attributes) {
  if (current_file.read_identity.size < head.prefix) return FILE_ERROR_FILE_CHANGED;
  const bool cleared = (attributes & ATTR_READ_ONLY) != 0;
  if (cleared) {
    uint16_t writable = static_cast<uint16_t>(attributes & ~ATTR_READ_ONLY);
    if (fs_set_handle_attr(current_file.input_handle, writable) == FS_FAIL) {
      return FILE_ERROR_ATTRIBUTE;
    }
  }
  uint16_t out = fs_reopen(current_file.input_handle, current_file.path, 1);
  if (out == FS_FAIL) {
    if (cleared) fs_set_handle_attr(current_file.input_handle, attributes);
    return FILE_ERROR_OPEN_OUTPUT;
  }
  current_file.output_handle = out;
  run_state |= OUTPUT_OPEN;
  // From here on the file is touched: every failure keeps the journal.
  if (fs_seek_to(out, head.prefix) == FS_FAIL) fail_kept();
  uint8_t* area = cleaned_area();
  const uint32_t text_at = FIXED_HEADER + head.name_length;
  for (uint32_t done = 0; done < head.text_length;) {
    uint32_t left = head.text_length - done;
    uint16_t want =
        left < current_file.chunk_size ? static_cast<uint16_t>(left) : current_file.chunk_size;
    if (fs_read_at(current_file.journal_handle, area, want, text_at + done) != want) fail_kept();
    if (put_bytes(out, area, want) != 0) fail_kept();
    done += want;
  }
  if (fs_truncate(out) == FS_FAIL) fail_kept();
  if (fs_size(out) != head.prefix + head.text_length) fail_kept();
  if ((head.flags & JOURNAL_KEEP_TIME) && fs_set_time(out, &head.stamp) == FS_FAIL) fail_kept();
  if (head.flags & JOURNAL_KEEP_ATTRIBUTES) {
    if (fs_set_handle_attr(out, head.attributes) == FS_FAIL) fail_kept();
  } else if (cleared && fs_set_handle_attr(out, attributes) == FS_FAIL) {
    fail_kept();
  }
  if (journal_flushed && fs_flush(out) == FS_FAIL) fail_kept();
  run_state &= static_cast<uint16_t>(~OUTPUT_OPEN);
  if (fs_close_checked(out) == FS_FAIL) fail_kept();
  fs_close(current_file.journal_handle);
  run_state &= static_cast<uint16_t>(~JOURNAL_OPEN);
  fs_delete(current_file.journal_name);
  report_journal_finished(nullptr);
  if (fs_identity(current_file.input_handle, &current_file.read_identity) == FS_FAIL) {
    fatal_exit(FATAL_UNKNOWN);
  }
  return -2;
}

}  // namespace

bool is_journal_name(const char* name) {
  if (text_length(name) != JOURNAL_NAME_LENGTH) return false;
  if (std::strncmp(name, "~ZJ", 3) != 0 || std::strcmp(name + 19, ".ZVJ") != 0) return false;
  for (int i = 3; i < 19; ++i) {
    char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

int16_t journal_finish_left(uint8_t attributes) {
  char name[JOURNAL_NAME_LENGTH + 1];
  make_journal_name(current_file.read_identity, name);
  char directory[PATH_BUFFER];
  for (int place = 0; place < 2; ++place) {
    if (place == 0) {
      beside_directory(directory);
    } else {
      work_directory(directory);
    }
    char path[PATH_BUFFER];
    if (!journal_path(directory, name, path)) continue;
    // Only a journal this user made for itself counts: another user's file
    // of that name, or a link, is never taken for one.
    uint16_t handle = fs_open_own(path);
    if (handle == FS_FAIL) continue;
    current_file.journal_handle = handle;
    run_state |= JOURNAL_OPEN;
    text_copy(current_file.journal_name, path);
    JournalHead head{};
    int found = examine(handle, &head);
    if (found == 0) {
      int16_t result = finish(head, attributes);
      if (result != -2) {
        fs_close(handle);
        run_state &= static_cast<uint16_t>(~JOURNAL_OPEN);
      }
      return result;
    }
    fs_close(handle);
    run_state &= static_cast<uint16_t>(~JOURNAL_OPEN);
    // Cut short: the run that wrote it died before it touched the file.
    if (found == 1) fs_delete(path);
  }
  return -1;
}

namespace {

// Writes the whole journal to handle: header, text, and the mark last.
// 0 done, 1 short (the disk is full), 2 a write or flush failed.
uint16_t write_journal(uint16_t handle, uint32_t prefix, uint32_t cleaned_length, uint16_t flags,
                       const FileStamp& stamp, uint16_t attributes) {
  const uint16_t name_length = text_length(current_file.path);
  uint8_t head[FIXED_HEADER + NAME_MAX_BYTES + 1];
  std::memcpy(head, HEAD_MARK, MARK_SIZE);
  put(head + 8, current_file.read_identity.device, 8);
  put(head + 16, current_file.read_identity.inode, 8);
  put(head + 24, prefix, 4);
  put(head + 28, cleaned_length, 4);
  put(head + 32, static_cast<uint64_t>(stamp.seconds), 8);
  put(head + 40, static_cast<uint64_t>(stamp.nanoseconds), 8);
  put(head + 48, stamp.date, 2);
  put(head + 50, stamp.time, 2);
  put(head + 52, flags, 2);
  put(head + 54, attributes, 2);
  put(head + 56, name_length, 2);
  std::memcpy(head + FIXED_HEADER, current_file.path, name_length);
  uint16_t result = put_bytes(handle, head, static_cast<uint16_t>(FIXED_HEADER + name_length));
  if (result == 0) result = write_output_to(handle, current_file.chunk_size);
  if (result != 0) return result;
  // Every byte the rewrite will write must be in the journal.
  if (fs_size(handle) != FIXED_HEADER + name_length + cleaned_length) return 2;
  if (journal_flushed && fs_flush(handle) == FS_FAIL) return 2;
  uint8_t trailer[TRAILER];
  std::memcpy(trailer, END_MARK, MARK_SIZE);
  put(trailer + 8, cleaned_length, 8);
  // The mark goes last: a journal without it was cut short.
  result = put_bytes(handle, trailer, TRAILER);
  if (result == 0 && journal_flushed && fs_flush(handle) == FS_FAIL) result = 2;
  return result;
}

}  // namespace

int16_t journal_write(uint32_t prefix, uint32_t cleaned_length, uint16_t flags,
                      const FileStamp& stamp, uint16_t attributes) {
  char name[JOURNAL_NAME_LENGTH + 1];
  make_journal_name(current_file.read_identity, name);
  char directory[PATH_BUFFER];
  int16_t refused = FILE_ERROR_OPEN_TEMP;
  // Beside the file, on its file system; where that directory takes no new
  // file, or not the whole journal, in the work directory. A name that is
  // taken is never replaced.
  for (int place = 0; place < 2; ++place) {
    if (place == 0) {
      beside_directory(directory);
    } else {
      work_directory(directory);
    }
    if (!journal_path(directory, name, current_file.journal_name)) continue;
    uint16_t handle = fs_create_private_new(current_file.journal_name);
    if (handle == FS_FAIL || handle == FS_EXISTS) continue;
    current_file.journal_handle = handle;
    run_state |= JOURNAL_OPEN | JOURNAL_EXISTS;
    uint16_t result = write_journal(handle, prefix, cleaned_length, flags, stamp, attributes);
    if (result == 2) fatal_exit(FATAL_UNKNOWN);
    run_state &= static_cast<uint16_t>(~JOURNAL_OPEN);
    if (result == 0 && fs_close_checked(handle) != FS_FAIL) return -1;
    if (result != 0) fs_close(handle);
    // Not written whole: given up here, tried in the next place.
    fs_delete(current_file.journal_name);
    run_state &= static_cast<uint16_t>(~JOURNAL_EXISTS);
    refused = FILE_ERROR_DISK_FULL_TEMP;
  }
  return refused;
}

void journal_keep() {
  run_state &= static_cast<uint16_t>(~JOURNAL_EXISTS);
}

void journal_delete() {
  fs_delete(current_file.journal_name);
  run_state &= static_cast<uint16_t>(~JOURNAL_EXISTS);
}

void journal_note() {
  char shown[128];
  if (fs_true_name(shown, current_file.journal_name) == FS_FAIL) {
    text_copy(shown, current_file.journal_name);
  }
  set_fatal_note(NOTE_JOURNAL_KEPT, current_file.path, shown);
}
