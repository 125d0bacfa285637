// The journal's finishing pass: a journal a dead run left is read, checked
// against the file as it is now, and the rewrite finished from its later
// record; and the look of a check run, which only tells that one waits.
#include <cstring>

#include "console/messages.h"
#include "engine/chunk_loop.h"
#include "engine/clean/line_clean.h"
#include "engine/cleaned_text.h"
#include "engine/crc32c.h"
#include "engine/journal.h"
#include "engine/journal_records.h"
#include "records/current_file.h"
#include "records/run_settings.h"

namespace {

// The options the dead run cleaned with, as its journal records them: its
// own z and l, the masks rather than the line loop, and nothing shown on
// the screen (the run's own options and display do not change what the
// dead run would have written).
static_assert(JOURNAL_ENCODING_LAST == static_cast<uint16_t>(TextEncoding::UTF_8),
              "a journal may name every encoding the cleaning knows");
CleanOptions journal_options(const JournalHead& head) {
  return CleanOptions{head.convert != 0, head.blank_limit, false, false,
                      static_cast<TextEncoding>(head.encoding)};
}

// What the records of a journal come to.
enum class Records {
  NONE,     // no record was ever written: the file was never touched
  WHOLE,    // a record to believe
  DAMAGED,  // records were written, none holds: never believed
  UNREAD,   // they could not be read
};

// Reads the records of the journal in hand with head: WHOLE with the one to
// believe in *record (the later whole one: its checksum holds over its
// saved bytes); NONE when both places are still zeros.
Records read_records(const JournalHead& head, JournalRecord* record) {
  const uint16_t handle = journal_in_hand.handle;
  JournalRecord records[2]{};
  bool whole[2] = {false, false};
  bool written = false;
  for (uint32_t slot = 0; slot < 2; ++slot) {
    uint8_t bytes[JOURNAL_RECORD_SIZE];
    const uint32_t at = journal_slot_place(head.room, slot) + head.room;
    uint32_t checksum = 0;
    const uint16_t count = fs_read_at(handle, bytes, JOURNAL_RECORD_SIZE, at);
    if (count == FS_FAIL) return Records::UNREAD;
    for (uint16_t i = 0; i < count && !written; ++i) written = bytes[i] != 0;
    if (count != JOURNAL_RECORD_SIZE ||
        !journal_decode_record(bytes, head, slot, &records[slot], &checksum)) {
      continue;
    }
    uint32_t saved_crc = 0;
    if (journal_copy_bytes(handle, at - records[slot].saved, handle, NO_POSITION,
                           records[slot].saved, &saved_crc) != WriteResult::DONE) {
      return Records::UNREAD;
    }
    whole[slot] = journal_record_checksum(saved_crc, bytes) == checksum;
  }
  const std::optional<uint32_t> slot = journal_pick_slot(records, whole);
  if (!slot) return written ? Records::DAMAGED : Records::NONE;
  *record = records[*slot];
  return Records::WHOLE;
}

bool overwritten_bytes_match(const JournalHead& head, const JournalRecord& record);

// True when the file holds the very state the dead run left at record: its
// size, the cleaned text from the kept start to the output place, and (for
// a chunk) the bytes the chunk was cleaned from once the saved bytes are put
// back. Reads only.
bool state_matches(const JournalHead& head, const JournalRecord& record) {
  const uint64_t size = current_file.read_identity.size;
  const uint16_t input = current_file.input_handle;
  if (record.kind == RecordKind::CUT) {
    if (size != head.original_size && size != record.output) return false;
  } else if (size != head.original_size) {
    return false;
  }
  uint32_t written = 0;
  if (journal_copy_bytes(input, head.prefix, input, NO_POSITION, record.output - head.prefix,
                         &written) != WriteResult::DONE ||
      written != record.written_crc) {
    return false;
  }
  if (record.kind == RecordKind::CUT) return true;
  const uint32_t slot_end = journal_record_place(head.room, record.number);
  uint32_t read = 0;
  return journal_copy_bytes(journal_in_hand.handle, slot_end - record.saved, input, NO_POSITION,
                            record.saved, &read) == WriteResult::DONE &&
         journal_copy_bytes(input, record.input + record.saved, input, NO_POSITION,
                            record.span - record.saved, &read) == WriteResult::DONE &&
         read == record.input_crc && overwritten_bytes_match(head, record);
}

// Reads count bytes of the file at position as the dead run read them: the
// record's saved bytes where it overwrote them, the file's own beyond. True
// when all could be read.
bool read_as_read(const JournalHead& head, const JournalRecord& record, uint8_t* into,
                  uint32_t position, uint16_t count) {
  const uint32_t saved_end = record.input + record.saved;
  const uint32_t from_journal =
      position < saved_end ? (saved_end - position < count ? saved_end - position : count) : 0;
  if (from_journal != 0) {
    const uint32_t slot_end = journal_record_place(head.room, record.number);
    const uint32_t at = slot_end - record.saved + (position - record.input);
    const uint16_t n = static_cast<uint16_t>(from_journal);
    if (fs_read_at(journal_in_hand.handle, into, n, at) != n) return false;
  }
  const uint16_t rest = static_cast<uint16_t>(count - from_journal);
  return rest == 0 || fs_read_at(current_file.input_handle, into + from_journal, rest,
                                 position + from_journal) == rest;
}

// Compares the file's bytes from position on with the cleaned text at
// cleaned (count bytes that go there) and the saved bytes of record: each
// byte from the input place to the end of the saved bytes must be the one
// or the other (the dead run's last write may have put any of its pieces on
// the disk, or none, where the host lost what was not flushed). False when
// a byte is neither, or a read fails.
bool bytes_are_cleaned_or_saved(const JournalHead& head, const JournalRecord& record,
                                const uint8_t* cleaned, uint32_t position, uint32_t count) {
  const uint32_t saved_end = record.input + record.saved;
  const uint32_t slot_end = journal_record_place(head.room, record.number);
  uint32_t from = position > record.input ? position : record.input;
  const uint32_t end = position + count < saved_end ? position + count : saved_end;
  while (from < end) {
    uint8_t in_file[4096];
    uint8_t in_journal[4096];
    const uint16_t n =
        static_cast<uint16_t>(end - from < sizeof in_file ? end - from : sizeof in_file);
    if (fs_read_at(current_file.input_handle, in_file, n, from) != n ||
        fs_read_at(journal_in_hand.handle, in_journal, n,
                   slot_end - record.saved + (from - record.input)) != n) {
      return false;
    }
    for (uint16_t i = 0; i < n; ++i) {
      const bool was_saved = in_file[i] == in_journal[i];
      const bool was_written = cleaned && in_file[i] == cleaned[from - position + i];
      if (!was_saved && !was_written) return false;
    }
    from += n;
  }
  return true;
}

// The file as the dead run read it, for the chunk loop: the record's saved
// bytes where its last write may have overwritten them, the file's own
// beyond (read_as_read).
struct AsReadSource {
  const JournalHead* head;      //
  const JournalRecord* record;  // the record whose saved bytes stand in
};

uint16_t chunk_source_read(AsReadSource& source, uint8_t* into, uint32_t position, uint16_t most) {
  return read_as_read(*source.head, *source.record, into, position, most) ? most : FS_FAIL;
}

// The cleaned text of the record's chunks, made again, held against the
// file's bytes where the dead run's last write may have put it.
struct CompareSink {
  const JournalHead* head;      //
  const JournalRecord* record;  //
  uint32_t output;              // where the next cleaned byte goes in the file
  bool fine;                    // every byte so far is the cleaned text or the saved one
};

bool chunk_sink_before(CompareSink&, const ChunkAhead&) {
  return true;
}

uint8_t* chunk_sink_room(CompareSink&, uint16_t) {
  return nullptr;
}

bool chunk_sink_take(CompareSink& sink, const ChunkTaken& taken) {
  sink.fine =
      bytes_are_cleaned_or_saved(*sink.head, *sink.record, taken.bytes, sink.output, taken.length);
  sink.output += taken.length;
  // Past the saved bytes there is nothing more to hold against.
  return sink.fine && sink.output < sink.record->input + sink.record->saved;
}

// The bytes that the dead run's last write may have overwritten, checked
// before anything is written: from the record's input place to the end of
// its saved bytes, each byte of the file is the cleaned text the record's
// chunks put there, or the byte the record saved. The cleaned text is made
// again, as the finishing pass will make it, without writing; a byte that is
// neither (an edit after the crash) refuses the journal.
bool overwritten_bytes_match(const JournalHead& head, const JournalRecord& record) {
  const uint32_t saved_end = record.input + record.saved;
  if (record.output >= saved_end) return true;
  empty_run = record.empty_run;
  const uint16_t most = head.room < current_file.chunk_size ? static_cast<uint16_t>(head.room)
                                                            : current_file.chunk_size;
  AsReadSource source{&head, &record};
  CompareSink sink{&head, &record, record.output, true};
  uint32_t input = record.input;
  const LoopEnd end = clean_chunks(journal_options(head),
                                   ChunkLoop{cleaned_area(), most, head.original_size, false, true},
                                   source, sink, &input);
  if (!sink.fine || (end != LoopEnd::DONE && end != LoopEnd::STOPPED)) return false;
  // Beyond the cleaned text the record covers: the saved bytes alone.
  return sink.output >= saved_end ||
         bytes_are_cleaned_or_saved(head, record, nullptr, sink.output, saved_end - sink.output);
}

// Where the finishing pass writes: each chunk after a record of its own in
// the journal (its saved bytes those of the file its cleaned text will
// overwrite), then its cleaned text at the output place.
struct AgainSink {
  uint16_t out;          // the file, open for writing at the output place
  uint32_t output;       // where the next cleaned text goes
  uint32_t written_crc;  // of the cleaned text from the kept start to output
};

bool chunk_sink_before(AgainSink& sink, const ChunkAhead& ahead) {
  // A chunk of the accepted text always holds a line.
  if (ahead.lines == 0) return false;
  // The chunk's cleaned text goes no further than its lines: what it
  // overwrites from the input place on is within them.
  const uint32_t reach = sink.output + ahead.lines;
  const JournalRecord record{
      next_record++, RecordKind::CHUNK, empty_run,
      sink.output,   ahead.position,    reach > ahead.position ? reach - ahead.position : 0,
      ahead.lines,   sink.written_crc,  crc32c_extend(0, ahead.bytes, ahead.lines)};
  return journal_put_record(record, ahead.bytes) == WriteResult::DONE;
}

uint8_t* chunk_sink_room(AgainSink&, uint16_t) {
  return nullptr;
}

bool chunk_sink_take(AgainSink& sink, const ChunkTaken& taken) {
  if (journal_put_bytes(sink.out, NO_POSITION, taken.bytes, taken.length) != WriteResult::DONE ||
      (journal_flushed() && fs_flush(sink.out) == FS_FAIL)) {
    return false;
  }
  sink.written_crc = crc32c_extend(sink.written_crc, taken.bytes, taken.length);
  sink.output += taken.length;
  return true;
}

// How a pass of cleaning again ended.
enum class AgainResult { DONE, ABORTED, FAILED };

// Cleans the file open on current_file.input_handle again from the place of
// record, with the options the journal records, and writes the cleaned text
// to out from the record's output place on; each chunk after a record of
// its own, then the record that only the cut is left. *end: where the text
// ends. ABORTED: the user typed Ctrl-C (the journal holds a whole record).
AgainResult clean_again(uint16_t out, const JournalHead& head, const JournalRecord& from,
                        uint32_t* end) {
  empty_run = from.empty_run;
  next_record = from.number + 1;
  const uint16_t most = head.room < current_file.chunk_size ? static_cast<uint16_t>(head.room)
                                                            : current_file.chunk_size;
  if (fs_seek_to(out, from.output) == FS_FAIL) return AgainResult::FAILED;
  FileSource source{current_file.input_handle};
  AgainSink sink{out, from.output, from.written_crc};
  uint32_t input = from.input;
  const LoopEnd loop_end = clean_chunks(
      journal_options(head), ChunkLoop{cleaned_area(), most, head.original_size, false, true},
      source, sink, &input);
  *end = sink.output;
  if (loop_end == LoopEnd::ABORTED) return AgainResult::ABORTED;
  // The text ends where the dead run read it to: a file that gives fewer
  // bytes is not the one the journal stands for.
  if (loop_end != LoopEnd::DONE || input != head.original_size) return AgainResult::FAILED;
  const JournalRecord cut{
      next_record++, RecordKind::CUT, 0, sink.output, sink.output, 0, 0, sink.written_crc, 0};
  return journal_put_record(cut, nullptr) == WriteResult::DONE ? AgainResult::DONE
                                                               : AgainResult::FAILED;
}

// Closes the journal in hand (its lock goes with it).
void close_journal_in_hand() {
  fs_close(journal_in_hand.handle);
  run_state &= static_cast<uint16_t>(~JOURNAL_OPEN);
}

// Finishes the rewrite of the file in hand from the journal in hand and its
// record. attributes: the file's now.
LeftJournal finish(const JournalHead& head, const JournalRecord& record, uint8_t attributes) {
  // The file is written by one run at a time (a run that read it before the
  // dead run's journal was left is about to write it).
  const uint16_t lock = fs_lock(current_file.input_handle);
  if (lock != 0) {
    close_journal_in_hand();
    return LeftJournal{LeftOutcome::REFUSED,
                       lock == FS_BUSY ? FileError::BUSY : FileError::OPEN_OUTPUT};
  }
  if (!state_matches(head, record)) {
    close_journal_in_hand();
    return LeftJournal{LeftOutcome::REFUSED, FileError::JOURNAL_MISMATCH};
  }
  const bool cleared = (attributes & ATTR_READ_ONLY) != 0;
  if (cleared) {
    uint16_t writable = static_cast<uint16_t>(attributes & ~ATTR_READ_ONLY);
    if (fs_set_handle_attr(current_file.input_handle, writable) == FS_FAIL) {
      close_journal_in_hand();
      return LeftJournal{LeftOutcome::REFUSED, FileError::ATTRIBUTE};
    }
    // Any end of the run short of the finished rewrite gives it back.
    current_file.cleared_attributes = attributes;
    run_state |= READ_ONLY_CLEARED;
  }
  uint16_t out = fs_reopen(current_file.input_handle, current_file.path, 1);
  if (out == FS_FAIL) {
    close_journal_in_hand();
    return LeftJournal{LeftOutcome::REFUSED, FileError::OPEN_OUTPUT};
  }
  current_file.output_handle = out;
  run_state |= OUTPUT_OPEN;
  // From here on the file is touched: every failure keeps the journal.
  journal_room = head.room;
  uint32_t end = record.output;
  if (record.kind == RecordKind::CHUNK) {
    // The saved bytes go back first: the file then holds, from the input
    // place on, the bytes that the chunk's lines were cleaned from.
    const uint32_t slot_end = journal_record_place(head.room, record.number);
    if (journal_copy_bytes(journal_in_hand.handle, slot_end - record.saved, out, record.input,
                           record.saved, nullptr) != WriteResult::DONE) {
      journal_fail_kept();
    }
    const AgainResult result = clean_again(out, head, record, &end);
    if (result == AgainResult::ABORTED) {
      // Stopped by the user: the journal stays for the next run (the
      // release gives read-only back).
      return LeftJournal{LeftOutcome::ABORTED, {}};
    }
    if (result != AgainResult::DONE) journal_fail_kept();
  }
  if (fs_seek_to(out, end) == FS_FAIL || fs_truncate(out) == FS_FAIL) journal_fail_kept();
  if (fs_size(out) != end) journal_fail_kept();
  if ((head.flags & JOURNAL_KEEP_TIME) && fs_set_time(out, &head.stamp) == FS_FAIL) {
    journal_fail_kept();
  }
  // With option a, or where the dead run had cleared read-only: the file's
  // attributes as they were before it touched them.
  if (head.flags & (JOURNAL_KEEP_ATTRIBUTES | JOURNAL_READ_ONLY_CLEARED)) {
    if (fs_set_handle_attr(out, head.attributes) == FS_FAIL) journal_fail_kept();
  } else if (cleared && fs_set_handle_attr(out, attributes) == FS_FAIL) {
    journal_fail_kept();
  }
  // The file whole on the disk, its attributes and time stamp too, before
  // the journal goes.
  if (journal_flushed() && fs_flush_all(out) == FS_FAIL) journal_fail_kept();
  run_state &= static_cast<uint16_t>(~OUTPUT_OPEN);
  if (fs_close_checked(out) == FS_FAIL) journal_fail_kept();
  run_state &= static_cast<uint16_t>(~READ_ONLY_CLEARED);
  journal_done(journal_in_hand, false);
  run_state &= static_cast<uint16_t>(~JOURNAL_OPEN);
  report_journal_finished(nullptr);
  return LeftJournal{LeftOutcome::FINISHED, {}};
}

}  // namespace

