// The filter: standard input cleaned to standard output. Standard input can
// be read only once, and nothing may reach standard output before the whole
// text is judged (a refused text goes out as it came), so the input is kept
// as it is read, in the chunk store and the temporary file, while a first
// pass through the chunk loop judges it; a second pass cleans what was kept
// straight to standard output.
#include "engine/filter.h"

#include <cstring>
#include <optional>

#include "console/messages.h"
#include "engine/chunk_loop.h"
#include "engine/clean/line_clean.h"
#include "engine/cleaned_text.h"
#include "engine/encoding_guess.h"
#include "engine/file_encoding.h"
#include "engine/file_tests.h"
#include "engine/line_report.h"
#include "engine/utf8_scan.h"
#include "platform/memory.h"
#include "platform/standard_streams.h"
#include "records/current_file.h"
#include "records/run_settings.h"
#include "storage/chunk_store.h"
#include "storage/dos_files.h"

namespace {

// Largest chunk read at once, as for a file: the work buffer holds the 2
// unused bytes, the 2 bytes between the cleaned area and the chunk, the
// chunk and its sentinel.
constexpr uint32_t CHUNK_LIMIT = 65526;
// The loop's end while the size of the text is not known yet: beyond every
// position of a text the 32-bit counts hold.
constexpr uint32_t END_UNKNOWN = 0xFFFFFFFF;
// The most bytes the text may have, so that END_UNKNOWN lies beyond its end.
constexpr uint32_t TEXT_MAX = 0xFFFFFFFE;

// Where a stream's bytes come from.
enum class Stream {
  INPUT,  // standard input, kept as it is read
  KEPT,   // what was kept of it: the store's chunks, then the temporary file
};

// The text as the chunk loop reads it: a window of the stream, from the
// start of the line the loop reads next. The loop reads each chunk from the
// end of the lines it has done, so the line it carries over is still in
// the window, and every byte of the stream is taken from it once.
struct StreamSource {
  uint8_t* window;      // a block of room bytes, of its own
  uint16_t room;        // one more than the loop's chunk, so that a full chunk shows what follows
  uint16_t held;        // bytes of the text it holds
  uint32_t start;       // the text's position of window[0]
  bool ended;           // the stream has given its last byte: the text ends at start + held
  bool end_known;       // the loop runs with the text's end (else END_UNKNOWN)
  Stream from;          // where the bytes come from
  bool keep;            // INPUT: every byte read is kept (not in a check run)
  Utf8Scan utf8;        // INPUT: the UTF-8 test, fed every byte once
  bool decide;          // INPUT: option j1: the encoding decision is fed every byte once too
  EncodingGuess guess;  // INPUT: and what it has seen
  uint32_t kept;        // INPUT: bytes kept so far
  bool too_large;       // INPUT: the text goes on beyond TEXT_MAX bytes
  uint32_t chunk;       // KEPT: the store's chunk the next bytes come from (1 on)
  uint16_t taken;       // KEPT: bytes of it already taken
  bool temp_rewound;    // KEPT: the temporary file is read from its start
  int32_t failure;      // 0, or STREAM_FAILED / STREAM_ABORTED when the stream could not give bytes
  std::optional<FileError>
      refused;      // INPUT: the keep refused a piece (no temporary file, disk full)
  uint16_t unkept;  // INPUT: and its bytes, in the window after what it holds
};

// The window of the filter, of its own beside the work buffer: the carried
// line must survive the cleaning of the chunk it was read with.
uint8_t* window_block = nullptr;

// Reads up to most bytes of what was kept, from where the last read
// stopped, into into: the bytes read (fewer only at its end), FS_FAIL when
// the store or the temporary file does not give them back.
uint16_t read_kept(StreamSource& source, uint8_t* into, uint16_t most) {
  uint16_t done = 0;
  while (done < most) {
    if (source.chunk <= chunk_store.chunk_count) {
      const ChunkRecord* record = chunk_store_get(static_cast<uint16_t>(source.chunk));
      if (!record) return FS_FAIL;
      const uint16_t left = static_cast<uint16_t>(record->length - source.taken);
      const uint16_t count = left < most - done ? left : static_cast<uint16_t>(most - done);
      std::memcpy(into + done, record->data + source.taken, count);
      done = static_cast<uint16_t>(done + count);
      source.taken = static_cast<uint16_t>(source.taken + count);
      if (source.taken == record->length) {
        ++source.chunk;
        source.taken = 0;
      }
      continue;
    }
    if ((run_state & TEMP_OPEN) == 0) break;
    if (!source.temp_rewound) {
      if (fs_seek_to(current_file.temp_handle, 0) == FS_FAIL) return FS_FAIL;
      source.temp_rewound = true;
    }
    const uint16_t count =
        fs_read(current_file.temp_handle, into + done, static_cast<uint16_t>(most - done));
    if (count == FS_FAIL) return FS_FAIL;
    done = static_cast<uint16_t>(done + count);
    if (count == 0) break;
  }
  return done;
}

// Reads the next bytes of standard input into the count bytes at into, keeps
// them and feeds them to the UTF-8 test and, under j1, to the encoding
// decision: the bytes read, or -1 when the read
// failed (source.failure) or the keep refused them (source.refused; they are
// then still at into).
int32_t read_input(StreamSource& source, uint8_t* into, uint16_t count) {
  const uint32_t position = source.start + source.held;
  if (TEXT_MAX - position < count) count = static_cast<uint16_t>(TEXT_MAX - position);
  if (count == 0) {
    source.too_large = true;
    return -1;
  }
  const int32_t got = standard_input_read(into, count);
  if (got < 0) {
    source.failure = got;
    return -1;
  }
  const uint16_t length = static_cast<uint16_t>(got);
  utf8_scan_bytes(&source.utf8, into, length);
  if (source.decide) encoding_guess_bytes(&source.guess, into, length);
  if (source.keep && length > 0) {
    source.refused = store_cleaned_chunk(into, length, length, 0, 0);
    if (source.refused) {
      source.unkept = length;
      return -1;
    }
    source.kept += length;
  }
  return got;
}

// Fills the window from its stream, up to its room or the stream's end.
// False when the stream could not give bytes (source.failure), the keep
// refused them (source.refused) or the text is too large (too_large); what
// the window held stays.
bool fill_window(StreamSource& source) {
  while (!source.ended && source.held < source.room) {
    uint8_t* into = source.window + source.held;
    const uint16_t want = static_cast<uint16_t>(source.room - source.held);
    uint16_t got = 0;
    if (source.from == Stream::KEPT) {
      got = read_kept(source, into, want);
      if (got == FS_FAIL) {
        source.failure = STREAM_FAILED;
        return false;
      }
    } else {
      const int32_t read = read_input(source, into, want);
      if (read < 0) return false;
      got = static_cast<uint16_t>(read);
    }
    source.held = static_cast<uint16_t>(source.held + got);
    if (got < want) source.ended = true;
  }
  return true;
}

uint16_t chunk_source_read(StreamSource& source, uint8_t* into, uint32_t position, uint16_t most) {
  // What the loop has done is dropped from the window; the line it carries
  // over moves to its front.
  const uint16_t done = static_cast<uint16_t>(position - source.start);
  std::memmove(source.window, source.window + done, source.held - done);
  source.held = static_cast<uint16_t>(source.held - done);
  source.start = position;
  if (!fill_window(source)) return FS_FAIL;
  uint16_t count = source.held < most ? source.held : most;
  if (!source.end_known && source.ended && source.held <= most) {
    // The text ends in this chunk, but the loop runs without its end: it
    // gets the lines up to the last LF now, and the last line (which needs
    // no LF at the end) when it runs again with the end.
    while (count > 0 && source.window[count - 1] != '\n') --count;
  }
  std::memcpy(into, source.window, count);
  return count;
}

// The first pass: the chunks' cleaned bytes counted, nothing kept.
struct JudgeSink {
  uint32_t cleaned;  // bytes of the cleaned text
};

bool chunk_sink_before(JudgeSink&, const ChunkAhead&) {
  return true;
}

uint8_t* chunk_sink_room(JudgeSink&, uint16_t) {
  return nullptr;
}

bool chunk_sink_take(JudgeSink& sink, const ChunkTaken& taken) {
  sink.cleaned += taken.length;
  return true;
}

// Writes count bytes at bytes to standard output: true when all went out;
// false with *failure set (STREAM_FULL, STREAM_FAILED or STREAM_ABORTED).
bool emit(const uint8_t* bytes, uint16_t count, int32_t* failure) {
  if (count == 0) return true;
  const int32_t written = standard_output_write(bytes, count);
  if (written == count) return true;
  *failure = written < 0 ? written : STREAM_FAILED;
  return false;
}

// The second pass: the chunks' cleaned bytes written to standard output.
struct OutputSink {
  int32_t failure;  // 0, or why a write failed
};

bool chunk_sink_before(OutputSink&, const ChunkAhead&) {
  return true;
}

uint8_t* chunk_sink_room(OutputSink&, uint16_t) {
  return nullptr;
}

bool chunk_sink_take(OutputSink& sink, const ChunkTaken& taken) {
  return emit(taken.bytes, taken.length, &sink.failure);
}

// The next piece of the first *count bytes of what was kept, read back into
// the cleaned area through kept (a source of Stream::KEPT from its start):
// its length, *count lessened by it; 0 once *count is 0. A read back that
// fails ends the run (fatal_exit).
uint16_t next_kept_piece(StreamSource& kept, uint32_t* count) {
  if (*count == 0) return 0;
  const uint16_t want =
      *count < current_file.chunk_size ? static_cast<uint16_t>(*count) : current_file.chunk_size;
  const uint16_t got = read_kept(kept, cleaned_area(), want);
  if (got == FS_FAIL || got == 0) fatal_exit(Fatal::UNKNOWN);
  *count -= got;
  return got;
}

// Writes the first count bytes of what was kept to standard output. False
// with *failure set when a write failed.
bool emit_kept(uint32_t count, int32_t* failure) {
  StreamSource kept{};
  kept.from = Stream::KEPT;
  kept.chunk = 1;
  while (const uint16_t got = next_kept_piece(kept, &count)) {
    if (!emit(cleaned_area(), got, failure)) return false;
  }
  return true;
}

// Passes the rest of standard input to standard output as it comes. False
// with *failure set when a read or a write failed.
bool pass_rest_through(int32_t* failure) {
  uint8_t* area = cleaned_area();
  for (;;) {
    const int32_t got = standard_input_read(area, current_file.chunk_size);
    if (got < 0) {
      *failure = got;
      return false;
    }
    if (!emit(area, static_cast<uint16_t>(got), failure)) return false;
    if (got < current_file.chunk_size) return true;
  }
}

// The end of a filter whose standard input or output failed (failure): a
// user abort, or an error line.
FilterEnd failed(int32_t failure, FileError line) {
  if (failure == STREAM_ABORTED) return FilterEnd::ABORTED;
  report_file_error(failure == STREAM_FULL ? FileError::DISK_FULL_OUTPUT : line, nullptr);
  return FilterEnd::FAILED;
}

// A refused text: its error line, and (but in a check run) the input as it
// came on standard output: what was kept, the piece the keep refused (in the
// window, after what it held), and the rest of standard input.
FilterEnd refuse_text(FileError code, const StreamSource& source) {
  report_file_error(code, nullptr);
  if (run_settings.flags & CHECK_ONLY) return FilterEnd::REFUSED;
  int32_t failure = 0;
  if (!emit_kept(source.kept, &failure) ||
      !emit(source.window + source.held, source.unkept, &failure) ||
      (!source.ended && !pass_rest_through(&failure))) {
    return failed(failure, FileError::OPEN_OUTPUT);
  }
  return FilterEnd::REFUSED;
}

// The end of a first pass that did not run to the end of the text: the
// refusal, the failure or the abort it comes to.
FilterEnd first_pass_stopped(LoopEnd end, const StreamSource& source) {
  if (end == LoopEnd::ABORTED) return FilterEnd::ABORTED;
  if (end == LoopEnd::BINARY) return refuse_text(FileError::BINARY, source);
  if (end == LoopEnd::LINE_TOO_LONG) return refuse_text(FileError::LINE_EXCEEDED, source);
  // The stream stopped the loop.
  if (source.too_large) return refuse_text(FileError::TOO_LARGE, source);
  if (source.refused) return refuse_text(*source.refused, source);
  return failed(source.failure, FileError::OPEN);
}

// The first pass: standard input read to its end and kept (but in a check
// run), judged by the chunk loop through a sink that keeps nothing; *sink
// counts the cleaned bytes. DONE when the whole text passed; another end
// when it stopped (first_pass_stopped says what it comes to).
LoopEnd judge_input(const CleanOptions& options, StreamSource& source, JudgeSink& sink) {
  // The binary probe of a file's first 500 bytes, before it is read.
  if (!fill_window(source)) return LoopEnd::READ_FAILED;
  if (is_binary_start(source.window, source.held)) return LoopEnd::BINARY;
  ChunkLoop loop{cleaned_area(), current_file.chunk_size, END_UNKNOWN, !options.line_by_line, true};
  uint32_t position = 0;
  LoopEnd end = clean_chunks(options, loop, source, sink, &position);
  if (end != LoopEnd::DONE || position == source.start + source.held) return end;
  // The last line, which no LF ends: the loop runs again, up to the end.
  source.end_known = true;
  loop.end = source.start + source.held;
  return clean_chunks(options, loop, source, sink, &position);
}

// The second pass: what was kept (size bytes) cleaned again, straight to
// standard output.
FilterEnd write_cleaned(const CleanOptions& options, uint32_t size) {
  StreamSource source{};
  source.window = window_block;
  source.room = static_cast<uint16_t>(current_file.chunk_size + 1);
  source.end_known = true;
  source.from = Stream::KEPT;
  source.chunk = 1;
  line_clean_start();
  OutputSink sink{0};
  const ChunkLoop loop{cleaned_area(), current_file.chunk_size, size, !options.line_by_line, true};
  uint32_t position = 0;
  switch (clean_chunks(options, loop, source, sink, &position)) {
    case LoopEnd::DONE:
      return FilterEnd::WRITTEN;
    case LoopEnd::ABORTED:
      return FilterEnd::ABORTED;
    case LoopEnd::STOPPED:
      return failed(sink.failure, FileError::OPEN_OUTPUT);
    default:
      // What was kept no longer reads back as the text that was judged.
      fatal_exit(Fatal::UNKNOWN);
  }
}

// The records of -k2 and -k3 for the lines of the first count bytes of
// what was kept, under the path "-".
void report_kept_lines(const CleanOptions& options, uint32_t count) {
  LineReport report;
  line_report_start(&report, options, "-");
  StreamSource kept{};
  kept.from = Stream::KEPT;
  kept.chunk = 1;
  while (const uint16_t got = next_kept_piece(kept, &count)) {
    line_report_text(&report, cleaned_area(), got);
  }
  line_report_end(&report);
}

// Sets current_file.encoding as option j gives it before the text is read:
// EUC-JP for jE, UTF-8 for jU, else Shift-JIS. True under j1, where the
// encoding is decided from the whole text once it has been read (and until
// then the text is judged as Shift-JIS).
bool set_given_encoding() {
  current_file.encoding = FILE_SHIFT_JIS;
  switch (run_settings.text_encoding) {
    case TEXT_EUC:
      current_file.encoding = FILE_EUC_JP;
      return false;
    case TEXT_UTF8:
      current_file.encoding = FILE_UTF_8;
      return false;
    case TEXT_DECIDED:
      return true;
    default:
      return false;
  }
}

// The first pass again, over what was kept (size bytes), in the encoding
// decided after it: *sink counts the cleaned bytes anew. DONE, or ABORTED on
// a user abort; what was kept that no longer reads back as the text judged
// before ends the run (fatal_exit).
LoopEnd judge_kept(const CleanOptions& options, uint32_t size, JudgeSink& sink) {
  StreamSource source{};
  source.window = window_block;
  source.room = static_cast<uint16_t>(current_file.chunk_size + 1);
  source.end_known = true;
  source.from = Stream::KEPT;
  source.chunk = 1;
  line_clean_start();
  current_file.content_changed = 0;
  sink.cleaned = 0;
  const ChunkLoop loop{cleaned_area(), current_file.chunk_size, size, !options.line_by_line, true};
  uint32_t position = 0;
  const LoopEnd end = clean_chunks(options, loop, source, sink, &position);
  if (end != LoopEnd::DONE && end != LoopEnd::ABORTED) fatal_exit(Fatal::UNKNOWN);
  return end;
}

// The filter's text and the second pass, once the window is held.
FilterEnd clean_with_window() {
  const bool check = (run_settings.flags & CHECK_ONLY) != 0;
  const bool decide = set_given_encoding();
  // No progress is shown: the console is for errors alone.
  CleanOptions options = run_clean_options();
  options.show_progress = false;
  StreamSource source{};
  source.window = window_block;
  source.room = static_cast<uint16_t>(current_file.chunk_size + 1);
  source.from = Stream::INPUT;
  // A check run keeps the text only when its lines are to be listed or it
  // may have to be judged again in the encoding decided for it.
  source.keep = !check || run_settings.check_level >= 2 || decide;
  utf8_scan_start(&source.utf8);
  source.decide = decide;
  if (decide) encoding_guess_start(&source.guess);
  line_clean_start();
  cleaned_places_start();
  JudgeSink sink{0};
  const LoopEnd end = judge_input(options, source, sink);
  if (end != LoopEnd::DONE) return first_pass_stopped(end, source);
  // UTF-8 text is not Shift-JIS: under j0 cleaning would break its characters.
  if (utf8_text_refused() && utf8_scan_is_utf8_text(source.utf8)) {
    return refuse_text(FileError::UTF8, source);
  }
  const uint32_t size = source.start + source.held;
  if (decide) {
    if (const std::optional<FileError> refused =
            take_encoding_decision(encoding_guess_end(source.guess))) {
      return refuse_text(*refused, source);
    }
    // The text was judged as Shift-JIS: judged again in another encoding.
    if (current_file.encoding != FILE_SHIFT_JIS) {
      options.encoding = static_cast<TextEncoding>(current_file.encoding);
      if (judge_kept(options, size, sink) == LoopEnd::ABORTED) return FilterEnd::ABORTED;
    }
  }
  const bool changes = sink.cleaned != size || current_file.content_changed != 0;
  if (check) {
    if (changes && run_settings.check_level >= 2) report_kept_lines(options, size);
    check_report_file("-", changes ? would_change_words : unchanged_words);
    return changes ? FilterEnd::WOULD_CHANGE : FilterEnd::CLEAN;
  }
  if (changes) return write_cleaned(options, size);
  // Cleaning leaves the text as it is: the input goes out as it came.
  int32_t failure = 0;
  if (!emit_kept(source.kept, &failure)) return failed(failure, FileError::OPEN_OUTPUT);
  return FilterEnd::WRITTEN;
}

}  // namespace

FilterEnd clean_standard_input() {
  current_file.content_changed = 0;
  current_file.unchanged_prefix = 0;
  // The records of a check run name standard input "-".
  std::strcpy(current_file.shell_path, "-");
  const uint16_t obtained = chunk_store_open(static_cast<uint16_t>(CHUNK_LIMIT + 5));
  if (obtained == 0) fatal_exit(Fatal::WORK_MEMORY);
  run_state |= BUFFER_HELD;
  // A buffer without room for one byte of text would read nothing.
  if (obtained <= 5) fatal_exit(Fatal::WORK_MEMORY);
  current_file.chunk_size = static_cast<uint16_t>(obtained - 5);
  window_block = far_alloc(uint32_t{current_file.chunk_size} + 1);
  if (!window_block) fatal_exit(Fatal::WORK_MEMORY);
  const FilterEnd end = clean_with_window();
  far_free(window_block);
  window_block = nullptr;
  return end;
}
