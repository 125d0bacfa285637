// The journal of a rewrite in place: made before the file is touched, kept
// while the file may hold less than its cleaned text, and used by the next
// run on the file to finish a rewrite that a dead run left.
//
// Cleaning only takes bytes out, so the cleaned text of a line never lies
// after the line itself: written forwards over the file, each chunk lands on
// bytes that were read already. A rewrite can therefore start again from the
// place of any chunk (where its cleaned text goes, where its lines begin in
// the file, the run of empty lines before them) by cleaning the file again
// from there, as long as the bytes from there on are as they were read. A
// chunk's write overwrites some of those bytes only when its cleaned text
// reaches past the start of its lines; they go into the journal first.
//
// A journal is one file: a header, then two slots that the records take in
// turn, so that the record before stays whole while the next is written:
//   0  "ZIVRAJN2"                 8 bytes
//   8  device, inode              8 + 8 bytes (the file it belongs to)
//   24 kept start, original size  4 + 4 bytes
//   32 stamp seconds, nanoseconds 8 + 8 bytes; 48 DOS date, time 2 + 2
//   52 flags, attributes          2 + 2 bytes (JOURNAL_KEEP_*)
//   56 option z, option l         2 + 2 bytes (the cleaning's options)
//   60 room                       4 bytes (bytes of the file a slot can hold)
//   64 name length n              2 bytes; 66 the file's canonical name, n bytes
//   256 slot 0, then slot 1: room + 64 bytes each
// A slot: room bytes for the saved bytes of the file, which end where the
// record (below) begins, at room.
//   0  "ZJRECORD"                 8 bytes
//   8  number                     8 bytes (1, 2, ...; slot = number % 2)
//   16 kind, empty-line run       2 + 2 bytes (RECORD_CHUNK or RECORD_CUT)
//   20 zero                       4 bytes
//   24 output place, input place  4 + 4 bytes (RECORD_CUT: the text's end)
//   32 saved bytes                4 bytes (of the file from the input place)
//   36 number again               8 bytes
// The saved bytes go first, the record after them (in the same write where
// they fit a page: the host writes a call's bytes in order; with sync=on
// flushed before the record is written, since a power loss keeps any part
// of what was not flushed); a record is taken only when its number is whole
// at both its ends, and then its saved bytes are all there.
// Numbers are little-endian.
#include "engine/journal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "console/messages.h"
#include "console/sjis.h"
#include "driver/settings.h"
#include "engine/cleaned_text.h"
#include "engine/current_file.h"
#include "engine/line_clean.h"
#include "engine/progress.h"
#include "platform/machine.h"

#ifndef ZIVRA_JOURNAL_ON
#define ZIVRA_JOURNAL_ON 1
#endif

const bool journal_in_use = ZIVRA_JOURNAL_ON != 0;

bool journal_flushed() {
  return machine().sync_writes != 0;
}

