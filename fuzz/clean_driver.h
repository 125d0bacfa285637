// The cleaning of the fuzz targets, driven as the file pipeline drives it: a
// whole file read chunk by chunk into a work buffer laid out as the
// pipeline's, each chunk first offered to check_unchanged, then cleaned by
// clean_chunk, the incomplete last line of a chunk read again at the start of
// the next.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/clean/chunk_check.h"
#include "engine/clean/line_clean.h"
#include "engine/progress.h"
#include "platform/console_test_helper.h"
#include "records/current_file.h"

// The start of a file (no empty line has stayed, nothing converted), no
// progress display and a keyboard that never has a key; returns the options
// of the cleaning: option z, the limit of option l, no bar.
inline CleanOptions fuzz_clean_start(bool z, uint16_t limit) {
  progress_state.display_mode = 0;
  keyboard_keys_for_test("", "");
  line_clean_start();
  current_file.content_changed = 0;
  return CleanOptions{z, limit, false, true, TextEncoding::SHIFT_JIS};
}

// How a whole file came out of the cleaning.
struct FileCleanResult {
  bool binary;          // a chunk held a 0x00 byte: the file is refused
  bool line_too_long;   // a chunk that did not end the file held no LF: refused
  bool changed;         // the file would be written: a size other than its own, or
                        // content_changed (meaningful when not refused)
  std::string cleaned;  // the cleaned text (when not refused)
};

// Cleans file as the pipeline reads it: chunks of up to chunk_size bytes into
// a work buffer of exactly CHUNK_START + chunk_size bytes, so that ASan sees
// any access beyond it (the pipeline's buffer has a sentinel byte more); with
// use_check each chunk is first offered to check_unchanged, whose unchanged
// bytes are taken as they are; options: those fuzz_clean_start returned.
// REQUIRES: chunk_size 1 to 65526.
inline FileCleanResult fuzz_clean_file(const CleanOptions& options, const std::string& file,
                                       uint16_t chunk_size, bool use_check) {
  std::vector<uint8_t> buffer(CHUNK_START + chunk_size);
  uint8_t* area = buffer.data();
  uint8_t* chunk = area + CHUNK_START;
  FileCleanResult result{false, false, false, ""};
  size_t position = 0;
  while (position < file.size()) {
    const uint16_t count =
        static_cast<uint16_t>(std::min<size_t>(chunk_size, file.size() - position));
    std::memcpy(chunk, file.data() + position, count);
    const bool end_of_file = position + count == file.size();
    if (use_check) {
      const ChunkCheck check = check_unchanged(options, chunk, count, end_of_file);
      if (check.unchanged) {
        result.cleaned.append(file, position, check.kept);
        position += check.kept;
        continue;
      }
    }
    if (std::memchr(chunk, 0, count)) {
      result.binary = true;
      return result;
    }
    const ChunkResult cleaned = clean_chunk(options, area, count, end_of_file);
    if (cleaned.status == CHUNK_LINE_TOO_LONG) {
      result.line_too_long = true;
      return result;
    }
    result.cleaned.append(reinterpret_cast<const char*>(area), cleaned.cleaned);
    position += count - cleaned.carry;
  }
  result.changed = result.cleaned.size() != file.size() || current_file.content_changed != 0;
  return result;
}
