// The journal's writer: the journal made before a rewrite in place touches
// the file, the records written while it is written over, and the journal's
// end once the file holds its whole cleaned text.
//
// Why a rewrite can start again from a record: cleaning only takes bytes
// out, so the cleaned text of a line never lies after the line itself:
// written forwards over the file, each chunk lands on bytes that were read
// already. A rewrite can therefore start again from the place of any chunk
// (where its cleaned text goes, where its lines begin in the file, the run
// of empty lines before them) by cleaning the file again from there, as
// long as the bytes from there on are as they were read. A chunk's write
// overwrites some of those bytes only when its cleaned text reaches past the
// start of its lines; they go into the journal first, with the record.
//
// Why two checksums: a record is applied only to the state the dead run
// left. The written checksum covers all the cleaned text from the kept
// start to the record's output place, which the file must hold (a short
// window would match a restored original, whose first lines are often clean
// already); the input checksum covers the bytes the record's chunks were
// cleaned from, which the file must hold once the record's saved bytes are
// put back (compared raw, every crash whose write overlapped them would be
// refused).
//
// Why no copy of the cleaned text in the journal: an earlier journal held
// the whole cleaned text after the kept start, written before the file was
// touched; that was one more copy of the text into the page cache and one
// more unlink of it, and the run took 1.5 times as long as without a
// journal. Saving only the bytes a chunk overwrites and a new start still
// needs keeps the journal at two slots (about 128 KB for a big file, a few
// hundred bytes for a small one), written over in place; the run takes the
// same time with it as without it.
//
// Why one chunk a record: the journal stays small (two slots of one chunk),
// and a record costs one small write. Where the journal and the file are
// flushed at every record, a flush per chunk would cost more than the
// rewrite (6,400 flushes, 3.2-3.9 s for 200 MB), and a record covers up to
// 32 chunks (the flushed run then takes about 2.2 times the unflushed one).
//
// Why one journal per directory: a new journal beside every file, made and
// deleted around its rewrite, cost more than everything else a small file
// took in a directory of 100,000 entries (made, written and deleted per
// file 47-48 microseconds, one journal written over 2.3-3.0). So the first
// file of a directory makes its journal, every file after it takes the same
// one (its header and first record written over in one call, its records
// cleared after the cut), and the run deletes it at its end.
//
// Why a small journal goes in one write with its first record: a changed
// small file costs a fixed, small number of calls (the test of the many
// files holds it), and a kill can never leave its header without the
// record that follows it.
#include "engine/journal.h"

#include <cstring>

#include "console/messages.h"
#include "console/sjis.h"
#include "engine/chunk_loop.h"
#include "engine/clean/line_clean.h"
#include "engine/cleaned_text.h"
#include "engine/crc32c.h"
#include "engine/journal_records.h"
#include "platform/machine.h"
#include "records/current_file.h"
#include "records/run_settings.h"

#ifndef ZIVRA_JOURNAL_ON
#define ZIVRA_JOURNAL_ON 1
#endif

const bool journal_in_use = ZIVRA_JOURNAL_ON != 0;

bool journal_flushed() {
  return machine().sync_writes != 0;
}

JournalHandle journal_in_hand{};
uint32_t journal_room = 0;
uint64_t next_record = 1;

