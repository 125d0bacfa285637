// The journal's finishing pass: a journal a dead run left is read, checked
// against the file as it is now, and the rewrite finished from its later
// record; and the look of a check run, which only tells that one waits.
#include <cstring>

#include "console/messages.h"
#include "driver/settings.h"
#include "engine/cleaned_text.h"
#include "engine/crc32c.h"
#include "engine/current_file.h"
#include "engine/journal.h"
#include "engine/journal_records.h"
#include "engine/line_clean.h"
#include "engine/progress.h"

namespace {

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

// Bytes of the chunk of count bytes at chunk that its lines take: up to its
// last LF, or all of it at the end of the file; 0 when it holds no LF.
uint16_t lines_in(const uint8_t* chunk, uint16_t count, bool end_of_file) {
  if (end_of_file) return count;
  for (uint16_t i = count; i > 0; --i) {
    if (chunk[i - 1] == '\n') return i;
  }
  return 0;
}

// The bytes that the dead run's last write may have overwritten, checked
// before anything is written: from the record's output place, the file
// holds the cleaned text of the record's chunks up to some place (where the
// write was cut), and from there every byte the record saved as it saved
// it. The cleaned text is made again, as the finishing pass will make it,
// without writing; a byte that is neither (an edit after the crash) refuses
// the journal. Leaves empty_run and the options as they were.
bool overwritten_bytes_match(const JournalHead& head, const JournalRecord& record) {
  const uint16_t flags = run_settings.flags;
  const uint16_t limit = run_settings.blank_limit;
  const ProgressState progress = progress_state;
  run_settings.flags = static_cast<uint16_t>((flags & ~(CONVERT_FULLWIDTH | SHOW_BAR)) |
                                             (head.convert ? CONVERT_FULLWIDTH : 0));
  run_settings.blank_limit = head.blank_limit;
  progress_state.display_mode = 0;
  empty_run = record.empty_run;
  uint8_t* area = cleaned_area();
  uint8_t* chunk = area + CHUNK_START;
  const uint16_t most = head.room < current_file.chunk_size ? static_cast<uint16_t>(head.room)
                                                            : current_file.chunk_size;
  const uint32_t saved_end = record.input + record.saved;
  uint32_t output = record.output;
  uint32_t input = record.input;
  uint32_t cut = NO_POSITION;  // where the file stops holding the cleaned text
  bool fine = true;
  while (fine && cut == NO_POSITION && output < saved_end && input < head.original_size) {
    const uint32_t left = head.original_size - input;
    const uint16_t count = left < most ? static_cast<uint16_t>(left) : most;
    if (!read_as_read(head, record, chunk, input, count)) {
      fine = false;
      break;
    }
    chunk[count] = 0;
    const ChunkResult cleaned = clean_chunk(area, count, count == left);
    if (cleaned.status != CHUNK_CLEANED) {
      fine = false;
      break;
    }
    // The file against the cleaned text, a piece at a time.
    for (uint32_t done = 0; done < cleaned.cleaned && cut == NO_POSITION;) {
      uint8_t piece[4096];
      const uint32_t rest = cleaned.cleaned - done;
      const uint16_t n = static_cast<uint16_t>(rest < sizeof piece ? rest : sizeof piece);
      const uint16_t got = fs_read_at(current_file.input_handle, piece, n, output + done);
      if (got == FS_FAIL) {
        fine = false;
        break;
      }
      for (uint16_t i = 0; i < n; ++i) {
        if (i >= got || piece[i] != area[done + i]) {
          cut = output + done + i;
          break;
        }
      }
      done += n;
    }
    output += cleaned.cleaned;
    input += static_cast<uint32_t>(count - cleaned.carry);
  }
  if (cut == NO_POSITION) cut = output;
  // From the cut on, the saved bytes as they were saved.
  for (uint32_t p = cut > record.input ? cut : record.input; fine && p < saved_end;) {
    uint8_t from_file[4096];
    uint8_t from_journal[4096];
    const uint32_t rest = saved_end - p;
    const uint16_t n = static_cast<uint16_t>(rest < sizeof from_file ? rest : sizeof from_file);
    const uint32_t slot_end = journal_record_place(head.room, record.number);
    fine = fs_read_at(current_file.input_handle, from_file, n, p) == n &&
           fs_read_at(journal_in_hand.handle, from_journal, n,
                      slot_end - record.saved + (p - record.input)) == n &&
           std::memcmp(from_file, from_journal, n) == 0;
    p += n;
  }
  run_settings.flags = flags;
  run_settings.blank_limit = limit;
  progress_state = progress;
  return fine;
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
  uint32_t written = from.written_crc;
  uint8_t* area = cleaned_area();
  uint8_t* chunk = area + CHUNK_START;
  const uint16_t most = head.room < current_file.chunk_size ? static_cast<uint16_t>(head.room)
                                                            : current_file.chunk_size;
  AgainResult result = fs_seek_to(out, output) == FS_FAIL ? AgainResult::FAILED : AgainResult::DONE;
  while (result == AgainResult::DONE) {
    const uint32_t left = head.original_size - input;
    if (left == 0) break;
    const uint16_t want = left < most ? static_cast<uint16_t>(left) : most;
    const uint16_t count = fs_read_at(current_file.input_handle, chunk, want, input);
    const bool last = count == left;
    const uint16_t lines = count == FS_FAIL || count == 0 ? 0 : lines_in(chunk, count, last);
    if (lines == 0) {
      result = AgainResult::FAILED;
      break;
    }
    chunk[count] = 0;
    // The chunk's cleaned text goes no further than its lines: what it
    // overwrites from the input place on is within them.
    const uint32_t reach = output + lines;
    const JournalRecord record{next_record++,
                               RecordKind::CHUNK,
                               empty_run,
                               output,
                               input,
                               reach > input ? reach - input : 0,
                               lines,
                               written,
                               crc32c_extend(0, chunk, lines)};
    if (journal_put_record(record, chunk) != WriteResult::DONE) {
      result = AgainResult::FAILED;
      break;
    }
    const ChunkResult cleaned = clean_chunk(area, count, last);
    if (cleaned.status == CHUNK_ABORTED) {
      result = AgainResult::ABORTED;
      break;
    }
    if (cleaned.status != CHUNK_CLEANED) {
      result = AgainResult::FAILED;
      break;
    }
    if (journal_put_bytes(out, NO_POSITION, area, cleaned.cleaned) != WriteResult::DONE ||
        (journal_flushed && fs_flush(out) == FS_FAIL)) {
      result = AgainResult::FAILED;
      break;
    }
    written = crc32c_extend(written, area, cleaned.cleaned);
    output += cleaned.cleaned;
    input += static_cast<uint32_t>(count - cleaned.carry);
  }
  if (result == AgainResult::DONE &&
      journal_put_record(
          JournalRecord{next_record++, RecordKind::CUT, 0, output, output, 0, 0, written, 0},
          nullptr) != WriteResult::DONE) {
    result = AgainResult::FAILED;
  }
  run_settings.flags = flags;
  run_settings.blank_limit = limit;
  progress_state = progress;
  *end = output;
  return result;
}

// Closes the journal in hand (its lock goes with it).
void close_journal_in_hand() {
  fs_close(journal_in_hand.handle);
  run_state &= static_cast<uint16_t>(~JOURNAL_OPEN);
}

// Finishes the rewrite of the file in hand from the journal in hand and its
// record. attributes: the file's now.
LeftJournal finish(const JournalHead& head, const JournalRecord& record, uint8_t attributes) {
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
  if (journal_flushed && fs_flush(out) == FS_FAIL) journal_fail_kept();
  run_state &= static_cast<uint16_t>(~OUTPUT_OPEN);
  if (fs_close_checked(out) == FS_FAIL) journal_fail_kept();
  run_state &= static_cast<uint16_t>(~READ_ONLY_CLEARED);
  journal_done(journal_in_hand, false);
  run_state &= static_cast<uint16_t>(~JOURNAL_OPEN);
  report_journal_finished(nullptr);
  return LeftJournal{LeftOutcome::FINISHED, {}};
}

}  // namespace

