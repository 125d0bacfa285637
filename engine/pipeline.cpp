// The file pipeline: one file from the binary probe to the last close, in its
// phases: open and ask, read and clean, open the output, write, report. The
// file is cleaned twice, chunk by chunk through the work buffer, so that a
// run's memory does not grow with the file. The first pass keeps nothing but
// the place of each chunk (where its lines begin and the length of its
// cleaned text): it finds whether the file is acceptable (no binary byte, no
// line too long, no UTF-8), whether anything changes and the cleaned size.
// Only then, when something changes, is the output opened and the second
// pass cleans the file again and writes each chunk as it is cleaned: in
// place under the journal, or to the other file. A rewrite in place under a
// journal that is not flushed needs neither the places nor the cleaned size
// (the journal makes each chunk's record as the second pass cleans it): its
// first pass stops cleaning at the first chunk that changes and only tests
// the rest of the file. The chunks at the start of
// the file that cleaning leaves as they are count as its unchanged prefix:
// not written again in place, copied from the input to another file. A build
// without the journal keeps the cleaned text of a rewrite in place instead
// (engine/cleaned_text), so that a failed rewrite can still be rescued.
#include "engine/pipeline.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>

#include "console/messages.h"
#include "console/pc98_console.h"
#include "engine/chunk_loop.h"
#include "engine/clean/chunk_check.h"
#include "engine/clean/line_clean.h"
#include "engine/cleaned_text.h"
#include "engine/crc32c.h"
#include "engine/file_encoding.h"
#include "engine/file_release.h"
#include "engine/file_tests.h"
#include "engine/journal.h"
#include "engine/line_report.h"
#include "engine/progress.h"
#include "engine/rescue.h"
#include "engine/utf8_scan.h"
#include "records/current_file.h"
#include "records/run_settings.h"
#include "storage/chunk_store.h"
#include "storage/disk_space.h"
#include "storage/dos_files.h"