namespace {

constexpr uint32_t PAGE = 4096;
constexpr uint32_t SMALL_JOURNAL = 16384;  // written in one call with its first record
// Chunks a record covers at most (see "Why one chunk a record").
uint32_t chunks_per_record() {
  return journal_flushed() ? 32 : 1;
}
constexpr uint16_t PIECE_MOST = 0xFFF0;  // bytes of one host write
constexpr uint16_t COPY_PIECE = 0xFFF0;  // bytes of one read of journal_copy_bytes

bool first_record_written = false;  // the record before chunk 1 came with the journal
uint32_t written_crc = 0;           // of the cleaned text written so far from the kept start

// One write of count bytes at position (NO_POSITION: the handle's own).
WriteResult put_piece(uint16_t handle, uint32_t position, const void* data, uint16_t count) {
  const uint16_t written = position == NO_POSITION ? fs_write(handle, data, count)
                                                   : fs_write_at(handle, data, count, position);
  if (written == FS_FAIL) return WriteResult::FAILED;
  return written < count ? WriteResult::SHORT : WriteResult::DONE;
}

// The record (but its number and written checksum) before the cleaned
// chunks from index on, whose cleaned text goes to output and whose lines
// begin at input: it covers as many chunks as the journal's room holds, at
// least one (the last in *last), saves the file's bytes from input to the
// end of their cleaned text and sums the bytes their lines were cleaned from.
JournalRecord group_record(uint32_t index, uint32_t output, uint32_t input, uint32_t* last) {
  const uint32_t chunks = cleaned_chunk_count();
  const CleanedPlace first = cleaned_place(index);
  uint32_t length = first.length;
  uint32_t span = first.consumed;
  uint32_t input_crc = first.input_crc;
  *last = index;
  while (*last < chunks && length + cleaned_place(*last + 1).length <= journal_room) {
    const CleanedPlace next = cleaned_place(++*last);
    length += next.length;
    span += next.consumed;
    input_crc = crc32c_combine(input_crc, next.input_crc, next.consumed);
  }
  const uint32_t reach = output + length;
  const uint32_t saved = reach > input ? reach - input : 0;
  return JournalRecord{0, RecordKind::CHUNK, first.empty_run, output, input, saved, span,
                       0, input_crc};
}

// The header of the journal about to be written.
JournalHead make_head(uint32_t prefix, uint32_t original_size, uint16_t flags,
                      const FileStamp& stamp, uint16_t attributes) {
  const FsIdentity& file = current_file.read_identity;
  JournalHead head{};
  head.device = file.device;
  head.inode = file.inode;
  head.birth_seconds = file.birth_seconds;
  head.birth_nanos = file.birth_nanos;
  head.prefix = prefix;
  head.original_size = original_size;
  head.stamp = stamp;
  head.flags = flags;
  head.attributes = attributes;
  head.convert = (run_settings.flags & CONVERT_FULLWIDTH) ? 1 : 0;
  head.blank_limit = run_settings.blank_limit;
  // The encoding the text is cleaned as: the finishing pass cleans in it
  // again, never deciding anew from a half-written file.
  head.encoding = current_file.encoding;
  head.room = journal_room;
  const uint16_t length = text_length(current_file.path);
  head.name_length = length > JOURNAL_NAME_MAX ? JOURNAL_NAME_MAX : length;
  std::memcpy(head.name, current_file.path, head.name_length);
  return head;
}

// Writes the header and the two empty slots to the journal in hand: the
// journal takes all its room on the disk before the file is touched. A
// small journal is written in one call, with the record before the first
// chunk (and its saved bytes) in place; a large one from the cleaned area
// in pieces, the header first.
WriteResult write_journal(const JournalHead& head) {
  const uint16_t handle = journal_in_hand.handle;
  uint8_t header[JOURNAL_HEADER_SPACE];
  journal_encode_head(head, header);
  static uint8_t small[SMALL_JOURNAL];
  const uint32_t whole = journal_size(journal_room);
  WriteResult result = WriteResult::DONE;
  // Where the journal is flushed, a small one is written as a large one:
  // its first record then goes alone once the journal is on the disk
  // (journal_put_record), since a power loss may keep any part of a write.
  if (whole <= SMALL_JOURNAL && cleaned_chunk_count() != 0 && !journal_flushed()) {
    std::memset(small, 0, whole);
    std::memcpy(small, header, JOURNAL_HEADER_SPACE);
    uint32_t last = 0;
    JournalRecord first = group_record(1, head.prefix, head.prefix, &last);
    first.number = next_record++;
    first.written_crc = 0;
    const uint32_t at = journal_record_place(journal_room, first.number);
    const uint16_t saved = static_cast<uint16_t>(first.saved);
    // The bytes of a file that one chunk holds are in hand.
    const uint8_t* held = held_whole_text();
    if (held && saved != 0) {
      std::memcpy(small + at - saved, held + head.prefix, saved);
    } else if (saved != 0 && fs_read_at(current_file.input_handle, small + at - saved, saved,
                                        head.prefix) != saved) {
      return WriteResult::FAILED;
    }
    journal_encode_record(first, crc32c_extend(0, small + at - saved, saved), small + at);
    result = journal_put_bytes(handle, 0, small, whole);
    first_record_written = result == WriteResult::DONE;
  } else {
    result = journal_put_bytes(handle, 0, header, JOURNAL_HEADER_SPACE);
    const uint16_t piece = current_file.chunk_size;
    std::memset(cleaned_area(), 0, piece);
    for (uint32_t done = JOURNAL_HEADER_SPACE; done < whole && result == WriteResult::DONE;) {
      const uint32_t left = whole - done;
      const uint32_t count = left < piece ? left : piece;
      result = journal_put_bytes(handle, done, cleaned_area(), count);
      done += count;
    }
  }
  if (result == WriteResult::DONE && journal_flushed() && fs_flush(handle) == FS_FAIL) {
    result = WriteResult::FAILED;
  }
  return result;
}

// Makes the journal in hand promise nothing: the records of both slots of
// the rewrite just finished written over with zeros, the one before the last
// record first (a run that dies in between leaves the last record, only the
// cut, already made), then the header's file set to none; a small journal
// all in one write. Where the journal
// is flushed, each write is flushed before the next: a power loss may keep
// a later write without an earlier one.
WriteResult clear_journal() {
  static const uint8_t zeros[JOURNAL_RECORD_SIZE] = {};
  const uint16_t handle = journal_in_hand.handle;
  const uint64_t last = next_record - 1;
  JournalHead none{};
  // A journal within one page that is not flushed is cleared in one write
  // (its header and both slots): a kill cannot leave part of a write that
  // stays within a page.
  const uint32_t whole = journal_size(journal_room);
  if (whole <= PAGE && !journal_flushed()) {
    static uint8_t blank[PAGE];
    std::memset(blank, 0, whole);
    journal_encode_head(none, blank);
    return journal_put_bytes(handle, 0, blank, whole);
  }
  uint8_t header[JOURNAL_HEADER_SPACE];
  journal_encode_head(none, header);
  for (int i = 0; i < 3; ++i) {
    const uint64_t number = i == 0 ? last + 1 : last;
    const WriteResult result =
        i < 2 ? journal_put_bytes(handle, journal_record_place(journal_room, number), zeros,
                                  JOURNAL_RECORD_SIZE)
              : journal_put_bytes(handle, 0, header, JOURNAL_HEADER_SPACE);
    if (result != WriteResult::DONE) return result;
    if (journal_flushed() && fs_flush(handle) == FS_FAIL) return WriteResult::FAILED;
  }
  return WriteResult::DONE;
}

}  // namespace

