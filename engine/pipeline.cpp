// The file pipeline: one file from the binary probe to the last close. It
// reads the file chunk by chunk into the work buffer, cleans it there, keeps
// the cleaned chunks in the store (or the temporary file) and writes them out
// only when the whole file has been read and something changed. The chunks
// at the start of the file that cleaning leaves as they are are not kept:
// they are counted, and their bytes taken from the input when it is written.
#include "engine/pipeline.h"

#include <cstdio>
#include <cstring>

#include "console/messages.h"
#include "console/pc98_console.h"
#include "console/sjis.h"
#include "driver/settings.h"
#include "engine/current_file.h"
#include "engine/file_tests.h"
#include "engine/line_clean.h"
#include "engine/progress.h"
#include "storage/chunk_store.h"
#include "storage/disk_space.h"
#include "storage/dos_files.h"
#include "storage/work_dir.h"

namespace {

// Largest chunk read at once: a work buffer of at most 65,531 bytes holds the
// 2 unused bytes, the 2 bytes between the cleaned area and the chunk, the
// chunk and its sentinel.
constexpr uint32_t CHUNK_LIMIT = 65526;
// Offset of the cleaned area in the work buffer; the chunk is read 2 bytes
// after it, so a cleaned line never overtakes the bytes still to be cleaned.
constexpr uint16_t CLEANED_AREA = 2;
constexpr uint16_t CHUNK_START = 2;  // offset of a fresh chunk in the cleaned area
// Highest number tried for a rescue file's extension (R01 .. R99).
constexpr int RESCUE_TRIES = 99;

// Bytes at the start of the file in hand that cleaning leaves exactly as they
// are: the chunks read before the first one that changes. They are not in
// the store; the output gets them from the input file.
uint32_t unchanged_prefix = 0;

uint8_t* cleaned_area() {
  return chunk_store.work_buffer + CLEANED_AREA;
}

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

// Writes count bytes from data to handle. 0 done, 1 fewer bytes written, 2 the
// write failed. A count of 0 writes nothing: a DOS write of 0 bytes would cut
// the file at its position.
uint16_t write_piece(uint16_t handle, const uint8_t* data, uint16_t count) {
  if (count == 0) return 0;
  uint16_t written = fs_write(handle, data, count);
  if (written == FS_FAIL) return 2;
  return written < count ? 1 : 0;
}

// Copies the unchanged prefix from the input file (opened again to read) to
// handle at its position, in pieces of chunk_size bytes through the cleaned
// area. 0 done (also when there is no prefix), 1 a write wrote fewer bytes,
// 2 a read or write failed or the input no longer holds the whole prefix.
uint16_t copy_prefix(uint16_t handle) {
  if (unchanged_prefix == 0) return 0;
  uint16_t input = fs_open(current_file.path, 0);
  if (input == FS_FAIL) return 2;
  current_file.input_handle = input;
  run_state |= INPUT_OPEN;
  uint16_t result = 0;
  for (uint32_t left = unchanged_prefix; left > 0 && result == 0;) {
    uint16_t want =
        left < current_file.chunk_size ? static_cast<uint16_t>(left) : current_file.chunk_size;
    uint16_t count = fs_read(input, cleaned_area(), want);
    if (count == FS_FAIL || count == 0) {
      result = 2;
    } else {
      result = write_piece(handle, cleaned_area(), count);
      left -= count;
    }
  }
  fs_close(input);
  run_state &= static_cast<uint16_t>(~INPUT_OPEN);
  return result;
}

// The whole cleaned text to handle: the unchanged prefix, the stored chunks
// and the temporary file. Results as write_output.
uint16_t write_cleaned_text(uint16_t handle) {
  uint16_t output = current_file.output_handle;
  current_file.output_handle = handle;
  uint16_t result = copy_prefix(handle);
  if (result == 0) result = write_output(current_file.chunk_size);
  current_file.output_handle = output;
  return result;
}

// Moves the position of handle to position bytes from the start, in steps
// that fit the signed 32-bit offset of a DOS seek.
void seek_from_start(uint16_t handle, uint32_t position) {
  constexpr uint32_t STEP = 0x7FFFFFFF;
  fs_seek(handle, static_cast<int32_t>(position < STEP ? position : STEP), 0);
  if (position > STEP) fs_seek(handle, static_cast<int32_t>(position - STEP), 1);
}

// Tries to create the rescue file in directory (a path ending in a separator)
// under the stem of the input's name and the extensions R01 .. R99; the first
// name that does not exist yet is taken. Writes the whole cleaned text there
// (the unchanged prefix read back from the input, which still holds it). True
// with name holding the rescue file's name when every byte was written; a
// rescue file written short is deleted.
bool rescue_into(const char* directory, const char* stem, char* name) {
  uint16_t dir_length = text_length(directory);
  if (dir_length + 4 + 1 > PATH_BUFFER - 1) return false;
  char* end = text_copy(name, directory) + dir_length;
  // The stem is cut (never inside a double-byte character) to fit the buffer.
  sjis_copy_bounded(end, stem, static_cast<uint16_t>(PATH_BUFFER - 1 - dir_length - 4));
  end += text_length(end);
  for (int number = 1; number <= RESCUE_TRIES; ++number) {
    std::snprintf(end, 5, ".R%02d", number);
    uint16_t handle = fs_create_private(name);
    if (handle == FS_FAIL) {
      if (fs_get_attr(name) != FS_FAIL) continue;  // taken: try the next number
      return false;                                // the directory cannot take a file
    }
    uint16_t result = write_cleaned_text(handle);
    fs_close(handle);
    if (result == 0) return true;
    fs_delete(name);
    return false;
  }
  return false;
}

// A write failed while the file was rewritten in place, after it had been cut
// at the end of its unchanged prefix: the rest of the cleaned text lives only
// in the store and the temporary file, which the release is about to give
// up. Saves the whole cleaned text to a new file that replaces nothing (in
// the work directory, else beside the input) and puts its name, or the news
// that nothing could be saved, into fatal_note for the fatal line.
void rescue_cleaned_text() {
  char directory[PATH_BUFFER];
  char stem[PATH_BUFFER];
  char name[PATH_BUFFER];
  // The input's name without its extension.
  sjis_copy_bounded(directory, current_file.path, PATH_BUFFER - 1);
  to_slashes(directory);
  char* slash = std::strrchr(directory, '/');
  text_copy(stem, slash ? slash + 1 : directory);
  char* dot = std::strchr(stem, '.');
  if (dot && dot != stem) *dot = 0;
  if (stem[0] == 0 || stem[0] == '.') text_copy(stem, "ZIVRA");

  // The work directory, without the temporary file's name while spilling.
  text_copy(directory, run_settings.work_path);
  if (run_state & SPILLING) cut_file_name(directory, nullptr);
  bool saved = rescue_into(directory, stem, name);
  if (!saved) {
    // Beside the input: its path up to its last separator (none: the
    // current directory).
    sjis_copy_bounded(directory, current_file.path, PATH_BUFFER - 1);
    to_slashes(directory);
    char* last = std::strrchr(directory, '/');
    if (last) {
      last[1] = 0;
    } else {
      directory[0] = 0;
    }
    to_backslashes(directory);
    saved = rescue_into(directory, stem, name);
  }
  if (!saved) {
    std::snprintf(fatal_note, sizeof fatal_note, "The cleaned text of %s could not be saved.",
                  current_file.path);
    return;
  }
  // The rescue file by its full name, whatever the work directory looked like.
  char shown[128];
  if (fs_true_name(shown, name) == FS_FAIL) text_copy(shown, name);
  int length = std::snprintf(fatal_note, sizeof fatal_note,
                             "The cleaned text of %s is saved in %s.", current_file.path, shown);
  if (length < 0 || static_cast<size_t>(length) >= sizeof fatal_note) {
    std::snprintf(fatal_note, sizeof fatal_note, "The cleaned text is saved in %s.", shown);
  }
}

// Reads the input's date and time through its handle (option t, in place).
void keep_time_stamp(FileStamp* stamp) {
  if (fs_get_time(current_file.input_handle, stamp) == FS_FAIL) fatal_exit(FATAL_UNKNOWN);
}

// The question about too little room on the output's disk. True: write.
bool try_despite_space() {
  if (option(SHOW_BAR)) console_write("\x1b[u\x1b[9D");
  return ask_user(QUESTION_DISK_SPACE, 0) != 0;
}

// Puts the cleaned chunk (length bytes at bytes, in the work buffer) away: in
// the store, or in the temporary file once the store has refused one. -1:
// kept; otherwise the per-file error code to refuse the file with.
int16_t put_chunk_away(const uint8_t* bytes, uint16_t length) {
  if (!(run_state & SPILLING)) {
    ChunkRecord* record = chunk_store_append(length);
    if (record) {
      std::memcpy(record->data, bytes, length);
      record->length = length;
      return -1;
    }
    run_state |= SPILLING;
    text_append(run_settings.work_path, "?.??");
    // Readable by its owner alone: the temporary file holds the user's text
    // and may sit in a shared directory; it never replaces anything.
    uint16_t handle = create_temp_file(run_settings.work_path, run_settings.output_name);
    if (handle == TEMP_NO_NAME) fatal_exit(FATAL_TEMP_NAME);
    if (handle == FS_FAIL) return FILE_ERROR_OPEN_TEMP;
    current_file.temp_handle = handle;
    run_state |= TEMP_OPEN | TEMP_EXISTS;
  }
  uint16_t result = write_piece(current_file.temp_handle, bytes, length);
  if (result == 2) fatal_exit(FATAL_UNKNOWN);
  if (result == 1) return FILE_ERROR_DISK_FULL_TEMP;
  return -1;
}

}  // namespace