namespace {

// Largest chunk read at once: a work buffer of at most 65,531 bytes holds the
// 2 unused bytes, the 2 bytes between the cleaned area and the chunk, the
// chunk and its sentinel.
constexpr uint32_t CHUNK_LIMIT = 65526;

// What a phase of process_file leaves: GO_ON for the next phase, or the end
// of the file that process_file returns at once.
enum class Phase {
  GO_ON,     // the next phase follows
  RELEASED,  // the file is done with (refused, finished, reported) and released
  ABORTED,   // the user typed Ctrl-C: nothing released, nothing written
};

// The values of one call of process_file that its phases share.
struct FileJob {
  uint8_t attributes;          // the attributes of the call
  uint32_t size;               // the size of the call
  uint16_t output_attributes;  // of an existing output file elsewhere; FS_FAIL when none
  FileStamp stamp;             // the input's date and time, kept for option t in place
  uint32_t total;              // bytes of the cleaned file
  char output_canonical[128];  // an existing output elsewhere: its canonical name
  FsIdentity output_identity;  // and the file that name led to when it was asked about
  bool utf8_text;              // the whole text is UTF-8 with a multi-byte character
  uint16_t prefix_run;         // the run of empty lines at the end of the unchanged prefix
  bool light;                  // the first pass only tests the file (light_first_pass)
  bool changes;                // the first pass found that cleaning changes the file
};

// A per-file error: the error line, the release of what the file holds, and
// the result that lets the run go on with the next file. A journal that
// does not match is named, with what the user can do about it.
Phase refuse(FileError code) {
  report_file_error(code, nullptr);
  if (code == FileError::JOURNAL_MISMATCH) report_journal_mismatch(current_file.journal_name);
  release_file_resources();
  return Phase::RELEASED;
}

// The first pass over the file in hand only tests it (light_first_pass).
bool light_pass = false;

// Whether the chunks of the file in hand need the checksum of the bytes
// they were cleaned from: only a journalled rewrite in place records it,
// with the places the rewrite cleans them again from.
bool input_sums_needed() {
  return journal_in_use && !light_pass && (run_settings.flags & CHECK_ONLY) == 0 &&
         (run_state & OUT_ELSEWHERE) == 0;
}

// Whether the cleaned text of the file in hand is kept while it is read
// (the store, the temporary file): only for a rewrite in place that has no
// journal, whose failure is rescued from the kept text.
bool keeps_text() {
  return !journal_in_use && (run_settings.flags & CHECK_ONLY) == 0 &&
         (run_state & OUT_ELSEWHERE) == 0;
}

// The checksum of count bytes of the input at bytes (the bytes a chunk's
// lines are cleaned from), when the rewrite needs it; 0 otherwise.
uint32_t input_sum(const uint8_t* bytes, uint16_t count) {
  return input_sums_needed() ? crc32c_extend(0, bytes, count) : 0;
}

bool option(uint16_t bit) {
  return (run_settings.flags & bit) != 0;
}

bool elsewhere() {
  return (run_state & OUT_ELSEWHERE) != 0;
}

// Reads the input's date and time through its handle (option t, in place).
void keep_time_stamp(FileStamp* stamp) {
  if (fs_get_time(current_file.input_handle, stamp) == FS_FAIL) fatal_exit(Fatal::UNKNOWN);
}

// The disk space test of option f before writing total bytes over existing
// ones on the output's disk, with the question when there is too little
// room. True: the file is to be refused.
bool space_refused(uint32_t existing, uint32_t total) {
  if (!option(CHECK_SPACE) || disk_space_enough(run_settings.output_name, existing, total)) {
    return false;
  }
  if (option(SHOW_BAR)) console_write("\x1b[u\x1b[9D");
  return ask_user(QUESTION_DISK_SPACE, 0) == Answer::NO;
}

// True when the input is still the file that was read and unchanged since
// the read began: through its handle, and by its name (which must not have
// become a link, another file, or nothing).
bool input_unchanged() {
  FsIdentity now;
  if (fs_identity(current_file.input_handle, &now) == FS_FAIL ||
      !fs_same_state(now, current_file.read_identity)) {
    return false;
  }
  return fs_name_identity(current_file.path, &now) != FS_FAIL &&
         fs_same_state(now, current_file.read_identity);
}

// True when the open output in place is the file that was read, with the
// size and modification time it had then (its change time moves with the
// program's own change of its attributes).
bool output_is_input(uint16_t handle) {
  FsIdentity now;
  const FsIdentity& read = current_file.read_identity;
  return fs_identity(handle, &now) != FS_FAIL && fs_same_identity(now, read) &&
         now.size == read.size && now.modified_seconds == read.modified_seconds &&
         now.modified_nanos == read.modified_nanos;
}

// Puts a cleaned chunk of length bytes at bytes, made from consumed bytes of
// the input after run_before empty lines, away: its length counted in
// job->total, and its place noted for a journalled rewrite in place; where
// the text is kept (keeps_text), the chunk itself too (store_cleaned_chunk),
// whose total is counted when the file has been read. None or the code to
// refuse the file with, as store_cleaned_chunk.
std::optional<FileError> put_away(FileJob* job, const uint8_t* bytes, uint16_t length,
                                  uint16_t consumed, uint16_t run_before, uint32_t input_crc) {
  if (keeps_text()) return store_cleaned_chunk(bytes, length, consumed, run_before, input_crc);
  if (input_sums_needed()) note_cleaned_chunk(length, consumed, run_before, input_crc);
  job->total += length;
  return std::nullopt;
}

// What a journal an earlier run left for the file in hand comes to: the
// rewrite finished from it (the file is done for this run: it is not
// cleaned again), or in a check run the note that one waits; GO_ON when the
// file is to be read as usual.
Phase settle_left_journal(FileJob* job) {
  if (!journal_in_use) return Phase::GO_ON;
  const LeftJournal left =
      option(CHECK_ONLY) ? journal_look_left() : journal_finish_left(job->attributes);
  switch (left.outcome) {
    case LeftOutcome::REFUSED:
      return refuse(left.error);
    case LeftOutcome::ABORTED:
      return Phase::ABORTED;  // the user aborted: as in the reading
    case LeftOutcome::FINISHED:
      release_file_resources();
      return Phase::RELEASED;
    case LeftOutcome::WAITS:
      // A check run writes nothing: it says the rewrite waits, as a file
      // that would change.
      report_journal_waits();
      check_report_current_file(journal_waits_text);
      ++files_would_change;
      release_file_resources();
      return Phase::RELEASED;
    case LeftOutcome::READ_ONLY_BACK:
      job->attributes = static_cast<uint8_t>(job->attributes | ATTR_READ_ONLY);
      return Phase::GO_ON;
    case LeftOutcome::NONE:
      break;
  }
  return Phase::GO_ON;
}

// Open and ask: the input and its binary probe, the work buffer, the head line, the questions.
Phase open_and_ask(FileJob* job) {
  if (option(OUTPUT_NAMED) || option(NEW_EXTENSION)) run_state |= OUT_ELSEWHERE;
  // One open for the probe and the reading: a file the probe could not open
  // is no binary file and fails to open here all the same.
  uint16_t handle = fs_open(current_file.path, 0);
  if (handle == FS_FAIL) return refuse(FileError::OPEN);
  current_file.input_handle = handle;
  run_state |= INPUT_OPEN;
  if (is_binary_input(handle)) return refuse(FileError::BINARY);
  // What was read: the file is written later only if it is still this one.
  if (fs_identity(handle, &current_file.read_identity) == FS_FAIL) return refuse(FileError::OPEN);

  uint32_t request = job->size < CHUNK_LIMIT ? job->size : CHUNK_LIMIT;
  uint16_t obtained = chunk_store_open(static_cast<uint16_t>(request + 5));
  if (obtained == 0) fatal_exit(Fatal::WORK_MEMORY);
  run_state |= BUFFER_HELD;
  // A buffer without room for one byte of text would read nothing and take
  // the file for empty: it counts as no work memory.
  if (obtained <= 5) fatal_exit(Fatal::WORK_MEMORY);
  current_file.chunk_size = static_cast<uint16_t>(obtained - 5);

  // A rewrite that an earlier run left unfinished is finished first, and
  // the file is then done; a check run only says that one waits.
  const Phase left = settle_left_journal(job);
  if (left != Phase::GO_ON) return left;

  show_head_line();
  // A check run writes nothing: no question guards a write, no output is settled.
  if (option(CHECK_ONLY)) return Phase::GO_ON;
  if (job->attributes & (ATTR_READ_ONLY | ATTR_HIDDEN | ATTR_SYSTEM)) {
    if (ask_user(QUESTION_TARGET_SPECIAL, 0) == Answer::NO) return refuse(FileError::SPECIAL);
  }
  if (!elsewhere() && option(KEEP_TIMESTAMP)) keep_time_stamp(&job->stamp);

  // An output name that does not fit its buffer names no file to write.
  if (!build_output_name()) return refuse(FileError::OPEN_OUTPUT);
  // The attributes of an existing output file; in place they are those of
  // the call, and the name is not looked up again.
  job->output_attributes = elsewhere() ? fs_get_attr(run_settings.output_name) : FS_FAIL;
  // Another user's link in a shared directory is never followed to an output.
  if (elsewhere() && job->output_attributes == FS_FAIL && fs_link_refused()) {
    return refuse(FileError::SHARED_LINK);
  }
  if (elsewhere() && job->output_attributes != FS_FAIL) {
    // The existing output by its canonical name (a link the user made on
    // purpose is followed here, once), and the file it is: the one written
    // later must be this one.
    if (fs_true_name(job->output_canonical, run_settings.output_name) == FS_FAIL ||
        fs_name_identity(job->output_canonical, &job->output_identity) == FS_FAIL) {
      return refuse(fs_link_refused() ? FileError::SHARED_LINK : FileError::OPEN_OUTPUT);
    }
    if (same_file(current_file.path, run_settings.output_name)) {
      if (ask_user(QUESTION_OUTPUT_IS_TARGET, 0) == Answer::NO) return refuse(FileError::SAME_FILE);
      run_state &= static_cast<uint16_t>(~OUT_ELSEWHERE);
      if (option(KEEP_TIMESTAMP)) keep_time_stamp(&job->stamp);
    } else {
      // An output named by a link: the question names the file it leads to.
      FsIdentity named;
      const bool link =
          fs_name_identity(run_settings.output_name, &named) != FS_FAIL && !named.regular;
      const char* real = link ? job->output_canonical : nullptr;
      if (ask_user_naming(QUESTION_OUTPUT_EXISTS, real) == Answer::NO) {
        return refuse(FileError::EXISTS);
      }
      if (job->output_attributes & (ATTR_READ_ONLY | ATTR_HIDDEN | ATTR_SYSTEM)) {
        if (ask_user(QUESTION_OUTPUT_SPECIAL, 0) == Answer::NO) {
          return refuse(FileError::SPECIAL_OUTPUT);
        }
      }
    }
  }
  return Phase::GO_ON;
}

// The chunks of a long file are first checked where the host keeps the
// file's bytes (a view), without a read into the work buffer, as long as
// cleaning leaves them as they are: a file that is already clean is only
// looked at. They are the very chunks the reads would give, of the chunk
// size, each from the line carried over. The first chunk that would change,
// a byte that could not be looked at, or a view the host cannot give leaves
// the rest to the reads, from that chunk on. A file of a few chunks is read:
// a view costs the host more than such a read.
constexpr uint32_t VIEW_FROM = 4 * CHUNK_LIMIT;
constexpr uint32_t VIEW_WINDOW = 16u << 20;  // bytes of the file in view at once

// What the look at the unchanged start of a file has done: every field is
// as the last whole chunk left it when the look is stopped.
struct PrefixLook {
  uint32_t size;        // of the file, as the job has it
  uint32_t bytes_read;  // the next chunk starts here
  uint32_t scanned;     // bytes of the file the UTF-8 test has seen
  Utf8Scan utf8;        // the UTF-8 test
  bool aborted;         // the user typed Ctrl-C
  const uint8_t* view;  // the view in hand; null for none
  uint32_t view_start;  // the file's bytes it holds
  uint32_t view_end;
};

void look_at_unchanged_prefix(void* context) {
  PrefixLook& look = *static_cast<PrefixLook*>(context);
  while (look.bytes_read < look.size) {
    const uint32_t at = look.bytes_read;
    const uint32_t left = look.size - at;
    const uint16_t count =
        static_cast<uint16_t>(left < current_file.chunk_size ? left : current_file.chunk_size);
    if (!look.view || at + count > look.view_end) {
      fs_end_view(look.view);
      const uint32_t length = left < VIEW_WINDOW ? left : VIEW_WINDOW;
      look.view = fs_view(current_file.input_handle, at, length);
      if (!look.view) return;
      look.view_start = at;
      look.view_end = at + length;
    }
    // What the look has done is in memory before the view is touched: a
    // fault in the view goes straight back to the caller, which reads it.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    const uint8_t* chunk = look.view + (at - look.view_start);
    const ChunkCheck check =
        check_unchanged(run_clean_options(), chunk, count, at + count == look.size);
    if (!check.unchanged) return;
    const uint32_t seen = look.scanned - at;
    if (seen < count) {
      // Scanned in a copy: a look stopped in the scan leaves the test as
      // it was before the chunk, which the reads then take.
      Utf8Scan utf8 = look.utf8;
      utf8_scan_bytes(&utf8, chunk + seen, count - seen);
      look.utf8 = utf8;
      look.scanned = at + count;
    }
    if (user_abort_pending()) {
      look.aborted = true;
      return;
    }
    progress_count_lines(check.lines);
    look.bytes_read = at + check.kept;
    current_file.unchanged_prefix += check.kept;
  }
}

// The input as the chunk loop reads it: each chunk read at its position,
// and the UTF-8 test fed every byte of the file once (the incomplete line
// read again at the start of the next chunk was seen at the end of the
// chunk before).
struct InputSource {
  Utf8Scan utf8;     // the UTF-8 test
  uint32_t scanned;  // bytes of the file the test has seen
};

uint16_t chunk_source_read(InputSource& source, uint8_t* into, uint32_t position, uint16_t most) {
  const uint16_t count = fs_read_at(current_file.input_handle, into, most, position);
  if (count == FS_FAIL) return count;
  const uint32_t seen = source.scanned - position;
  if (seen < count) utf8_scan_bytes(&source.utf8, into + seen, count - seen);
  if (position + count > source.scanned) source.scanned = position + count;
  return count;
}

// Where the pipeline's chunks go. While no chunk has changed yet, one that
// cleaning leaves as it is only lengthens the unchanged prefix; after that it
// is put away as it was read. A chunk that changes is cleaned straight into
// the store where it has room, else put away from the cleaned area.
struct StoreSink {
  FileJob* job;        // the file's job (the total of a check run)
  bool in_prefix;      // no chunk has changed yet
  uint8_t* room;       // the store's room for the chunk being cleaned; null for none
  uint32_t input_crc;  // the checksum of the bytes that chunk's lines are cleaned from
  std::optional<FileError> refused;  // the code to refuse the file with, when the sink stopped
};

bool chunk_sink_before(StoreSink& sink, const ChunkAhead& ahead) {
  if (sink.in_prefix) sink.job->prefix_run = empty_run;
  sink.in_prefix = false;
  // A file that one chunk holds is written from its bytes as read now.
  if (ahead.position == 0 && ahead.end_of_file && !option(CHECK_ONLY) && !keeps_text()) {
    hold_whole_text(ahead.bytes, ahead.count);
  }
  // The checksum of the bytes the chunk's lines are cleaned from, before
  // the cleaning changes them.
  sink.input_crc = input_sum(ahead.bytes, ahead.lines);
  return true;
}

uint8_t* chunk_sink_room(StoreSink& sink, uint16_t count) {
  sink.room = keeps_text() ? cleaned_chunk_room(count) : nullptr;
  return sink.room;
}

bool chunk_sink_take(StoreSink& sink, const ChunkTaken& taken) {
  if (taken.unchanged && sink.in_prefix) {
    current_file.unchanged_prefix += taken.length;
    return true;
  }
  if (!taken.unchanged && sink.room && taken.bytes == sink.room) {
    keep_cleaned_chunk(taken.length, taken.consumed, taken.run_before, sink.input_crc);
    return true;
  }
  const uint32_t crc = taken.unchanged ? input_sum(taken.bytes, taken.length) : sink.input_crc;
  sink.refused =
      put_away(sink.job, taken.bytes, taken.length, taken.consumed, taken.run_before, crc);
  if (sink.refused) return false;
  // A light first pass has what it needs from the cleaning once a chunk
  // changes: the rest of the file is only tested (test_rest).
  if (light_pass && (taken.length != taken.consumed || current_file.content_changed != 0)) {
    sink.job->changes = true;
    return false;
  }
  return true;
}

// Whether the first pass over a file of size bytes, cleaned with options,
// only tests it: a rewrite in place under a journal that is not flushed,
// of a file of more than one chunk. Such a rewrite needs neither the
// cleaned size (the text only shrinks in place, so no disk space is asked
// for) nor the places of the chunks (the second pass makes each chunk's
// record as it cleans it), so once a chunk changes, the rest of the file
// is only tested for what refuses a file. A flushed journal's record covers
// many chunks, which needs their places before the second pass; a file of
// one chunk is written with its first record in one call, from its place.
bool light_first_pass(uint32_t size, const CleanOptions& options) {
  return journal_in_use && !option(CHECK_ONLY) && !elsewhere() && !journal_flushed() &&
         !options.line_by_line && size > current_file.chunk_size;
}

// The rest of a file from *position, once the light first pass has found a
// change: each chunk read as the chunk loop would read it (the UTF-8 test
// fed through the source) and tested only for what refuses the file: a 0x00
// byte, a chunk that does not end the file and holds no LF; the counter
// moved on by its lines, Ctrl-C polled once a chunk. *position moves as in
// clean_chunks. DONE, BINARY, LINE_TOO_LONG, ABORTED or READ_FAILED.
LoopEnd test_rest(const CleanOptions& options, uint32_t size, InputSource& source,
                  uint32_t* position) {
  uint8_t* chunk = cleaned_area() + CHUNK_START;
  const uint16_t most = current_file.chunk_size;
  while (*position < size) {
    const uint32_t left = size - *position;
    const uint16_t want = left < most ? static_cast<uint16_t>(left) : most;
    const uint16_t count = chunk_source_read(source, chunk, *position, want);
    if (count == FS_FAIL) return LoopEnd::READ_FAILED;
    if (count == 0) return LoopEnd::DONE;
    if (std::memchr(chunk, 0, count)) return LoopEnd::BINARY;
    const uint16_t lines = chunk_lines(chunk, count, count == left);
    if (lines == 0) return LoopEnd::LINE_TOO_LONG;
    if (options.polls_abort && user_abort_pending()) return LoopEnd::ABORTED;
    if (options.show_progress) {
      const bool shown = progress_state.display_mode != 0;
      progress_count_lines(
          shown ? static_cast<uint32_t>(std::count(chunk, chunk + lines, uint8_t{'\n'})) : 0);
    }
    *position += lines;
  }
  return LoopEnd::DONE;
}

// Read and clean: each chunk read, checked or cleaned, and put away; job->total
// set (after a light first pass that stopped, only up to where it stopped:
// the rewrite sets it).
Phase read_and_clean(FileJob* job) {
  progress_start(job->size);
  line_clean_start();
  cleaned_places_start();
  uint32_t bytes_read = 0;
  // Each chunk is first checked at memory speed; the bar, which counts bytes
  // and marks line by line, always takes the line loop.
  // The encoding the text is cleaned as (option j), settled before the cleaning.
  const std::optional<FileError> encoding =
      settle_file_encoding(job->size, cleaned_area(), current_file.chunk_size);
  if (encoding) return refuse(*encoding);
  const CleanOptions options = run_clean_options();
  light_pass = light_first_pass(job->size, options);
  job->light = light_pass;
  InputSource source{};
  // The UTF-8 test is made only where it refuses: at the default Shift-JIS.
  if (utf8_text_refused()) {
    utf8_scan_start(&source.utf8);
  } else {
    utf8_scan_start_stopped(&source.utf8);
  }
  if (!options.line_by_line && job->size >= VIEW_FROM) {
    PrefixLook look{};
    look.size = job->size;
    look.utf8 = source.utf8;
    fs_look_at_view(look_at_unchanged_prefix, &look);
    fs_end_view(look.view);
    if (look.aborted) return Phase::ABORTED;
    source.utf8 = look.utf8;
    bytes_read = look.bytes_read;
    source.scanned = look.scanned;
  }
  StoreSink sink{job, true, nullptr, 0, std::nullopt};
  const ChunkLoop loop{cleaned_area(), current_file.chunk_size, job->size, !options.line_by_line,
                       true};
  LoopEnd end = clean_chunks(options, loop, source, sink, &bytes_read);
  if (end == LoopEnd::STOPPED && !sink.refused)
    end = test_rest(options, job->size, source, &bytes_read);
  switch (end) {
    case LoopEnd::DONE:
      break;
    case LoopEnd::ABORTED:
      return Phase::ABORTED;
    case LoopEnd::LINE_TOO_LONG:
      return refuse(FileError::LINE_EXCEEDED);
    case LoopEnd::BINARY:
      return refuse(FileError::BINARY);
    case LoopEnd::READ_FAILED:
      // A check run writes nothing: the file is one it could not check.
      if (option(CHECK_ONLY)) return refuse(FileError::READ);
      fatal_exit(Fatal::UNKNOWN);
    case LoopEnd::STOPPED:
      return refuse(*sink.refused);
  }

  // The input stays open: the file is cleaned again from it and written, in
  // place through it, and the unchanged prefix of an output elsewhere is
  // copied from it.
  if (keeps_text()) {
    const uint32_t stored = output_total_size();
    if (stored == FS_FAIL32) fatal_exit(Fatal::UNKNOWN);
    job->total += stored;
  }
  job->total += current_file.unchanged_prefix;
  job->utf8_text = utf8_scan_is_utf8_text(source.utf8);
  return Phase::GO_ON;
}

// Open the output in place: the very file that was read, opened again through
// its handle after its read-only bit is cleared through it; its handle
// recorded. With the journal, the journal is made first: it records the
// attributes before read-only is cleared, so that every way out of the run
// gives them back (the release while the run lives, the next run after a
// kill).
Phase open_in_place(FileJob* job) {
  const uint16_t attributes = job->attributes;
  const uint16_t input = current_file.input_handle;
  // One run at a time writes a file: another run that read it too finds it
  // locked here, whatever the state of the journals.
  const uint16_t lock = fs_lock(input);
  if (lock == FS_BUSY) return refuse(FileError::BUSY);
  if (lock != 0) return refuse(FileError::OPEN_OUTPUT);
  if (journal_in_use) {
    uint16_t flags = 0;
    if (option(KEEP_TIMESTAMP)) flags |= JOURNAL_KEEP_TIME;
    if (option(KEEP_ATTRIBUTES)) flags |= JOURNAL_KEEP_ATTRIBUTES;
    if (attributes & ATTR_READ_ONLY) flags |= JOURNAL_READ_ONLY_CLEARED;
    const std::optional<FileError> refused =
        journal_create(current_file.unchanged_prefix, job->size, flags, job->stamp, attributes);
    if (refused) return refuse(*refused);
  }
  if (attributes & ATTR_READ_ONLY) {
    if (fs_set_handle_attr(input, static_cast<uint16_t>(attributes & ~ATTR_READ_ONLY)) == FS_FAIL) {
      return refuse(FileError::ATTRIBUTE);
    }
    current_file.cleared_attributes = attributes;
    run_state |= READ_ONLY_CLEARED;
  }
  uint16_t handle = fs_reopen(input, current_file.path, 1);
  if (handle == FS_FAIL) {
    return refuse(input_unchanged() ? FileError::OPEN_OUTPUT : FileError::FILE_CHANGED);
  }
  current_file.output_handle = handle;
  run_state |= OUTPUT_OPEN;
  // The file may have changed while the journal was made.
  if (!output_is_input(handle)) return refuse(FileError::FILE_CHANGED);
  return Phase::GO_ON;
}

// Open an existing output elsewhere: its canonical name opened without
// following a link there, used only when it is the file that the name led to
// when it was asked about; its read-only bit cleared through a handle.
Phase open_existing_output(FileJob* job) {
  const uint16_t attributes = job->output_attributes;
  uint16_t check = fs_open_no_link(job->output_canonical, 0);
  if (check == FS_FAIL) {
    FsIdentity now;
    bool same = fs_name_identity(job->output_canonical, &now) != FS_FAIL && now.regular &&
                fs_same_identity(now, job->output_identity);
    return refuse(same ? FileError::OPEN_OUTPUT : FileError::FILE_CHANGED);
  }
  current_file.output_handle = check;
  run_state |= OUTPUT_OPEN;
  FsIdentity now;
  if (fs_identity(check, &now) == FS_FAIL || !fs_same_identity(now, job->output_identity)) {
    return refuse(FileError::FILE_CHANGED);
  }
  bool cleared = false;
  if (attributes & ATTR_READ_ONLY) {
    if (fs_set_handle_attr(check, static_cast<uint16_t>(attributes & ~ATTR_READ_ONLY)) == FS_FAIL) {
      return refuse(FileError::ATTRIBUTE_OUTPUT);
    }
    cleared = true;
  }
  uint16_t handle = fs_reopen(check, job->output_canonical, 1);
  if (handle == FS_FAIL) {
    if (cleared) fs_set_handle_attr(check, attributes);
    return refuse(FileError::OPEN_OUTPUT);
  }
  fs_close(check);
  current_file.output_handle = handle;
  if (option(CHECK_SPACE)) {
    uint32_t existing = fs_size(handle);
    if (existing == FS_FAIL32) existing = 0;  // credit nothing when the size is unknown
    if (space_refused(existing, job->total)) {
      if (cleared) fs_set_handle_attr(handle, attributes);
      return refuse(FileError::DISK_FULL_OUTPUT);
    }
  }
  return Phase::GO_ON;
}

// Open the output: in place, an existing file elsewhere, or a new one; its
// handle recorded. A file that is no longer the one that was read, or that
// changed since, is refused untouched.
Phase open_output(FileJob* job) {
  if (!input_unchanged()) return refuse(FileError::FILE_CHANGED);
  if (!elsewhere()) return open_in_place(job);
  if (job->output_attributes != FS_FAIL) return open_existing_output(job);
  if (space_refused(0, job->total)) return refuse(FileError::DISK_FULL_OUTPUT);
  uint16_t handle = fs_create_new(run_settings.output_name);
  if (handle == FS_FAIL) {
    return refuse(fs_link_refused() ? FileError::SHARED_LINK : FileError::OPEN_OUTPUT);
  }
  current_file.output_handle = handle;
  run_state |= OUTPUT_OPEN;
  return Phase::GO_ON;
}

// Ends the output after total bytes and checks that it holds them: DONE, or
// FAILED when the cut or the size fails.
WriteResult cut_after(uint32_t total) {
  if (fs_truncate(current_file.output_handle) == FS_FAIL) return WriteResult::FAILED;
  return fs_size(current_file.output_handle) == total ? WriteResult::DONE : WriteResult::FAILED;
}

// A rewrite in place that failed once the file was touched: the cleaned text
// is kept (the journal, else a rescue file) and named; the run ends.
[[noreturn]] void rewrite_failed() {
  if (journal_in_use) {
    journal_note();
  } else {
    rescue_cleaned_text();
  }
  fatal_exit(Fatal::UNKNOWN);
}

// Write in place: the cleaned text written over the file from the end of its
// unchanged prefix, the file cut after it, the time stamp (option t) and the
// attributes (option a) given back through the handle, the output closed,
// the journal deleted.
Phase write_in_place(FileJob* job) {
  const uint16_t out = current_file.output_handle;
  if (journal_in_use) journal_keep();
  // The output was opened just now: it stands at the start of the file.
  const uint32_t prefix = current_file.unchanged_prefix;
  WriteResult result =
      prefix != 0 && fs_seek_to(out, prefix) == FS_FAIL ? WriteResult::FAILED : WriteResult::DONE;
  if (result == WriteResult::DONE && job->light) {
    result = journal_rewrite_measuring(job->size, job->prefix_run, &job->total);
  } else if (result == WriteResult::DONE) {
    result = journal_in_use ? journal_rewrite(job->size) : write_output(current_file.chunk_size);
  }
  if (result == WriteResult::DONE) result = cut_after(job->total);
  if (result != WriteResult::DONE) rewrite_failed();
  if (option(KEEP_TIMESTAMP) && fs_set_time(out, &job->stamp) == FS_FAIL) rewrite_failed();
  if (option(KEEP_ATTRIBUTES) && fs_set_handle_attr(out, job->attributes) == FS_FAIL) {
    rewrite_failed();
  }
  // With sync=on the file is whole on the disk, its attributes and stamp
  // too, before its journal goes.
  if (journal_in_use && journal_flushed() && fs_flush_all(out) == FS_FAIL) rewrite_failed();
  run_state &= static_cast<uint16_t>(~OUTPUT_OPEN);
  if (fs_close_checked(out) == FS_FAIL) rewrite_failed();
  // The file holds its text: its attributes are what option a made them.
  run_state &= static_cast<uint16_t>(~READ_ONLY_CLEARED);
  if (journal_in_use) journal_delete();
  return Phase::GO_ON;
}

// Where the second pass writes to another file: each chunk's cleaned text as
// it comes, at the output's position.
struct OutputSink {
  uint32_t written;  // bytes of cleaned text written
  WriteResult result;
};

bool chunk_sink_before(OutputSink&, const ChunkAhead&) {
  return true;
}

uint8_t* chunk_sink_room(OutputSink&, uint16_t) {
  return nullptr;
}

bool chunk_sink_take(OutputSink& sink, const ChunkTaken& taken) {
  if (taken.length == 0) return true;
  const uint16_t count = fs_write(current_file.output_handle, taken.bytes, taken.length);
  if (count == FS_FAIL) {
    sink.result = WriteResult::FAILED;
  } else if (count < taken.length) {
    sink.result = WriteResult::SHORT;
  }
  sink.written += taken.length;
  return sink.result == WriteResult::DONE;
}

// The second pass to another file: the input cleaned again from the end of
// its unchanged prefix and written to the output as it is cleaned, nothing
// shown and no Ctrl-C polled (the output is deleted if the run ends before
// it is whole). DONE, SHORT or FAILED as a write of the output; *changed
// set (the result DONE) when the input no longer gives the text the first
// pass measured.
WriteResult stream_cleaned_text(const FileJob& job, bool* changed) {
  CleanOptions options = run_clean_options();
  const bool check = !options.line_by_line;
  options.line_by_line = false;
  options.show_progress = false;
  options.polls_abort = false;
  // From the end of the prefix on, with the run of empty lines it left.
  empty_run = job.prefix_run;
  OutputSink sink{0, WriteResult::DONE};
  uint32_t position = current_file.unchanged_prefix;
  const ChunkLoop loop{cleaned_area(), current_file.chunk_size, job.size, check, true};
  const uint8_t* held = held_whole_text();
  MemorySource kept{held, job.size};
  FileSource file{current_file.input_handle};
  const LoopEnd end = held ? clean_chunks(options, loop, kept, sink, &position)
                           : clean_chunks(options, loop, file, sink, &position);
  if (sink.result != WriteResult::DONE) return sink.result;
  if (end == LoopEnd::READ_FAILED) return WriteResult::FAILED;
  *changed = end != LoopEnd::DONE || position != job.size ||
             sink.written + current_file.unchanged_prefix != job.total;
  return WriteResult::DONE;
}

// Write elsewhere: the unchanged prefix copied from the input, the cleaned
// text after it, the output cut after them (an existing one may be longer)
// and closed. An incomplete output is deleted by the release; so is the
// output of an input that changed since it was first read (refused).
Phase write_elsewhere(FileJob* job) {
  run_state |= OUTPUT_PARTIAL;
  bool changed = false;
  WriteResult result = copy_prefix();
  if (result == WriteResult::DONE) result = stream_cleaned_text(*job, &changed);
  if (result == WriteResult::DONE && (changed || !input_unchanged())) {
    return refuse(FileError::FILE_CHANGED);
  }
  if (result == WriteResult::DONE) result = cut_after(job->total);
  if (result == WriteResult::DONE) {
    run_state &= static_cast<uint16_t>(~OUTPUT_OPEN);
    if (fs_close_checked(current_file.output_handle) == FS_FAIL) result = WriteResult::FAILED;
  }
  if (result == WriteResult::DONE) {
    run_state &= static_cast<uint16_t>(~OUTPUT_PARTIAL);
    return Phase::GO_ON;
  }
  if (result == WriteResult::FAILED) fatal_exit(Fatal::UNKNOWN);
  return refuse(FileError::DISK_FULL_OUTPUT);
}

// Write: the cleaned text into the output opened for it.
Phase write_file(FileJob* job) {
  return elsewhere() ? write_elsewhere(job) : write_in_place(job);
}

// An empty file is never read, tested or written; but a journal that a dead
// run left for it (its text cleaned to nothing, the run killed before the
// journal went) is settled as for any file. GO_ON, or the result of
// settle_left_journal.
Phase settle_empty_file(FileJob* job) {
  if (!journal_in_use) return Phase::GO_ON;
  const uint16_t handle = fs_open(current_file.path, 0);
  if (handle == FS_FAIL) return Phase::GO_ON;
  current_file.input_handle = handle;
  run_state |= INPUT_OPEN;
  Phase result = Phase::GO_ON;
  if (fs_identity(handle, &current_file.read_identity) != FS_FAIL) {
    const uint16_t obtained = chunk_store_open(4096 + 5);
    if (obtained == 0) fatal_exit(Fatal::WORK_MEMORY);
    run_state |= BUFFER_HELD;
    if (obtained <= 5) fatal_exit(Fatal::WORK_MEMORY);
    current_file.chunk_size = static_cast<uint16_t>(obtained - 5);
    result = settle_left_journal(job);
    if (result != Phase::GO_ON) return result;
    chunk_store_free();
    run_state &= static_cast<uint16_t>(~BUFFER_HELD);
  }
  fs_close(handle);
  run_state &= static_cast<uint16_t>(~INPUT_OPEN);
  return result;
}

// Report: the result line, and the release of what the file holds.
Phase report(const FileJob& job) {
  show_result_line(job.size, job.total);
  release_file_resources();
  return Phase::RELEASED;
}

// The end of a file that a phase ended early: the user's Ctrl-C, or the
// file released.
FileOutcome end_of_file(Phase phase) {
  return phase == Phase::ABORTED ? FileOutcome::ABORTED : FileOutcome::RELEASED;
}

}  // namespace