WriteResult journal_put_bytes(uint16_t handle, uint32_t position, const void* data,
                              uint32_t count) {
  if (count == 0) return WriteResult::DONE;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  for (uint32_t done = 0; done < count;) {
    const uint32_t left = count - done;
    const uint16_t piece = static_cast<uint16_t>(left < PIECE_MOST ? left : PIECE_MOST);
    const WriteResult result = put_piece(
        handle, position == NO_POSITION ? NO_POSITION : position + done, bytes + done, piece);
    if (result != WriteResult::DONE) return result;
    done += piece;
  }
  return WriteResult::DONE;
}

WriteResult journal_copy_bytes(uint16_t source, uint32_t from, uint16_t target, uint32_t to,
                               uint32_t count, uint32_t* crc) {
  // A buffer of its own: the rewrite copies while a chunk is in the work
  // buffer.
  static uint8_t area[COPY_PIECE];
  for (uint32_t done = 0; done < count;) {
    const uint32_t left = count - done;
    const uint16_t piece = static_cast<uint16_t>(left < COPY_PIECE ? left : COPY_PIECE);
    if (fs_read_at(source, area, piece, from + done) != piece) return WriteResult::FAILED;
    if (crc) *crc = crc32c_extend(*crc, area, piece);
    if (to != NO_POSITION) {
      const WriteResult result = journal_put_bytes(target, to + done, area, piece);
      if (result != WriteResult::DONE) return result;
    }
    done += piece;
  }
  return WriteResult::DONE;
}