uint16_t process_file(uint8_t attributes, uint32_t size) {
  current_file.content_changed = 0;
  unchanged_prefix = 0;
  // A file of 4 GiB or more does not fit the 32-bit counts: it is refused
  // before anything is read, and so left untouched.
  if (current_file.host_size > 0xFFFFFFFFull || size == 0xFFFFFFFF) return refuse(FILE_ERROR_TOO_LARGE);

  if (size == 0) {
    // An empty file is never opened, tested or written.
    progress_state.line_count = 0;
    show_result_line(0, 0);
    release_file_resources();
    return 1;
  }

  // Before reading.
  if (is_binary_file(current_file.path)) return refuse(FILE_ERROR_BINARY);
  if (option(OUTPUT_NAMED) || option(NEW_EXTENSION)) run_state |= OUT_ELSEWHERE;
  uint16_t handle = fs_open(current_file.path, 0);
  if (handle == FS_FAIL) return refuse(FILE_ERROR_OPEN);
  current_file.input_handle = handle;
  run_state |= INPUT_OPEN;

  uint32_t request = size < CHUNK_LIMIT ? size : CHUNK_LIMIT;
  uint16_t obtained = chunk_store_open(static_cast<uint16_t>(request + 5));
  if (obtained == 0) fatal_exit(FATAL_WORK_MEMORY);
  run_state |= BUFFER_HELD;
  // A buffer without room for one byte of text would read nothing and take
  // the file for empty: it counts as no work memory.
  if (obtained <= 5) fatal_exit(FATAL_WORK_MEMORY);
  current_file.chunk_size = static_cast<uint16_t>(obtained - 5);

  show_head_line();
  if (attributes & (ATTR_READ_ONLY | ATTR_HIDDEN | ATTR_SYSTEM)) {
    if (!ask_user(QUESTION_TARGET_SPECIAL, 0)) return refuse(FILE_ERROR_SPECIAL);
  }
  FileStamp stamp{};
  if (!(run_state & OUT_ELSEWHERE) && option(KEEP_TIMESTAMP)) keep_time_stamp(&stamp);

  // An output name that does not fit its buffer names no file to write.
  if (!build_output_name()) return refuse(FILE_ERROR_OPEN_OUTPUT);
  // The attributes of an existing output file; in place they are those of
  // the call, and the name is not looked up again.
  uint16_t output_attributes =
      (run_state & OUT_ELSEWHERE) ? fs_get_attr(run_settings.output_name) : FS_FAIL;
  if ((run_state & OUT_ELSEWHERE) && output_attributes != FS_FAIL) {
    if (same_file(current_file.path, run_settings.output_name)) {
      if (!ask_user(QUESTION_OUTPUT_IS_TARGET, 0)) return refuse(FILE_ERROR_SAME_FILE);
      run_state &= static_cast<uint16_t>(~OUT_ELSEWHERE);
      if (option(KEEP_TIMESTAMP)) keep_time_stamp(&stamp);
    } else {
      if (!ask_user(QUESTION_OUTPUT_EXISTS, 0)) return refuse(FILE_ERROR_EXISTS);
      if (output_attributes & (ATTR_READ_ONLY | ATTR_HIDDEN | ATTR_SYSTEM)) {
        if (!ask_user(QUESTION_OUTPUT_SPECIAL, 0)) return refuse(FILE_ERROR_SPECIAL_OUTPUT);
      }
    }
  }
  progress_start(size);
  uint32_t bytes_read = 0;
  empty_run = 0;

  // Reading and cleaning, once per chunk.
  uint8_t* area = cleaned_area();
  bool bar = option(SHOW_BAR);
  // Each chunk is first checked at memory speed. While no chunk has changed
  // yet, one that cleaning leaves as it is only lengthens the prefix; after
  // that it is stored as it was read, without the line loop. The bar, which
  // counts bytes and marks line by line, always takes the line loop.
  bool in_prefix = true;
  for (;;) {
    uint16_t count =
        fs_read(current_file.input_handle, area + CHUNK_START, current_file.chunk_size);
    if (count == FS_FAIL) fatal_exit(FATAL_UNKNOWN);
    if (count == 0) break;
    bytes_read += count;
    area[CHUNK_START + count] = 0;
    if (!bar) {
      // A chunk that passes the check holds no 0x00 byte either.
      ChunkCheck check = check_unchanged(area + CHUNK_START, count, bytes_read == size);
      if (check.unchanged) {
        if (user_abort_pending()) return 0;
        // The counter jumps by the chunk's lines, as the line loop would
        // have counted them.
        if (progress_state.display_mode != 0) progress_state.line_count += check.lines;
        progress_step();
        progress_take_back();
        uint16_t carry = static_cast<uint16_t>(count - check.kept);
        if (carry > 0) {
          fs_seek(current_file.input_handle, -static_cast<int32_t>(carry), 1);
          bytes_read -= carry;
        }
        if (in_prefix) {
          unchanged_prefix += check.kept;
          continue;
        }
        int16_t refused = put_chunk_away(area + CHUNK_START, check.kept);
        if (refused >= 0) return refuse(refused);
        continue;
      }
      in_prefix = false;
    }
    if (std::memchr(area + CHUNK_START, 0, count)) return refuse(FILE_ERROR_BINARY);
    if (option(CONVERT_FULLWIDTH)) convert_fullwidth_spaces(area + CHUNK_START, count);

    current_file.source = CHUNK_START;
    current_file.destination = 0;
    current_file.remaining = count;
    for (;;) {
      if (user_abort_pending()) return 0;
      if (bar) progress_before_line();
      CleanResult line = clean_line(area + current_file.source, area + current_file.destination,
                                    current_file.remaining);
      if (line.consumed != 0) {
        current_file.source = static_cast<uint16_t>(current_file.source + line.consumed);
        current_file.remaining = static_cast<uint16_t>(current_file.remaining - line.consumed);
        if (bar) progress_line_consumed(line.consumed);
        if (line_stays(area + current_file.destination, line.produced)) {
          current_file.destination =
              static_cast<uint16_t>(current_file.destination + line.produced);
        }
        continue;
      }
      if (bytes_read == size) {
        // The last line of the file, without a terminator: kept stripped.
        std::memmove(area + current_file.destination, area + current_file.source, line.produced);
        current_file.destination = static_cast<uint16_t>(current_file.destination + line.produced);
      } else {
        uint16_t carry = current_file.remaining;
        if (carry >= count) return refuse(FILE_ERROR_LINE_EXCEEDED);
        if (carry > 0) {
          // The incomplete line is read again at the start of the next chunk.
          fs_seek(current_file.input_handle, -static_cast<int32_t>(carry), 1);
          bytes_read -= carry;
        }
      }
      progress_take_back();
      break;
    }
    int16_t refused = put_chunk_away(area, current_file.destination);
    if (refused >= 0) return refuse(refused);
  }

  // Deciding.
  fs_close(current_file.input_handle);
  run_state &= static_cast<uint16_t>(~INPUT_OPEN);
  uint32_t total = output_total_size();
  if (total == FS_FAIL32) fatal_exit(FATAL_UNKNOWN);
  total += unchanged_prefix;
  if (total != size || current_file.content_changed != 0) {
    // Writing.
    bool elsewhere = (run_state & OUT_ELSEWHERE) != 0;
    const char* output_name = run_settings.output_name;
    if (elsewhere && output_attributes == FS_FAIL) {
      if (option(CHECK_SPACE) && !disk_space_enough(output_name, 0, total)) {
        if (!try_despite_space()) return refuse(FILE_ERROR_DISK_FULL_OUTPUT);
      }
      handle = fs_create_new(output_name);
      if (handle == FS_FAIL) return refuse(FILE_ERROR_OPEN_OUTPUT);
      current_file.output_handle = handle;
      run_state |= OUTPUT_OPEN;
    } else if (elsewhere) {
      bool cleared = false;
      if (output_attributes & ATTR_READ_ONLY) {
        if (fs_set_attr(output_name, static_cast<uint16_t>(output_attributes & ~ATTR_READ_ONLY)) ==
            FS_FAIL) {
          return refuse(FILE_ERROR_ATTRIBUTE_OUTPUT);
        }
        cleared = true;
      }
      handle = fs_open(output_name, 1);
      if (handle == FS_FAIL) {
        if (cleared) fs_set_attr(output_name, output_attributes);
        return refuse(FILE_ERROR_OPEN_OUTPUT);
      }
      current_file.output_handle = handle;
      run_state |= OUTPUT_OPEN;
      if (option(CHECK_SPACE)) {
        uint32_t existing = fs_size(handle);
        if (existing == FS_FAIL32) existing = 0;  // credit nothing when the size is unknown
        if (!disk_space_enough(output_name, existing, total) && !try_despite_space()) {
          if (cleared) fs_set_attr(output_name, output_attributes);
          return refuse(FILE_ERROR_DISK_FULL_OUTPUT);
        }
      }
    } else {
      bool cleared = false;
      if (attributes & ATTR_READ_ONLY) {
        if (fs_set_attr(output_name, static_cast<uint16_t>(attributes & ~ATTR_READ_ONLY)) ==
            FS_FAIL) {
          return refuse(FILE_ERROR_ATTRIBUTE);
        }
        cleared = true;
      }
      handle = fs_open(output_name, 1);
      if (handle == FS_FAIL) {
        if (cleared) fs_set_attr(output_name, attributes);
        return refuse(FILE_ERROR_OPEN_OUTPUT);
      }
      current_file.output_handle = handle;
      run_state |= OUTPUT_OPEN;
    }

    // The output is cut at the end of the unchanged prefix. In place the
    // prefix is already there; another file gets it copied first (before the
    // cut, so an output that is the input under another name keeps it).
    uint16_t result = 0;
    if (elsewhere) {
      result = copy_prefix(current_file.output_handle);
    } else if (unchanged_prefix > 0) {
      seek_from_start(current_file.output_handle, unchanged_prefix);
    }
    if (result == 0) {
      fs_truncate(current_file.output_handle);
      // A cut anywhere but after the prefix would lose or keep wrong bytes.
      if (unchanged_prefix > 0 && fs_size(current_file.output_handle) != unchanged_prefix) {
        result = 2;
      }
    }
    if (result == 0) result = write_output(current_file.chunk_size);
    if (result != 0) {
      if (!elsewhere) {
        // The file has been cut: its text must not be lost with the store.
        rescue_cleaned_text();
        fatal_exit(FATAL_UNKNOWN);
      }
      // An incomplete output to another file is deleted by the release.
      run_state |= OUTPUT_PARTIAL;
      if (result == 2) fatal_exit(FATAL_UNKNOWN);
      return refuse(FILE_ERROR_DISK_FULL_OUTPUT);
    }
    if (!elsewhere && option(KEEP_TIMESTAMP)) {
      fs_seek(current_file.output_handle, 0, 0);
      if (fs_set_time(current_file.output_handle, &stamp) == FS_FAIL) fatal_exit(FATAL_UNKNOWN);
    }
    fs_close(current_file.output_handle);
    run_state &= static_cast<uint16_t>(~OUTPUT_OPEN);
    if (!elsewhere && option(KEEP_ATTRIBUTES)) {
      if (fs_set_attr(output_name, attributes) == FS_FAIL) fatal_exit(FATAL_UNKNOWN);
    }
  }

  // Reporting.
  show_result_line(size, total);
  release_file_resources();
  return 1;
}

