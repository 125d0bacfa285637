// The cleaning of the fuzz targets, driven as the file pipeline drives it:
// the line loop over one chunk in a work buffer laid out as the pipeline's,
// and a whole file read chunk by chunk, each chunk first offered to
// check_unchanged, the incomplete last line of a chunk read again at the
// start of the next.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "driver/settings.h"
#include "engine/current_file.h"
#include "engine/line_clean.h"
#include "engine/progress.h"

// Offset of a chunk in the work buffer; the cleaned lines are packed from 0.
inline constexpr uint16_t FUZZ_CHUNK_START = 2;

// What the line loop did with one chunk.
struct ChunkLoopResult {
  bool line_too_long;   // not the last chunk, and it holds no LF
  uint16_t consumed;    // bytes of the chunk the lines took (the rest is carried)
  uint32_t lines;       // LF-terminated lines consumed
  std::string cleaned;  // the cleaned text of those bytes
};

// Sets what the cleaning reads of the run: option z, the limit of option l,
// no progress display; and the start of a file (no empty line has stayed,
// nothing converted).
inline void fuzz_clean_start(bool z, uint16_t limit, uint16_t run) {
  run_settings.flags = static_cast<uint16_t>(z ? run_settings.flags | CONVERT_FULLWIDTH
                                               : run_settings.flags & ~CONVERT_FULLWIDTH);
  run_settings.blank_limit = limit;
  progress_state.display_mode = 0;
  empty_run = run;
  current_file.content_changed = 0;
}

// Cleans the chunk of length bytes at area + FUZZ_CHUNK_START as the
// pipeline does: option z's conversion, then clean_line and line_stays line
// by line, and at the end of the file the last line without LF copied
// stripped. REQUIRES: area holds FUZZ_CHUNK_START + length + 1 bytes, the
// last of them the 0x00 sentinel.
inline ChunkLoopResult fuzz_line_loop(uint8_t* area, uint16_t length, bool end_of_file) {
  if (run_settings.flags & CONVERT_FULLWIDTH) {
    convert_fullwidth_spaces(area + FUZZ_CHUNK_START, length);
  }
  ChunkLoopResult result{false, 0, 0, ""};
  uint16_t source = FUZZ_CHUNK_START;
  uint16_t destination = 0;
  uint16_t remaining = length;
  for (;;) {
    const CleanResult line = clean_line(area + source, area + destination, remaining);
    if (line.consumed == 0) {
      if (end_of_file) {
        std::memmove(area + destination, area + source, line.produced);
        destination = static_cast<uint16_t>(destination + line.produced);
        remaining = 0;
      } else if (remaining >= length) {
        result.line_too_long = true;
        return result;
      }
      break;
    }
    source = static_cast<uint16_t>(source + line.consumed);
    remaining = static_cast<uint16_t>(remaining - line.consumed);
    ++result.lines;
    if (line_stays(area + destination, line.produced)) {
      destination = static_cast<uint16_t>(destination + line.produced);
    }
  }
  result.consumed = static_cast<uint16_t>(length - remaining);
  result.cleaned.assign(reinterpret_cast<const char*>(area), destination);
  return result;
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
// a work buffer of exactly the pipeline's size (so that ASan sees any
// overrun); with use_check each chunk is first offered to check_unchanged,
// whose unchanged bytes are taken as they are. REQUIRES: chunk_size 1 to
// 65526; fuzz_clean_start called.
inline FileCleanResult fuzz_clean_file(const std::string& file, uint16_t chunk_size,
                                       bool use_check) {
  std::vector<uint8_t> buffer(FUZZ_CHUNK_START + chunk_size + 1u);
  uint8_t* area = buffer.data();
  FileCleanResult result{false, false, false, ""};
  size_t position = 0;
  while (position < file.size()) {
    const uint16_t count =
        static_cast<uint16_t>(std::min<size_t>(chunk_size, file.size() - position));
    std::memcpy(area + FUZZ_CHUNK_START, file.data() + position, count);
    area[FUZZ_CHUNK_START + count] = 0;
    const bool end_of_file = position + count == file.size();
    if (use_check) {
      const ChunkCheck check = check_unchanged(area + FUZZ_CHUNK_START, count, end_of_file);
      if (check.unchanged) {
        result.cleaned.append(file, position, check.kept);
        position += check.kept;
        continue;
      }
    }
    if (std::memchr(area + FUZZ_CHUNK_START, 0, count)) {
      result.binary = true;
      return result;
    }
    const ChunkLoopResult chunk = fuzz_line_loop(area, count, end_of_file);
    if (chunk.line_too_long) {
      result.line_too_long = true;
      return result;
    }
    result.cleaned += chunk.cleaned;
    position += chunk.consumed;
  }
  result.changed = result.cleaned.size() != file.size() || current_file.content_changed != 0;
  return result;
}