WriteResult journal_put_record(const JournalRecord& record, const uint8_t* saved_bytes) {
  static uint8_t joined[PAGE];
  const uint16_t handle = journal_in_hand.handle;
  const uint32_t at = journal_record_place(journal_room, record.number);
  const uint32_t saved = record.saved;
  // Where the journal is flushed, the saved bytes are flushed before the
  // record is written: a power loss may keep any part of a write that was
  // not flushed (the record's checksum would refuse it, and with it the
  // rewrite's new start).
  const bool together = saved_bytes && saved + JOURNAL_RECORD_SIZE <= PAGE && !journal_flushed();
  uint32_t saved_crc = 0;
  WriteResult result = WriteResult::DONE;
  if (saved_bytes) {
    saved_crc = crc32c_extend(0, saved_bytes, saved);
    if (!together) result = journal_put_bytes(handle, at - saved, saved_bytes, saved);
  } else if (saved != 0) {
    result = journal_copy_bytes(current_file.input_handle, record.input, handle, at - saved, saved,
                                &saved_crc);
  }
  if (result == WriteResult::DONE && !together && saved != 0 && journal_flushed() &&
      fs_flush(handle) == FS_FAIL) {
    result = WriteResult::FAILED;
  }
  if (result != WriteResult::DONE) return result;
  uint8_t* bytes = together ? joined + saved : joined;
  if (together && saved != 0) std::memcpy(joined, saved_bytes, saved);
  journal_encode_record(record, saved_crc, bytes);
  if (together) {
    result = journal_put_bytes(handle, at - saved, joined, saved + JOURNAL_RECORD_SIZE);
  } else {
    result = journal_put_bytes(handle, at, bytes, JOURNAL_RECORD_SIZE);
  }
  if (result == WriteResult::DONE && journal_flushed() && fs_flush(handle) == FS_FAIL) {
    result = WriteResult::FAILED;
  }
  return result;
}

void journal_record_open(const JournalHandle& journal) {
  journal_in_hand = journal;
  current_file.journal_handle = journal.handle;
  text_copy(current_file.journal_name, journal.path);
}

void journal_fail_kept() {
  journal_note();
  fatal_exit(Fatal::UNKNOWN);
}

std::optional<FileError> journal_create(uint32_t prefix, uint32_t original_size, uint16_t flags,
                                        const FileStamp& stamp, uint16_t attributes) {
  // A record's saved bytes are at most the cleaned text written after it:
  // no more than its chunks, nor than the text after the kept start.
  const uint32_t after = original_size - prefix;
  const uint32_t most = uint32_t{current_file.chunk_size} * chunks_per_record();
  journal_room = after < most ? after : most;
  FileError refused = FileError::JOURNAL_OPEN;
  // Beside the file, on its file system; where that directory takes no new
  // file, or not the whole journal, in the user's own place.
  for (uint16_t skip = 0; skip < 2;) {
    JournalHandle made{};
    if (!journal_make(skip, &made)) return refused;
    next_record = 1;
    first_record_written = false;
    written_crc = 0;
    journal_record_open(made);
    run_state |= JOURNAL_OPEN | JOURNAL_EXISTS;
    WriteResult written = write_journal(make_head(prefix, original_size, flags, stamp, attributes));
    // A journal made anew is there after a power loss only once its
    // directory is flushed: before the file is touched.
    if (written == WriteResult::DONE && made.fresh && journal_flushed() &&
        flush_directory_of(made.path) == FS_FAIL) {
      written = WriteResult::FAILED;
    }
    if (written == WriteResult::FAILED) fatal_exit(Fatal::UNKNOWN);
    if (written == WriteResult::DONE) {
      // Found from anywhere: another name of the file, or a journal that
      // does not lie beside it, has its entry in the user's own place.
      if (journal_index_add(made)) return std::nullopt;
    }
    // Not written whole (or no entry could be made): given up here, tried
    // in the next place.
    run_state &= static_cast<uint16_t>(~(JOURNAL_OPEN | JOURNAL_EXISTS));
    journal_index_remove();
    journal_unmake(made);
    refused = written == WriteResult::SHORT ? FileError::JOURNAL_FULL : FileError::JOURNAL_OPEN;
    skip = made.in_user_place ? 2 : 1;
  }
  return refused;
}

void journal_keep() {
  run_state &= static_cast<uint16_t>(~JOURNAL_EXISTS);
}