uint32_t output_total_size() {
  uint32_t total = 0;
  for (uint16_t index = 1; index <= chunk_store.chunk_count; ++index) {
    // A chunk that the store cannot give back would be missing from the
    // output: the size is unknown rather than short.
    ChunkRecord* record = chunk_store_get(index);
    if (!record) return FS_FAIL32;
    total += record->length;
  }
  if (run_state & SPILLING) {
    uint32_t spilled = fs_size(current_file.temp_handle);
    if (spilled == FS_FAIL32) return FS_FAIL32;
    total += spilled;
  }
  return total;
}

uint16_t write_output(uint16_t piece_size) {
  for (uint16_t index = 1; index <= chunk_store.chunk_count; ++index) {
    ChunkRecord* record = chunk_store_get(index);
    if (!record) return 2;
    uint16_t result = write_piece(current_file.output_handle, record->data, record->length);
    if (result != 0) return result;
  }
  if (run_state & SPILLING) {
    fs_seek(current_file.temp_handle, 0, 0);
    for (;;) {
      uint16_t count = fs_read(current_file.temp_handle, cleaned_area(), piece_size);
      if (count == FS_FAIL) return 2;
      if (count == 0) return 0;
      uint16_t result = write_piece(current_file.output_handle, cleaned_area(), count);
      if (result != 0) return result;
    }
  }
  return 0;
}
