// The file pipeline: one file from the binary probe to the last close, in its
// phases: open and ask, read and clean, open the output, write, report. It
// reads the file chunk by chunk into the work buffer, cleans it there, keeps
// the cleaned text (engine/cleaned_text) and writes it out only when the
// whole file has been read and something changed. The chunks at the start of
// the file that cleaning leaves as they are are not kept: they are counted,
// and their bytes taken from the input when it is written.
#include "engine/pipeline.h"

#include <cstring>

#include "console/messages.h"
#include "console/pc98_console.h"
#include "driver/settings.h"
#include "engine/chunk_check.h"
#include "engine/cleaned_text.h"
#include "engine/current_file.h"
#include "engine/file_tests.h"
#include "engine/line_clean.h"
#include "engine/progress.h"
#include "engine/rescue.h"
#include "engine/utf8_scan.h"
#include "storage/chunk_store.h"
#include "storage/disk_space.h"
#include "storage/dos_files.h"

namespace {

// Largest chunk read at once: a work buffer of at most 65,531 bytes holds the
// 2 unused bytes, the 2 bytes between the cleaned area and the chunk, the
// chunk and its sentinel.
constexpr uint32_t CHUNK_LIMIT = 65526;

// What a phase of process_file leaves: GO_ON for the next phase, or the
// result that process_file returns at once (1 the file is refused and
// released, 0 the user typed Ctrl-C).
constexpr uint16_t GO_ON = 2;

// The values of one call of process_file that its phases share.
struct FileJob {
  uint8_t attributes;          // the attributes of the call
  uint32_t size;               // the size of the call
  uint16_t output_attributes;  // of an existing output file elsewhere; FS_FAIL when none
  FileStamp stamp;             // the input's date and time, kept for option t in place
  uint32_t total;              // bytes of the cleaned file
  bool utf8_text;              // the whole text is UTF-8 with a multi-byte character
};

// A per-file error: the error line, the release of what the file holds, and
// the result that lets the run go on with the next file.
uint16_t refuse(int16_t code) {
  report_file_error(code, nullptr);
  release_file_resources();
  return 1;
}

bool option(uint16_t bit) {
  return (run_settings.flags & bit) != 0;
}

bool elsewhere() {
  return (run_state & OUT_ELSEWHERE) != 0;
}

// Moves the position of handle to position bytes from the start, in steps
// that fit the signed 32-bit offset of a DOS seek.
void seek_from_start(uint16_t handle, uint32_t position) {
  constexpr uint32_t STEP = 0x7FFFFFFF;
  fs_seek(handle, static_cast<int32_t>(position < STEP ? position : STEP), 0);
  if (position > STEP) fs_seek(handle, static_cast<int32_t>(position - STEP), 1);
}

// Reads the input's date and time through its handle (option t, in place).
void keep_time_stamp(FileStamp* stamp) {
  if (fs_get_time(current_file.input_handle, stamp) == FS_FAIL) fatal_exit(FATAL_UNKNOWN);
}

// The disk space test of option f before writing total bytes over existing
// ones on the output's disk, with the question when there is too little
// room. True: the file is to be refused.
bool space_refused(uint32_t existing, uint32_t total) {
  if (!option(CHECK_SPACE) || disk_space_enough(run_settings.output_name, existing, total)) {
    return false;
  }
  if (option(SHOW_BAR)) console_write("\x1b[u\x1b[9D");
  return ask_user(QUESTION_DISK_SPACE, 0) == 0;
}

// The incomplete line of carry bytes at the end of a chunk is read again at
// the start of the next one: the input's position and the bytes read move
// back by it.
void read_again(uint16_t carry, uint32_t* bytes_read) {
  if (carry == 0) return;
  fs_seek(current_file.input_handle, -static_cast<int32_t>(carry), 1);
  *bytes_read -= carry;
}

// Puts a cleaned chunk of length bytes at bytes away (store_cleaned_chunk);
// in a check run (option k) only its length is counted in job->total, so
// nothing is kept and nothing spills to a temporary file. -1 or the code to
// refuse the file with, as store_cleaned_chunk.
int16_t put_away(FileJob* job, const uint8_t* bytes, uint16_t length) {
  if (option(CHECK_ONLY)) {
    job->total += length;
    return -1;
  }
  return store_cleaned_chunk(bytes, length);
}

// Open and ask: the binary probe, the input, the work buffer, the head line, the questions.
uint16_t open_and_ask(FileJob* job) {
  if (is_binary_file(current_file.path)) return refuse(FILE_ERROR_BINARY);
  if (option(OUTPUT_NAMED) || option(NEW_EXTENSION)) run_state |= OUT_ELSEWHERE;
  uint16_t handle = fs_open(current_file.path, 0);
  if (handle == FS_FAIL) return refuse(FILE_ERROR_OPEN);
  current_file.input_handle = handle;
  run_state |= INPUT_OPEN;

  uint32_t request = job->size < CHUNK_LIMIT ? job->size : CHUNK_LIMIT;
  uint16_t obtained = chunk_store_open(static_cast<uint16_t>(request + 5));
  if (obtained == 0) fatal_exit(FATAL_WORK_MEMORY);
  run_state |= BUFFER_HELD;
  // A buffer without room for one byte of text would read nothing and take
  // the file for empty: it counts as no work memory.
  if (obtained <= 5) fatal_exit(FATAL_WORK_MEMORY);
  current_file.chunk_size = static_cast<uint16_t>(obtained - 5);

  show_head_line();
  // A check run writes nothing: no question guards a write, no output is settled.
  if (option(CHECK_ONLY)) return GO_ON;
  if (job->attributes & (ATTR_READ_ONLY | ATTR_HIDDEN | ATTR_SYSTEM)) {
    if (!ask_user(QUESTION_TARGET_SPECIAL, 0)) return refuse(FILE_ERROR_SPECIAL);
  }
  if (!elsewhere() && option(KEEP_TIMESTAMP)) keep_time_stamp(&job->stamp);

  // An output name that does not fit its buffer names no file to write.
  if (!build_output_name()) return refuse(FILE_ERROR_OPEN_OUTPUT);
  // The attributes of an existing output file; in place they are those of
  // the call, and the name is not looked up again.
  job->output_attributes = elsewhere() ? fs_get_attr(run_settings.output_name) : FS_FAIL;
  if (elsewhere() && job->output_attributes != FS_FAIL) {
    if (same_file(current_file.path, run_settings.output_name)) {
      if (!ask_user(QUESTION_OUTPUT_IS_TARGET, 0)) return refuse(FILE_ERROR_SAME_FILE);
      run_state &= static_cast<uint16_t>(~OUT_ELSEWHERE);
      if (option(KEEP_TIMESTAMP)) keep_time_stamp(&job->stamp);
    } else {
      if (!ask_user(QUESTION_OUTPUT_EXISTS, 0)) return refuse(FILE_ERROR_EXISTS);
      if (job->output_attributes & (ATTR_READ_ONLY | ATTR_HIDDEN | ATTR_SYSTEM)) {
        if (!ask_user(QUESTION_OUTPUT_SPECIAL, 0)) return refuse(FILE_ERROR_SPECIAL_OUTPUT);
      }
    }
  }
  return GO_ON;
}

// Read and clean: each chunk read, checked or cleaned, and put away; job->total set.
uint16_t read_and_clean(FileJob* job) {
  progress_start(job->size);
  line_clean_start();
  uint32_t bytes_read = 0;
  uint8_t* area = cleaned_area();
  uint8_t* chunk = area + CHUNK_START;
  bool bar = option(SHOW_BAR);
  // Each chunk is first checked at memory speed. While no chunk has changed
  // yet, one that cleaning leaves as it is only lengthens the prefix; after
  // that it is stored as it was read, without the line loop. The bar, which
  // counts bytes and marks line by line, always takes the line loop.
  bool in_prefix = true;
  // The UTF-8 test sees every byte of the file once, as it is read: the
  // incomplete line read again at the start of the next chunk was seen at the
  // end of the chunk before. scanned: the bytes of the file seen so far.
  Utf8Scan utf8;
  utf8_scan_start(&utf8);
  uint32_t scanned = 0;
  for (;;) {
    uint16_t count = fs_read(current_file.input_handle, chunk, current_file.chunk_size);
    if (count == FS_FAIL) fatal_exit(FATAL_UNKNOWN);
    if (count == 0) break;
    bytes_read += count;
    chunk[count] = 0;
    const uint32_t seen = scanned - (bytes_read - count);
    if (seen < count) utf8_scan_bytes(&utf8, chunk + seen, count - seen);
    scanned = bytes_read;
    if (!bar) {
      // A chunk that passes the check holds no 0x00 byte either.
      ChunkCheck check = check_unchanged(chunk, count, bytes_read == job->size);
      if (check.unchanged) {
        if (user_abort_pending()) return 0;
        progress_count_lines(check.lines);
        read_again(static_cast<uint16_t>(count - check.kept), &bytes_read);
        if (in_prefix) {
          current_file.unchanged_prefix += check.kept;
          continue;
        }
        int16_t refused = put_away(job, chunk, check.kept);
        if (refused >= 0) return refuse(refused);
        continue;
      }
      in_prefix = false;
    }
    if (std::memchr(chunk, 0, count)) return refuse(FILE_ERROR_BINARY);
    ChunkResult cleaned = clean_chunk(area, count, bytes_read == job->size);
    if (cleaned.status == CHUNK_ABORTED) return 0;
    if (cleaned.status == CHUNK_LINE_TOO_LONG) return refuse(FILE_ERROR_LINE_EXCEEDED);
    read_again(cleaned.carry, &bytes_read);
    int16_t refused = put_away(job, area, cleaned.cleaned);
    if (refused >= 0) return refuse(refused);
  }

  fs_close(current_file.input_handle);
  run_state &= static_cast<uint16_t>(~INPUT_OPEN);
  const uint32_t stored = output_total_size();
  if (stored == FS_FAIL32) fatal_exit(FATAL_UNKNOWN);
  job->total += stored + current_file.unchanged_prefix;
  job->utf8_text = utf8_scan_is_utf8_text(utf8);
  return GO_ON;
}

// Open the output: created, or opened after its read-only bit is cleared; its handle recorded.
uint16_t open_output(FileJob* job) {
  const char* name = run_settings.output_name;
  const bool exists = !elsewhere() || job->output_attributes != FS_FAIL;
  // The attributes to give back when the file is refused after the change.
  const uint16_t attributes = elsewhere() ? job->output_attributes : job->attributes;
  bool cleared = false;
  uint16_t handle;
  if (!exists) {
    if (space_refused(0, job->total)) return refuse(FILE_ERROR_DISK_FULL_OUTPUT);
    handle = fs_create_new(name);
  } else {
    if (attributes & ATTR_READ_ONLY) {
      if (fs_set_attr(name, static_cast<uint16_t>(attributes & ~ATTR_READ_ONLY)) == FS_FAIL) {
        return refuse(elsewhere() ? FILE_ERROR_ATTRIBUTE_OUTPUT : FILE_ERROR_ATTRIBUTE);
      }
      cleared = true;
    }
    handle = fs_open(name, 1);
  }
  if (handle == FS_FAIL) {
    if (cleared) fs_set_attr(name, attributes);
    return refuse(FILE_ERROR_OPEN_OUTPUT);
  }
  current_file.output_handle = handle;
  run_state |= OUTPUT_OPEN;
  if (exists && elsewhere() && option(CHECK_SPACE)) {
    uint32_t existing = fs_size(handle);
    if (existing == FS_FAIL32) existing = 0;  // credit nothing when the size is unknown
    if (space_refused(existing, job->total)) {
      if (cleared) fs_set_attr(name, attributes);
      return refuse(FILE_ERROR_DISK_FULL_OUTPUT);
    }
  }
  return GO_ON;
}

// Write: the output cut after the unchanged prefix, the cleaned text written, the output closed.
uint16_t write_file(FileJob* job) {
  // The output is cut at the end of the unchanged prefix. In place the
  // prefix is already there; another file gets it copied first (before the
  // cut, so an output that is the input under another name keeps it). In
  // place, the time stamp (option t) and the attributes (option a) are given
  // back after the write; a failed rewrite in place is rescued, then fatal.
  const uint32_t prefix = current_file.unchanged_prefix;
  uint16_t result = 0;
  if (elsewhere()) {
    result = copy_prefix();
  } else if (prefix > 0) {
    seek_from_start(current_file.output_handle, prefix);
  }
  if (result == 0) {
    fs_truncate(current_file.output_handle);
    // A cut anywhere but after the prefix would lose or keep wrong bytes.
    if (prefix > 0 && fs_size(current_file.output_handle) != prefix) result = 2;
  }
  if (result == 0) result = write_output(current_file.chunk_size);
  if (result != 0) {
    if (!elsewhere()) {
      // The file has been cut: its text must not be lost with the store.
      rescue_cleaned_text();
      fatal_exit(FATAL_UNKNOWN);
    }
    // An incomplete output to another file is deleted by the release.
    run_state |= OUTPUT_PARTIAL;
    if (result == 2) fatal_exit(FATAL_UNKNOWN);
    return refuse(FILE_ERROR_DISK_FULL_OUTPUT);
  }
  const bool in_place = !elsewhere();
  if (in_place && option(KEEP_TIMESTAMP)) {
    fs_seek(current_file.output_handle, 0, 0);
    if (fs_set_time(current_file.output_handle, &job->stamp) == FS_FAIL) fatal_exit(FATAL_UNKNOWN);
  }
  fs_close(current_file.output_handle);
  run_state &= static_cast<uint16_t>(~OUTPUT_OPEN);
  if (in_place && option(KEEP_ATTRIBUTES)) {
    if (fs_set_attr(run_settings.output_name, job->attributes) == FS_FAIL) {
      fatal_exit(FATAL_UNKNOWN);
    }
  }
  return GO_ON;
}

// Report: the result line, and the release of what the file holds.
uint16_t report(const FileJob& job) {
  show_result_line(job.size, job.total);
  release_file_resources();
  return 1;
}

}  // namespace