namespace {

// The rewrite's pass over the file: the chunks of the cleaning pass that
// measured the text made again, in the same order, each written where its
// cleaned text goes, each group after its record.
struct RewriteSink {
  uint16_t out;          // the file, open for writing at the end of the kept start
  uint32_t index;        // the place of the next chunk (1 to cleaned_chunk_count())
  uint32_t last;         // the last chunk of the group in hand; 0 before the first
  uint32_t output;       // where the next cleaned text goes
  uint32_t input;        // where the next chunk's lines begin
  bool failed;           // a write failed (else a chunk was not the one measured)
  bool measures;         // no places were kept: each chunk's record is made as it is cleaned
  uint32_t ahead_crc;    // (measures) the checksum of the changed chunk's lines, as read
  uint16_t ahead_kept;   // (measures) bytes of its start kept in ahead_bytes
  uint16_t ahead_count;  // (measures) its bytes as read
};

// The start of a changed chunk as read, where its cleaned text may reach:
// the cleaning leaves the chunk's own bytes undefined, and its record saves
// them.
uint8_t ahead_bytes[0x10000];

// The record before the group that begins with the chunk in hand (as read:
// at bytes, count of them), when it begins one: its saved bytes taken from
// the chunk where they lie within it, else read from the file, which still
// holds them (the cleaned text written so far ends at or before them).
bool record_before(RewriteSink& sink, const uint8_t* bytes, uint32_t count) {
  if (sink.index <= sink.last) return true;
  if (sink.index > cleaned_chunk_count()) return false;
  JournalRecord record = group_record(sink.index, sink.output, sink.input, &sink.last);
  record.written_crc = written_crc;
  // The record before the first chunk may have come with the journal.
  if (sink.index == 1 && first_record_written) return true;
  record.number = next_record++;
  const WriteResult result = journal_put_record(record, record.saved <= count ? bytes : nullptr);
  sink.failed = result != WriteResult::DONE;
  return !sink.failed;
}

bool chunk_sink_before(RewriteSink& sink, const ChunkAhead& ahead) {
  if (!sink.measures) return record_before(sink, ahead.bytes, ahead.count);
  // Its cleaned text is at most as long as the chunk: only the bytes from
  // where the chunk begins up to where that length would reach can be
  // overwritten, and only they are kept for the record.
  const uint32_t reach = sink.output + ahead.count;
  sink.ahead_kept = static_cast<uint16_t>(reach > sink.input ? reach - sink.input : 0);
  sink.ahead_count = ahead.count;
  std::memcpy(ahead_bytes, ahead.bytes, sink.ahead_kept);
  sink.ahead_crc = crc32c_extend(0, ahead.bytes, ahead.lines);
  return true;
}

// (measures) The record before the chunk just cleaned, whose lines took
// consumed bytes and whose cleaned text is length bytes, made from what the
// chunk was as read (raw: the chunk itself when cleaning left it as it is,
// else its start kept before the cleaning), written with the bytes of the
// file that its write overwrites. False when the write failed.
bool record_measured(RewriteSink& sink, const ChunkTaken& taken) {
  const uint32_t reach = sink.output + taken.length;
  const uint32_t saved = reach > sink.input ? reach - sink.input : 0;
  const uint8_t* raw = taken.unchanged ? taken.bytes : ahead_bytes;
  const uint32_t input_crc =
      taken.unchanged ? crc32c_extend(0, taken.bytes, taken.length) : sink.ahead_crc;
  JournalRecord record{next_record++, RecordKind::CHUNK, taken.run_before, sink.output, sink.input,
                       saved,         taken.consumed,    written_crc,      input_crc};
  const WriteResult result = journal_put_record(record, saved != 0 ? raw : nullptr);
  sink.failed = result != WriteResult::DONE;
  return !sink.failed;
}

uint8_t* chunk_sink_room(RewriteSink&, uint16_t) {
  return nullptr;
}

bool chunk_sink_take(RewriteSink& sink, const ChunkTaken& taken) {
  if (sink.measures) {
    if (taken.position != sink.input) return false;
    if (!record_measured(sink, taken)) return false;
  } else {
    // An unchanged chunk comes here as read, with no call before it.
    if (taken.unchanged && !record_before(sink, taken.bytes, taken.length)) return false;
    // The file gives the chunk that was measured, or the rewrite stops.
    const CleanedPlace place = cleaned_place(sink.index);
    if (taken.position != sink.input || taken.length != place.length ||
        taken.consumed != place.consumed) {
      return false;
    }
  }
  if (journal_put_bytes(sink.out, NO_POSITION, taken.bytes, taken.length) != WriteResult::DONE) {
    sink.failed = true;
    return false;
  }
  written_crc = crc32c_extend(written_crc, taken.bytes, taken.length);
  sink.output += taken.length;
  sink.input += taken.consumed;
  // A group's chunks are on the disk before the next record.
  if (sink.index == sink.last && journal_flushed() && fs_flush(sink.out) == FS_FAIL) {
    sink.failed = true;
    return false;
  }
  ++sink.index;
  return true;
}

}  // namespace