LeftJournal journal_finish_left(uint8_t attributes) {
  JournalHandle found{};
  JournalHead head{};
  const LeftFound left = journal_find_left(&found, &head, true);
  if (left == LeftFound::BUSY) return LeftJournal{LeftOutcome::REFUSED, FileError::BUSY};
  if (left == LeftFound::UNREAD) {
    journal_record_open(found);
    return LeftJournal{LeftOutcome::REFUSED, FileError::JOURNAL_OPEN};
  }
  if (left == LeftFound::DAMAGED) {
    journal_record_open(found);
    return LeftJournal{LeftOutcome::REFUSED, FileError::JOURNAL_MISMATCH};
  }
  if (left == LeftFound::NONE) return LeftJournal{LeftOutcome::NONE, {}};
  journal_record_open(found);
  run_state |= JOURNAL_OPEN;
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
  JournalHandle found{};
  JournalHead head{};
  const LeftFound left = journal_find_left(&found, &head, false);
  if (left == LeftFound::BUSY) return LeftJournal{LeftOutcome::REFUSED, FileError::BUSY};
  if (left == LeftFound::UNREAD) {
    journal_record_open(found);
    return LeftJournal{LeftOutcome::REFUSED, FileError::JOURNAL_OPEN};
  }
  if (left == LeftFound::DAMAGED) {
    journal_record_open(found);
    return LeftJournal{LeftOutcome::REFUSED, FileError::JOURNAL_MISMATCH};
  }
  if (left == LeftFound::NONE) return LeftJournal{LeftOutcome::NONE, {}};
  journal_record_open(found);
  run_state |= JOURNAL_OPEN;
  JournalRecord record{};
  const bool waits =
      read_records(head, &record) != Records::NONE || (head.flags & JOURNAL_READ_ONLY_CLEARED);
  close_journal_in_hand();
  return LeftJournal{waits ? LeftOutcome::WAITS : LeftOutcome::NONE, {}};
}
