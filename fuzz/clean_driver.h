// The cleaning of the fuzz targets, driven through the file pipeline's own
// chunk loop (engine/chunk_loop.h): a whole file in memory read chunk by
// chunk into a work buffer laid out as the pipeline's, each chunk first
// offered to check_unchanged, then cleaned, the incomplete last line of a
// chunk read again at the start of the next.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/chunk_loop.h"
#include "engine/clean/chunk_check.h"
#include "engine/clean/line_clean.h"
#include "engine/progress.h"
#include "platform/console_test_helper.h"
#include "records/current_file.h"

// The start of a file (no empty line has stayed, nothing converted), no
// progress display and a keyboard that never has a key; returns the options
// of the cleaning: option z, the limit of option l, no bar, the encoding.
inline CleanOptions fuzz_clean_start(bool z, uint16_t limit,
                                     TextEncoding encoding = TextEncoding::SHIFT_JIS) {
  progress_state.display_mode = 0;
  keyboard_keys_for_test("", "");
  line_clean_start();
  current_file.content_changed = 0;
  return CleanOptions{z, limit, false, true, encoding};
}

// The encoding a fuzz input chooses with two bits: 0 and 3 Shift-JIS, 1
// EUC-JP, 2 UTF-8.
inline TextEncoding fuzz_encoding(uint8_t bits) {
  const TextEncoding encodings[] = {TextEncoding::SHIFT_JIS, TextEncoding::EUC_JP,
                                    TextEncoding::UTF_8, TextEncoding::SHIFT_JIS};
  return encodings[bits & 3];
}

// How a whole file came out of the cleaning.
struct FileCleanResult {
  bool binary;          // a chunk held a 0x00 byte: the file is refused
  bool line_too_long;   // a chunk that did not end the file held no LF: refused
  bool changed;         // the file would be written: a size other than its own, or
                        // content_changed (meaningful when not refused)
  std::string cleaned;  // the cleaned text (when not refused)
};

// The cleaned text of a file gathered as the chunk loop hands it over.
struct TextSink {
  std::string* text;  // appended to
};

inline bool chunk_sink_before(TextSink&, const ChunkAhead&) {
  return true;
}

inline uint8_t* chunk_sink_room(TextSink&, uint16_t) {
  return nullptr;
}

inline bool chunk_sink_take(TextSink& sink, const ChunkTaken& taken) {
  sink.text->append(reinterpret_cast<const char*>(taken.bytes), taken.length);
  return true;
}

// Cleans file as the pipeline reads it, through the pipeline's chunk loop:
// chunks of up to chunk_size bytes into a work buffer of exactly
// CHUNK_START + chunk_size bytes and no sentinel, so that ASan sees any
// access beyond it (the pipeline's buffer has a sentinel byte more); with
// use_check each chunk is first offered to check_unchanged, whose unchanged
// bytes are taken as they are; options: those fuzz_clean_start returned.
// REQUIRES: chunk_size 1 to 65526.
inline FileCleanResult fuzz_clean_file(const CleanOptions& options, const std::string& file,
                                       uint16_t chunk_size, bool use_check) {
  std::vector<uint8_t> buffer(CHUNK_START + chunk_size);
  FileCleanResult result{false, false, false, ""};
  MemorySource source{reinterpret_cast<const uint8_t*>(file.data()),
                      static_cast<uint32_t>(file.size())};
  TextSink sink{&result.cleaned};
  uint32_t position = 0;
  const LoopEnd end = clean_chunks(
      options,
      ChunkLoop{buffer.data(), chunk_size, static_cast<uint32_t>(file.size()), use_check, false},
      source, sink, &position);
  result.binary = end == LoopEnd::BINARY;
  result.line_too_long = end == LoopEnd::LINE_TOO_LONG;
  if (end != LoopEnd::DONE) {
    result.cleaned.clear();
    return result;
  }
  result.changed = result.cleaned.size() != file.size() || current_file.content_changed != 0;
  return result;
}