namespace {

// The rewrite's pass from the end of the kept start, the empty lines before
// it being run_before: the chunks cleaned as the measuring pass cleaned them
// (its places), or, where measures, each chunk's record made as it goes;
// then the record of the cut. DONE with *total the size of the cleaned
// file; otherwise as journal_rewrite.
WriteResult rewrite_pass(uint32_t original_size, bool measures, uint16_t run_before,
                         uint32_t* total) {
  const uint32_t chunks = cleaned_chunk_count();
  RewriteSink sink{current_file.output_handle,
                   1,
                   0,
                   current_file.unchanged_prefix,
                   current_file.unchanged_prefix,
                   false,
                   measures,
                   0,
                   0,
                   0};
  if (chunks != 0 || (measures && sink.input < original_size)) {
    // The same chunks as the measuring pass made: from the end of the kept
    // start, with the run of empty lines it left; nothing shown, and no
    // Ctrl-C stops the rewrite once it has begun. The measuring pass found
    // no 0x00 byte in them.
    CleanOptions options = run_clean_options();
    const bool check = !options.line_by_line;
    options.line_by_line = false;
    options.show_progress = false;
    options.polls_abort = false;
    empty_run = measures ? run_before : cleaned_place(1).empty_run;
    uint32_t position = sink.input;
    const ChunkLoop loop{cleaned_area(), current_file.chunk_size, original_size, check, true};
    // A file that one chunk holds is cleaned again from its bytes in hand.
    const uint8_t* held = held_whole_text();
    MemorySource kept{held, original_size};
    FileSource file{current_file.input_handle};
    const LoopEnd end = held ? clean_chunks(options, loop, kept, sink, &position)
                             : clean_chunks(options, loop, file, sink, &position);
    if (sink.failed || end == LoopEnd::READ_FAILED) return WriteResult::FAILED;
    if (end != LoopEnd::DONE || position != original_size) return WriteResult::FAILED;
    if (!measures && sink.index != chunks + 1) return WriteResult::FAILED;
  }
  *total = sink.output;
  return journal_put_record(JournalRecord{next_record++, RecordKind::CUT, 0, sink.output,
                                          sink.output, 0, 0, written_crc, 0},
                            nullptr);
}

}  // namespace

WriteResult journal_rewrite(uint32_t original_size) {
  uint32_t total = 0;
  return rewrite_pass(original_size, false, 0, &total);
}

WriteResult journal_rewrite_measuring(uint32_t original_size, uint16_t run_before,
                                      uint32_t* total) {
  return rewrite_pass(original_size, true, run_before, total);
}

void journal_delete() {
  if (!(run_state & JOURNAL_OPEN)) return;
  // A directory's journal stays for the next file, promising nothing; a
  // journal that cannot be cleared goes.
  const bool keep = journal_in_hand.shared && clear_journal() == WriteResult::DONE;
  journal_done(journal_in_hand, keep);
  run_state &= static_cast<uint16_t>(~(JOURNAL_OPEN | JOURNAL_EXISTS));
}

void journal_note() {
  char shown[128];
  if (fs_true_name(shown, current_file.journal_name) == FS_FAIL) {
    text_copy(shown, current_file.journal_name);
  }
  set_fatal_note(NOTE_JOURNAL_KEPT, current_file.path, shown);
}