uint32_t files_would_change = 0;

uint16_t process_file(uint8_t attributes, uint32_t size) {
  current_file.content_changed = 0;
  current_file.unchanged_prefix = 0;
  FileJob job{attributes, size, FS_FAIL, FileStamp{}, 0, false};
  // A file of 4 GiB or more does not fit the 32-bit counts: it is refused
  // before anything is read, and so left untouched.
  if (current_file.host_size > 0xFFFFFFFFull || size == 0xFFFFFFFF) {
    return refuse(FILE_ERROR_TOO_LARGE);
  }
  if (size == 0) {
    // An empty file is never opened, tested or written.
    progress_empty_file();
    return report(job);
  }
  uint16_t result = open_and_ask(&job);
  if (result == GO_ON) result = read_and_clean(&job);
  if (result != GO_ON) return result;
  // UTF-8 text is not Shift-JIS: cleaning would break its characters (the
  // bytes 0x81 0x40 inside one read as a full-width space). Its bytes cannot
  // be told from Shift-JIS text that happens to be valid UTF-8, which is
  // refused too: the safe side.
  if (job.utf8_text) return refuse(FILE_ERROR_UTF8);
  const bool changes = job.total != size || current_file.content_changed != 0;
  if (option(CHECK_ONLY)) {
    // The result line says that the file would change; nothing is written.
    if (changes) ++files_would_change;
    return report(job);
  }
  // A file whose cleaned text equals its old text is never opened for writing.
  if (changes) {
    result = open_output(&job);
    if (result == GO_ON) result = write_file(&job);
    if (result != GO_ON) return result;
  }
  return report(job);
}