uint32_t files_would_change = 0;

FileOutcome process_file(uint8_t attributes, uint32_t size) {
  current_file.content_changed = 0;
  current_file.unchanged_prefix = 0;
  current_file.encoding = FILE_SHIFT_JIS;  // until settle_file_encoding
  light_pass = false;
  FileJob job{attributes, size, FS_FAIL, FileStamp{}, 0, {}, FsIdentity{}, false, 0, false, false};
  // A file of 4 GiB or more does not fit the 32-bit counts: it is refused
  // before anything is read, and so left untouched.
  if (current_file.host_size > 0xFFFFFFFFull || size == 0xFFFFFFFF) {
    return end_of_file(refuse(FileError::TOO_LARGE));
  }
  if (size == 0) {
    const Phase left = settle_empty_file(&job);
    if (left != Phase::GO_ON) return end_of_file(left);
    progress_empty_file();
    if (option(CHECK_ONLY)) check_report_current_file(unchanged_words);
    return end_of_file(report(job));
  }
  Phase result = open_and_ask(&job);
  if (result == Phase::GO_ON) result = read_and_clean(&job);
  if (result != Phase::GO_ON) return end_of_file(result);
  // UTF-8 text is not Shift-JIS: cleaning would break its characters (the
  // bytes 0x81 0x40 inside one read as a full-width space). Its bytes cannot
  // be told from Shift-JIS text that happens to be valid UTF-8, which is
  // refused too: the safe side. So it is at the default Shift-JIS; option j
  // cleans it as UTF-8.
  if (job.utf8_text && utf8_text_refused()) return end_of_file(refuse(FileError::UTF8));
  const bool changes = job.changes || job.total != size || current_file.content_changed != 0;
  if (option(CHECK_ONLY)) {
    // The result line says that the file would change; nothing is written.
    // Options k2 and k3 list its lines that would change, read again.
    if (changes) ++files_would_change;
    if (changes && run_settings.check_level >= 2)
      report_current_file_lines(run_clean_options(), size);
    check_report_current_file(changes ? would_change_words : unchanged_words);
    return end_of_file(report(job));
  }
  // A file whose cleaned text equals its old text is never opened for writing.
  if (changes) {
    result = open_output(&job);
    if (result == Phase::GO_ON) result = write_file(&job);
    if (result != Phase::GO_ON) return end_of_file(result);
  }
  return end_of_file(report(job));
}