namespace {

// The look of both entries below for a journal of the file in hand: true
// with it open in hand and its header in *head; false with what the file
// comes to in *left (no journal, or one that refuses the file).
bool take_left(bool may_delete, JournalHead* head, LeftJournal* left) {
  JournalHandle found{};
  switch (journal_find_left(&found, head, may_delete)) {
    case LeftFound::NONE:
      *left = LeftJournal{LeftOutcome::NONE, {}};
      return false;
    case LeftFound::BUSY:
      *left = LeftJournal{LeftOutcome::REFUSED, FileError::BUSY};
      return false;
    case LeftFound::UNREAD:
      journal_record_open(found);
      *left = LeftJournal{LeftOutcome::REFUSED, FileError::JOURNAL_OPEN};
      return false;
    case LeftFound::DAMAGED:
      journal_record_open(found);
      *left = LeftJournal{LeftOutcome::REFUSED, FileError::JOURNAL_MISMATCH};
      return false;
    case LeftFound::FOUND:
      break;
  }
  journal_record_open(found);
  run_state |= JOURNAL_OPEN;
  return true;
}

}  // namespace

LeftJournal journal_finish_left(uint8_t attributes) {
  JournalHead head{};
  LeftJournal left{};
  if (!take_left(true, &head, &left)) return left;
  JournalRecord record{};
  const Records records = read_records(head, &record);
  if (records == Records::WHOLE) return finish(head, record, attributes);
  if (records == Records::DAMAGED || records == Records::UNREAD) {
    close_journal_in_hand();
    return LeftJournal{LeftOutcome::REFUSED, records == Records::DAMAGED
                                                 ? FileError::JOURNAL_MISMATCH
                                                 : FileError::JOURNAL_OPEN};
  }
  // No whole record: the run that made it died before it touched the text.
  // It may have cleared the file's read-only bit: that comes back.
  LeftOutcome outcome = LeftOutcome::NONE;
  if ((head.flags & JOURNAL_READ_ONLY_CLEARED) && !(attributes & ATTR_READ_ONLY)) {
    // The file is then read as it is now: its change time moved with it.
    if (fs_set_handle_attr(current_file.input_handle, head.attributes) == FS_FAIL ||
        fs_identity(current_file.input_handle, &current_file.read_identity) == FS_FAIL) {
      close_journal_in_hand();
      return LeftJournal{LeftOutcome::REFUSED, FileError::ATTRIBUTE};
    }
    outcome = LeftOutcome::READ_ONLY_BACK;
  }
  journal_done(journal_in_hand, false);
  run_state &= static_cast<uint16_t>(~JOURNAL_OPEN);
  return LeftJournal{outcome, {}};
}

LeftJournal journal_look_left() {
  JournalHead head{};
  LeftJournal left{};
  if (!take_left(false, &head, &left)) return left;
  JournalRecord record{};
  const Records records = read_records(head, &record);
  // What the next run would make of it: a journal that does not match the
  // file (damaged, or of another state of it) or cannot be read refuses the
  // file as there, so the check could not check it; one that matches waits.
  LeftJournal look{LeftOutcome::NONE, {}};
  if (records == Records::DAMAGED || (records == Records::WHOLE && !state_matches(head, record))) {
    look = LeftJournal{LeftOutcome::REFUSED, FileError::JOURNAL_MISMATCH};
  } else if (records == Records::UNREAD) {
    look = LeftJournal{LeftOutcome::REFUSED, FileError::JOURNAL_OPEN};
  } else if (records == Records::WHOLE || (head.flags & JOURNAL_READ_ONLY_CLEARED)) {
    look = LeftJournal{LeftOutcome::WAITS, {}};
  }
  close_journal_in_hand();
  return look;
}