namespace {

constexpr char HEAD_MARK[] = "ZIVRAJN2";
constexpr char RECORD_MARK[] = "ZJRECORD";
constexpr uint16_t MARK_SIZE = 8;
constexpr uint16_t FIXED_HEADER = 66;
constexpr uint16_t NAME_MAX_BYTES = 127;
constexpr uint32_t HEADER_SPACE = 256;  // the header and its name fit before slot 0
constexpr uint32_t PAGE = 4096;
constexpr uint32_t SMALL_JOURNAL = 16384;  // written in one call with its first record
constexpr uint16_t RECORD_SIZE = 44;
constexpr uint32_t RECORD_SPACE = 64;  // a slot's room for its record, after its saved bytes
constexpr uint16_t RECORD_CHUNK = 1;   // a chunk is written next from this place
constexpr uint16_t RECORD_CUT = 2;     // the whole text is written: only the cut is left
// Chunks a record covers at most: one, so that the journal stays small; where
// the journal and the file are flushed at every record, a flush per chunk
// would cost more than the rewrite, and a record covers up to 32.
uint32_t chunks_per_record() {
  return journal_flushed() ? 32 : 1;
}
// The most room a journal of either setting has: each finishes the other's.
constexpr uint32_t MOST_ROOM = 32 * 0xFFFFu;
// "~ZJ", 16 hexadecimal digits, ".ZVJ".
constexpr uint16_t JOURNAL_NAME_LENGTH = 23;
// The journal of a directory: one run at a time takes this name in a
// directory and uses the journal for file after file there, so that a run
// over many small files does not make and delete a file beside each of them.
// A run that finds the name taken makes the file's own journal (its name
// from the file's identity, make_journal_name).
constexpr char SHARED_JOURNAL_NAME[] = "~ZJ0000000000000000.ZVJ";

// The header as read back.
struct JournalHead {
  uint64_t device;
  uint64_t inode;
  uint32_t prefix;
  uint32_t original_size;
  FileStamp stamp;
  uint16_t flags;
  uint16_t attributes;
  uint16_t convert;  // option z was given
  uint16_t blank_limit;
  uint32_t room;
  uint16_t name_length;
};

// A record: where the rewrite stands.
struct JournalRecord {
  uint64_t number;
  uint16_t kind;
  uint16_t empty_run;  // before the lines from the input place
  uint32_t output;     // where the cleaned text from the input place goes
  uint32_t input;      // where those lines begin in the file
  uint32_t saved;      // bytes of the file from input saved in the slot
};

// The journal being written by this run: its room for saved bytes and the
// number of the next record.
uint32_t journal_room = 0;
uint64_t next_record = 1;
bool first_record_written = false;  // the record before chunk 1 came with the journal
bool journal_shared = false;        // it is the directory's journal, kept from file to file

// The directory's journal that this run holds between files: open, on disk
// under its name, with no whole record (it promises nothing), ready for the
// next file whose journal goes to the same directory.
struct HeldJournal {
  bool held;
  uint16_t handle;
  char path[PATH_BUFFER];
  FsIdentity identity;  // the file it is
};
HeldJournal held_journal{false, 0, {}, FsIdentity{}};

// True when path names the journal this run holds: its very name, or
// another name of the same file (the work directory may be the file's own
// directory, named another way).
bool is_held_journal(const char* path) {
  if (!held_journal.held) return false;
  if (std::strcmp(held_journal.path, path) == 0) return true;
  FsIdentity named;
  return fs_name_identity(path, &named) != FS_FAIL &&
         fs_same_identity(named, held_journal.identity);
}

// True when the held journal's name still leads to the file open on its
// handle: nobody deleted, renamed or replaced it since it was made.
bool held_journal_named() {
  FsIdentity by_name;
  FsIdentity by_handle;
  return fs_name_identity(held_journal.path, &by_name) != FS_FAIL && by_name.regular &&
         fs_identity(held_journal.handle, &by_handle) != FS_FAIL &&
         fs_same_identity(by_name, by_handle);
}

void put(uint8_t* at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t get(const uint8_t* at, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

// Where slot (0 or 1) of a journal with room begins, and the journal's size.
uint32_t slot_place(uint32_t room, uint32_t slot) {
  return HEADER_SPACE + slot * (room + RECORD_SPACE);
}

uint32_t slot_at(uint32_t room, uint64_t number) {
  return slot_place(room, static_cast<uint32_t>(number % 2));
}

uint32_t journal_size(uint32_t room) {
  return slot_place(room, 2);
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

// Writes count bytes at data to handle at its position: 0 done, 1 short
// (disk full), 2 failed. A count of 0 writes nothing: a DOS write of 0 bytes
// would cut the file at its position.
uint16_t put_bytes(uint16_t handle, const void* data, uint16_t count) {
  if (count == 0) return 0;
  uint16_t written = fs_write(handle, data, count);
  if (written == FS_FAIL) return 2;
  return written < count ? 1 : 0;
}

// The same at position of handle.
uint16_t put_bytes_at(uint16_t handle, uint32_t position, const void* data, uint16_t count) {
  if (count == 0) return 0;
  if (fs_seek_to(handle, position) == FS_FAIL) return 2;
  return put_bytes(handle, data, count);
}

// Where the journal is flushed (sync=on): the names of the directory of the
// journal at path (deleted just now) made durable, so that it does not come
// back after a power loss. A failure is let go: a journal that comes back
// holds no record, or the record that only the cut is left, which the next
// run finishes with nothing but the cut, the stamp and the attributes, all
// made already.
void flush_journal_directory(const char* path) {
  if (!journal_flushed()) return;
  char directory[PATH_BUFFER];
  text_copy(directory, path);
  cut_file_name(directory, nullptr);
  fs_flush_directory(directory);
}

// The end of a failure once the file has been touched: the journal is kept
// and named, the run ends.
[[noreturn]] void fail_kept() {
  journal_note();
  fatal_exit(FATAL_UNKNOWN);
}

// The RECORD_SIZE bytes of record at bytes.
void encode_record(const JournalRecord& record, uint8_t* bytes) {
  std::memcpy(bytes, RECORD_MARK, MARK_SIZE);
  put(bytes + 8, record.number, 8);
  put(bytes + 16, record.kind, 2);
  put(bytes + 18, record.empty_run, 2);
  put(bytes + 20, 0, 4);
  put(bytes + 24, record.output, 4);
  put(bytes + 28, record.input, 4);
  put(bytes + 32, record.saved, 4);
  put(bytes + 36, record.number, 8);
}

// The record (but its number) before the cleaned chunks from index on,
// whose cleaned text goes to output and whose lines begin at input: it
// covers as many chunks as the journal's room holds, at least one (the last
// in *last), and saves the file's bytes from input to the end of their
// cleaned text.
JournalRecord group_record(uint32_t index, uint32_t output, uint32_t input, uint32_t* last) {
  const uint32_t chunks = cleaned_chunk_count();
  const CleanedPlace first = cleaned_place(index);
  uint32_t length = first.length;
  *last = index;
  while (*last < chunks && length + cleaned_place(*last + 1).length <= journal_room) {
    length += cleaned_place(++*last).length;
  }
  const uint32_t reach = output + length;
  const uint32_t saved = reach > input ? reach - input : 0;
  return JournalRecord{0, RECORD_CHUNK, first.empty_run, output, input, saved};
}

// Copies count bytes from position from of handle source to position to of
// handle target in pieces through the cleaned area. 0 done, 1 short, 2 a
// read or write failed.
uint16_t copy_bytes(uint16_t source, uint32_t from, uint16_t target, uint32_t to, uint32_t count) {
  uint8_t* area = cleaned_area();
  for (uint32_t done = 0; done < count;) {
    const uint32_t left = count - done;
    const uint16_t piece =
        left < current_file.chunk_size ? static_cast<uint16_t>(left) : current_file.chunk_size;
    if (fs_read_at(source, area, piece, from + done) != piece) return 2;
    uint16_t result = put_bytes_at(target, to + done, area, piece);
    if (result != 0) return result;
    done += piece;
  }
  return 0;
}

// Writes a record into its slot of the journal open on current_file, its
// saved bytes just before it: from saved_bytes, in one write with the record
// where they fit a page; or, with saved_bytes null, copied from the input's
// handle at the record's input place. Where the journal is flushed (sync=on)
// the saved bytes are flushed before the record is written, and the record
// after it: a power loss may keep any part of a write that was not flushed,
// and a record kept without its saved bytes would put wrong bytes into the
// file. 0 done, 1 short, 2 failed.
uint16_t put_record(const JournalRecord& record, const uint8_t* saved_bytes) {
  static uint8_t joined[PAGE];
  const uint16_t handle = current_file.journal_handle;
  const uint32_t at = slot_at(journal_room, record.number) + journal_room;
  const uint32_t saved = record.saved;
  const bool together = saved_bytes && saved + RECORD_SIZE <= PAGE && !journal_flushed();
  uint16_t result = 0;
  if (!together && saved != 0) {
    result = saved_bytes
                 ? put_bytes_at(handle, at - saved, saved_bytes, static_cast<uint16_t>(saved))
                 : copy_bytes(current_file.input_handle, record.input, handle, at - saved, saved);
    if (result == 0 && journal_flushed() && fs_flush(handle) == FS_FAIL) result = 2;
  }
  if (result != 0) return result;
  uint8_t* bytes = together ? joined + saved : joined;
  if (together && saved != 0) std::memcpy(joined, saved_bytes, saved);
  encode_record(record, bytes);
  if (together) {
    result = put_bytes_at(handle, at - saved, joined, static_cast<uint16_t>(saved + RECORD_SIZE));
  } else {
    result = put_bytes_at(handle, at, bytes, RECORD_SIZE);
  }
  if (result == 0 && journal_flushed() && fs_flush(handle) == FS_FAIL) result = 2;
  return result;
}

// Writes the record of a group of chunks, its saved bytes read from the
// input (in the cleaned area, where they fit, before a chunk takes it).
uint16_t put_group_record(const JournalRecord& record) {
  uint8_t* area = cleaned_area();
  if (record.saved > current_file.chunk_size) return put_record(record, nullptr);
  const uint16_t saved = static_cast<uint16_t>(record.saved);
  if (saved != 0 && fs_read_at(current_file.input_handle, area, saved, record.input) != saved) {
    return 2;
  }
  return put_record(record, area);
}

// Reads the record of slot (0 or 1) of the journal on handle. True when it
// is whole and fits the header.
bool read_record(uint16_t handle, const JournalHead& head, uint32_t slot, JournalRecord* record) {
  uint8_t bytes[RECORD_SIZE];
  const uint32_t at = slot_place(head.room, slot) + head.room;
  if (fs_read_at(handle, bytes, RECORD_SIZE, at) != RECORD_SIZE) return false;
  if (std::memcmp(bytes, RECORD_MARK, MARK_SIZE) != 0) return false;
  record->number = get(bytes + 8, 8);
  record->kind = static_cast<uint16_t>(get(bytes + 16, 2));
  record->empty_run = static_cast<uint16_t>(get(bytes + 18, 2));
  record->output = static_cast<uint32_t>(get(bytes + 24, 4));
  record->input = static_cast<uint32_t>(get(bytes + 28, 4));
  record->saved = static_cast<uint32_t>(get(bytes + 32, 4));
  if (get(bytes + 36, 8) != record->number || record->number % 2 != slot) return false;
  if (record->kind != RECORD_CHUNK && record->kind != RECORD_CUT) return false;
  if (record->output < head.prefix || record->saved > head.room) return false;
  if (record->kind == RECORD_CUT) return record->output <= head.original_size;
  return record->output <= record->input &&
         uint64_t{record->input} + record->saved <= head.original_size;
}

// Reads the journal open on handle. 0 this file's, with a whole record (the
// later of the two in record); 1 cut short (header missing, or no whole
// record: the file was never touched); 2 not this file's or not a journal.
// A header of zeros is one that never reached the disk before a power loss
// (the journal's name and size did): the journal is flushed whole before
// the file is touched, so it is cut short too.
int examine(uint16_t handle, JournalHead* head, JournalRecord* record) {
  uint8_t fixed[FIXED_HEADER];
  uint16_t count = fs_read_at(handle, fixed, FIXED_HEADER, 0);
  if (count == FS_FAIL) return 2;
  if (std::all_of(fixed, fixed + count, [](uint8_t b) { return b == 0; })) return 1;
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
  head->original_size = static_cast<uint32_t>(get(fixed + 28, 4));
  head->stamp.seconds = static_cast<int64_t>(get(fixed + 32, 8));
  head->stamp.nanoseconds = static_cast<int64_t>(get(fixed + 40, 8));
  head->stamp.date = static_cast<uint16_t>(get(fixed + 48, 2));
  head->stamp.time = static_cast<uint16_t>(get(fixed + 50, 2));
  head->flags = static_cast<uint16_t>(get(fixed + 52, 2));
  head->attributes = static_cast<uint16_t>(get(fixed + 54, 2));
  head->convert = static_cast<uint16_t>(get(fixed + 56, 2));
  head->blank_limit = static_cast<uint16_t>(get(fixed + 58, 2));
  head->room = static_cast<uint32_t>(get(fixed + 60, 4));
  head->name_length = static_cast<uint16_t>(get(fixed + 64, 2));
  if (head->name_length > NAME_MAX_BYTES || head->room > MOST_ROOM) return 2;
  JournalRecord records[2];
  bool whole[2];
  for (uint32_t slot = 0; slot < 2; ++slot) {
    whole[slot] = read_record(handle, *head, slot, &records[slot]);
  }
  if (!whole[0] && !whole[1]) return 1;
  const bool later_is_1 = whole[1] && (!whole[0] || records[1].number > records[0].number);
  *record = records[later_is_1 ? 1 : 0];
  return 0;
}

// Cleans the file open on current_file.input_handle again from the place of
// record, with the options the journal records, and writes the cleaned text
// to out from the record's output place on; each chunk after a record of
// its own, then the record that only the cut is left. *end: where the text
// ends. 0 done, 1 the user aborted (the journal holds a whole record), 2 a
// read, write or flush failed.
uint16_t clean_again(uint16_t out, const JournalHead& head, const JournalRecord& from,
                     uint32_t* end) {
  const uint16_t flags = run_settings.flags;
  const uint16_t limit = run_settings.blank_limit;
  const ProgressState progress = progress_state;
  // The run's own options and display do not change what the dead run would
  // have written; nothing of it is shown on the screen.
  run_settings.flags = static_cast<uint16_t>((flags & ~(CONVERT_FULLWIDTH | SHOW_BAR)) |
                                             (head.convert ? CONVERT_FULLWIDTH : 0));
  run_settings.blank_limit = head.blank_limit;
  progress_state.display_mode = 0;
  empty_run = from.empty_run;
  next_record = from.number + 1;
  uint32_t output = from.output;
  uint32_t input = from.input;
  uint8_t* area = cleaned_area();
  uint8_t* chunk = area + CHUNK_START;
  const uint16_t most = head.room < current_file.chunk_size ? static_cast<uint16_t>(head.room)
                                                            : current_file.chunk_size;
  uint16_t result = fs_seek_to(out, output) == FS_FAIL ? 2 : 0;
  while (result == 0) {
    const uint32_t left = head.original_size - input;
    if (left == 0) break;
    const uint16_t want = left < most ? static_cast<uint16_t>(left) : most;
    uint16_t count = fs_read_at(current_file.input_handle, chunk, want, input);
    if (count == FS_FAIL || count == 0) {
      result = 2;
      break;
    }
    chunk[count] = 0;
    // The chunk's cleaned text goes no further than its bytes read: what it
    // overwrites from the input place on is within them.
    const uint32_t reach = output + count;
    JournalRecord record{next_record++, RECORD_CHUNK, empty_run,
                         output,        input,        reach > input ? reach - input : 0};
    result = put_record(record, chunk);
    if (result != 0) break;
    ChunkResult cleaned = clean_chunk(area, count, input + count == head.original_size);
    if (cleaned.status == CHUNK_ABORTED) {
      result = 1;
      break;
    }
    if (cleaned.status != CHUNK_CLEANED) {
      result = 2;
      break;
    }
    result = put_bytes(out, area, cleaned.cleaned);
    if (result == 0 && journal_flushed() && fs_flush(out) == FS_FAIL) result = 2;
    output += cleaned.cleaned;
    input += static_cast<uint32_t>(count - cleaned.carry);
  }
  if (result == 0) {
    result = put_record(JournalRecord{next_record++, RECORD_CUT, 0, output, input, 0}, nullptr);
  }
  run_settings.flags = flags;
  run_settings.blank_limit = limit;
  progress_state = progress;
  *end = output;
  return result == 1 ? 1 : (result != 0 ? 2 : 0);
}

// Finishes the rewrite of the file in hand from the journal open on
// current_file.journal_handle (JOURNAL_OPEN) and its later record.
// attributes: the file's now. -2 finished, -3 the user aborted; a per-file
// error code when the file cannot be used for it.
int16_t finish(const JournalHead& head, const JournalRecord& record, uint8_t attributes) {
  // Cleaning again needs the file's bytes from the record's place on as they
  // were read: the file must still have its size; a cut needs the text.
  const uint64_t size = current_file.read_identity.size;
  if (record.kind == RECORD_CUT ? size < record.output : size != head.original_size) {
    return FILE_ERROR_FILE_CHANGED;
  }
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
  journal_room = head.room;
  uint32_t end = record.output;
  if (record.kind == RECORD_CHUNK) {
    // The saved bytes go back first: the file then holds, from the input
    // place on, the bytes that the chunk's lines were cleaned from.
    const uint32_t slot_end = slot_at(head.room, record.number) + head.room;
    if (copy_bytes(current_file.journal_handle, slot_end - record.saved, out, record.input,
                   record.saved) != 0) {
      fail_kept();
    }
    uint16_t result = clean_again(out, head, record, &end);
    if (result == 1) {
      // Stopped by the user: the journal stays for the next run.
      if (cleared) fs_set_handle_attr(out, attributes);
      return -3;
    }
    if (result != 0) fail_kept();
  }
  if (fs_seek_to(out, end) == FS_FAIL || fs_truncate(out) == FS_FAIL) fail_kept();
  if (fs_size(out) != end) fail_kept();
  if ((head.flags & JOURNAL_KEEP_TIME) && fs_set_time(out, &head.stamp) == FS_FAIL) fail_kept();
  if (head.flags & JOURNAL_KEEP_ATTRIBUTES) {
    if (fs_set_handle_attr(out, head.attributes) == FS_FAIL) fail_kept();
  } else if (cleared && fs_set_handle_attr(out, attributes) == FS_FAIL) {
    fail_kept();
  }
  // The file whole on the disk, its attributes and time stamp too, before
  // the journal goes.
  if (journal_flushed() && fs_flush_all(out) == FS_FAIL) fail_kept();
  run_state &= static_cast<uint16_t>(~OUTPUT_OPEN);
  if (fs_close_checked(out) == FS_FAIL) fail_kept();
  fs_close(current_file.journal_handle);
  run_state &= static_cast<uint16_t>(~JOURNAL_OPEN);
  fs_delete(current_file.journal_name);
  flush_journal_directory(current_file.journal_name);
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
  char own_name[JOURNAL_NAME_LENGTH + 1];
  make_journal_name(current_file.read_identity, own_name);
  const char* names[2] = {own_name, SHARED_JOURNAL_NAME};
  char directory[PATH_BUFFER];
  for (int place = 0; place < 2; ++place) {
    if (place == 0) {
      beside_directory(directory);
    } else {
      work_directory(directory);
    }
    for (int which = 0; which < 2; ++which) {
      char path[PATH_BUFFER];
      if (!journal_path(directory, names[which], path)) continue;
      // The directory's journal that this run holds promises nothing.
      if (which == 1 && is_held_journal(path)) continue;
      // Only a journal this user made for itself counts: another user's file
      // of that name, or a link, is never taken for one.
      uint16_t handle = fs_open_own(path);
      if (handle == FS_FAIL) continue;
      current_file.journal_handle = handle;
      run_state |= JOURNAL_OPEN;
      text_copy(current_file.journal_name, path);
      JournalHead head{};
      JournalRecord record{};
      int found = examine(handle, &head, &record);
      if (found == 0) {
        int16_t result = finish(head, record, attributes);
        if (result >= 0) {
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
  }
  return -1;
}

void journal_release_held() {
  if (!held_journal.held) return;
  held_journal.held = false;
  // A name that leads elsewhere now is another's: only the journal goes.
  const bool named = held_journal_named();
  fs_close(held_journal.handle);
  if (named) {
    fs_delete(held_journal.path);
    flush_journal_directory(held_journal.path);
  }
}

namespace {

// Writes the header and the two empty slots to handle: the journal takes
// all its room on the disk before the file is touched. 0 done, 1 short (the
// disk is full), 2 a write or flush failed.
uint16_t write_journal(uint16_t handle, uint32_t prefix, uint32_t original_size, uint16_t flags,
                       const FileStamp& stamp, uint16_t attributes) {
  const uint16_t name_length = text_length(current_file.path);
  uint8_t head[FIXED_HEADER + NAME_MAX_BYTES + 1];
  std::memcpy(head, HEAD_MARK, MARK_SIZE);
  put(head + 8, current_file.read_identity.device, 8);
  put(head + 16, current_file.read_identity.inode, 8);
  put(head + 24, prefix, 4);
  put(head + 28, original_size, 4);
  put(head + 32, static_cast<uint64_t>(stamp.seconds), 8);
  put(head + 40, static_cast<uint64_t>(stamp.nanoseconds), 8);
  put(head + 48, stamp.date, 2);
  put(head + 50, stamp.time, 2);
  put(head + 52, flags, 2);
  put(head + 54, attributes, 2);
  put(head + 56, (run_settings.flags & CONVERT_FULLWIDTH) ? 1 : 0, 2);
  put(head + 58, run_settings.blank_limit, 2);
  put(head + 60, journal_room, 4);
  put(head + 64, name_length, 2);
  std::memcpy(head + FIXED_HEADER, current_file.path, name_length);
  const uint16_t head_length = static_cast<uint16_t>(FIXED_HEADER + name_length);
  // The rest, the empty slots, as zeros. A small journal is written in one
  // call, with the record before the first chunk (and its saved bytes) in
  // place; a large one from the cleaned area in pieces, and so is a small
  // one where the journal is flushed: its first record then goes alone once
  // the journal is on the disk (put_record), since a power loss may keep
  // any part of one write.
  static uint8_t small[SMALL_JOURNAL];
  const uint32_t whole = journal_size(journal_room);
  if (whole <= SMALL_JOURNAL && cleaned_chunk_count() != 0 && !journal_flushed()) {
    std::memset(small, 0, whole);
    std::memcpy(small, head, head_length);
    uint32_t last = 0;
    JournalRecord first = group_record(1, prefix, prefix, &last);
    first.number = next_record++;
    const uint32_t at = slot_at(journal_room, first.number) + journal_room;
    const uint16_t saved = static_cast<uint16_t>(first.saved);
    if (saved != 0 &&
        fs_read_at(current_file.input_handle, small + at - saved, saved, prefix) != saved) {
      return 2;
    }
    encode_record(first, small + at);
    uint16_t result = put_bytes(handle, small, static_cast<uint16_t>(whole));
    first_record_written = result == 0;
    return result;
  }
  uint16_t result = put_bytes(handle, head, head_length);
  const uint16_t piece = current_file.chunk_size;
  std::memset(cleaned_area(), 0, piece);
  for (uint32_t done = head_length; done < whole && result == 0;) {
    const uint32_t left = whole - done;
    const uint16_t count = left < piece ? static_cast<uint16_t>(left) : piece;
    result = put_bytes(handle, cleaned_area(), count);
    done += count;
  }
  if (result != 0) return result;
  if (journal_flushed() && fs_flush(handle) == FS_FAIL) return 2;
  return 0;
}

// Takes the directory's journal that this run holds for the file in hand,
// when its name still leads to it (nobody deleted, renamed or replaced it
// since): its handle. Otherwise it is let go (closed, and what its name
// leads to now left alone) and FS_FAIL.
uint16_t take_held_journal() {
  held_journal.held = false;
  if (held_journal_named()) return held_journal.handle;
  fs_close(held_journal.handle);
  return FS_FAIL;
}

// Makes the journal on handle promise nothing: the records of both slots of
// the rewrite just finished (journal_room) written over with zeros, the one
// before the last record first, so that a run that dies in between leaves
// the last record (only the cut, already made) and never the one before it.
// Where the journal is flushed, each is flushed before the next: a power
// loss may keep the second write without the first. 0 done, otherwise as
// put_bytes.
uint16_t clear_records(uint16_t handle) {
  static const uint8_t zeros[RECORD_SIZE] = {};
  const uint64_t last = next_record - 1;
  for (int i = 0; i < 2; ++i) {
    const uint64_t number = i == 0 ? last + 1 : last;
    uint16_t result =
        put_bytes_at(handle, slot_at(journal_room, number) + journal_room, zeros, RECORD_SIZE);
    if (result != 0) return result;
    if (journal_flushed() && fs_flush(handle) == FS_FAIL) return 2;
  }
  return 0;
}

}  // namespace

int16_t journal_create(uint32_t prefix, uint32_t original_size, uint16_t flags,
                       const FileStamp& stamp, uint16_t attributes) {
  // A record's saved bytes are at most the cleaned text written after it:
  // no more than its chunks, nor than the text after the kept start.
  const uint32_t after = original_size - prefix;
  const uint32_t most = uint32_t{current_file.chunk_size} * chunks_per_record();
  journal_room = after < most ? after : most;
  next_record = 1;
  first_record_written = false;
  char own_name[JOURNAL_NAME_LENGTH + 1];
  make_journal_name(current_file.read_identity, own_name);
  char directory[PATH_BUFFER];
  int16_t refused = FILE_ERROR_OPEN_TEMP;
  // Beside the file, on its file system; where that directory takes no new
  // file, or not the whole journal, in the work directory. In each, the
  // directory's journal (the one this run holds, else made anew), else the
  // file's own. A name that is taken is never replaced.
  for (int place = 0; place < 2; ++place) {
    if (place == 0) {
      beside_directory(directory);
    } else {
      work_directory(directory);
    }
    char shared[PATH_BUFFER];
    uint16_t handle = FS_FAIL;
    bool reused = false;
    bool made_shared = false;
    if (journal_path(directory, SHARED_JOURNAL_NAME, shared)) {
      if (held_journal.held && std::strcmp(held_journal.path, shared) == 0) {
        handle = take_held_journal();
        reused = handle != FS_FAIL;
      }
      if (handle == FS_FAIL) {
        handle = fs_create_private_new(shared);
        made_shared = handle != FS_FAIL && handle != FS_EXISTS;
      }
    }
    journal_shared = reused || made_shared;
    if (journal_shared) {
      text_copy(current_file.journal_name, shared);
    } else {
      if (!journal_path(directory, own_name, current_file.journal_name)) continue;
      handle = fs_create_private_new(current_file.journal_name);
      if (handle == FS_FAIL || handle == FS_EXISTS) continue;
    }
    // One directory's journal is held at a time: the one of another
    // directory goes once this one is made.
    if (made_shared) journal_release_held();
    current_file.journal_handle = handle;
    run_state |= JOURNAL_OPEN | JOURNAL_EXISTS;
    uint16_t result = reused && fs_seek_to(handle, 0) == FS_FAIL
                          ? 2
                          : write_journal(handle, prefix, original_size, flags, stamp, attributes);
    // A journal made anew is there after a power loss only once its
    // directory is flushed: before the file is touched.
    if (result == 0 && !reused && journal_flushed() && fs_flush_directory(directory) == FS_FAIL) {
      result = 2;
    }
    if (result == 2) fatal_exit(FATAL_UNKNOWN);
    if (result == 0) return -1;
    // Not written whole: given up here, tried in the next place.
    fs_close(handle);
    run_state &= static_cast<uint16_t>(~JOURNAL_OPEN);
    fs_delete(current_file.journal_name);
    run_state &= static_cast<uint16_t>(~JOURNAL_EXISTS);
    refused = FILE_ERROR_DISK_FULL_TEMP;
  }
  return refused;
}

void journal_keep() {
  run_state &= static_cast<uint16_t>(~JOURNAL_EXISTS);
}

uint16_t journal_rewrite() {
  const uint16_t out = current_file.output_handle;
  uint32_t output = current_file.unchanged_prefix;
  uint32_t input = output;
  const uint32_t chunks = cleaned_chunk_count();
  for (uint32_t index = 1; index <= chunks;) {
    uint32_t last = index;
    uint16_t result = 0;
    JournalRecord record = group_record(index, output, input, &last);
    // The record before the first chunk may have come with the journal.
    if (index != 1 || !first_record_written) {
      record.number = next_record++;
      result = put_group_record(record);
    }
    if (result != 0) return result;
    for (; index <= last; ++index) {
      const CleanedPlace place = cleaned_place(index);
      const uint8_t* bytes = cleaned_chunk_bytes(index);
      if (!bytes) return 2;
      result = put_bytes(out, bytes, place.length);
      if (result != 0) return result;
      output += place.length;
      input += place.consumed;
    }
    if (journal_flushed() && fs_flush(out) == FS_FAIL) return 2;
  }
  return put_record(JournalRecord{next_record++, RECORD_CUT, 0, output, input, 0}, nullptr);
}

void journal_delete() {
  if ((run_state & JOURNAL_OPEN) && journal_shared && !held_journal.held &&
      clear_records(current_file.journal_handle) == 0 &&
      fs_identity(current_file.journal_handle, &held_journal.identity) != FS_FAIL) {
    // The directory's journal stays for the next file, its records gone.
    held_journal.held = true;
    held_journal.handle = current_file.journal_handle;
    text_copy(held_journal.path, current_file.journal_name);
    run_state &= static_cast<uint16_t>(~(JOURNAL_OPEN | JOURNAL_EXISTS));
    return;
  }
  if (run_state & JOURNAL_OPEN) fs_close(current_file.journal_handle);
  run_state &= static_cast<uint16_t>(~(JOURNAL_OPEN | JOURNAL_EXISTS));
  fs_delete(current_file.journal_name);
  flush_journal_directory(current_file.journal_name);
}

void journal_note() {
  char shown[128];
  if (fs_true_name(shown, current_file.journal_name) == FS_FAIL) {
    text_copy(shown, current_file.journal_name);
  }
  set_fatal_note(NOTE_JOURNAL_KEPT, current_file.path, shown);
}
