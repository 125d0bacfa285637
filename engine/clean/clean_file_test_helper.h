// For the tests of the cleaning: the options of a plain cleaning, and a whole
// file cleaned chunk by chunk through the chunk loop as the pipeline cleans
// it.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/clean/line_clean.h"
#include "engine/progress.h"
#include "platform/console_test_helper.h"
#include "records/current_file.h"
#include "tests/clean_reference.h"

// The options of a cleaning with option z on or off, option c off and the
// empty-line limit, the progress shown; no live display, no key ever typed.
inline CleanOptions cleaning(bool z, uint16_t limit) {
  progress_state.display_mode = 0;
  keyboard_keys_for_test("", "");
  return CleanOptions{z, limit, false, true, TextEncoding::SHIFT_JIS};
}

// How a whole file came out of the chunk loop.
struct FileResult {
  std::string cleaned;   // the cleaned text of the whole file
  bool line_exceeded;    // a chunk that was not the last held no LF
  bool content_changed;  // current_file.content_changed at the end
};

// Runs a whole file through the chunk loop chunk by chunk, as the pipeline
// does: work buffer of chunk_size + 5 bytes, cleaned area at offset 2, each
// chunk read at offset 4 and followed by a 0x00 sentinel, the incomplete last
// line of a chunk read again at the start of the next one. With to_room, each
// chunk's cleaned text is given in room of the chunk's length and 2 bytes
// outside the work buffer, as the store gives it, followed by guard bytes
// that must stay as they are.
inline FileResult clean_file(const std::string& file, uint16_t chunk_size, bool z, uint16_t limit,
                             bool to_room = false) {
  const CleanOptions options = cleaning(z, limit);
  line_clean_start();
  current_file.content_changed = 0;
  std::vector<uint8_t> buffer(chunk_size + 5u);  // exact size: ASan sees any overrun
  FileResult result{"", false, false};
  size_t position = 0;
  for (;;) {
    const uint16_t n = static_cast<uint16_t>(std::min<size_t>(chunk_size, file.size() - position));
    if (n == 0) break;
    std::memcpy(buffer.data() + 4, file.data() + position, n);
    buffer[4 + n] = 0;
    position += n;
    constexpr size_t GUARD = 64;
    std::vector<uint8_t> room(n + 2u + GUARD, 0xEE);
    uint8_t* out = to_room ? room.data() : buffer.data() + 2;
    const ChunkResult r =
        clean_chunk_to(options, buffer.data() + 2, out, n, position == file.size());
    for (size_t i = n + 2u; i < room.size(); ++i) {
      if (room[i] != 0xEE) {
        ADD_FAILURE() << "written past the room at " << i - n - 2 << " of chunk " << position;
        break;
      }
    }
    if (r.status == CHUNK_LINE_TOO_LONG) {
      result.line_exceeded = true;
      return result;
    }
    EXPECT_EQ(r.status, CHUNK_CLEANED);
    // The incomplete last line, to be read again, is left as it was read.
    EXPECT_EQ(hex(std::string(buffer.begin() + 4 + n - r.carry, buffer.begin() + 4 + n)),
              hex(file.substr(position - r.carry, r.carry)))
        << "the carried line at " << position - r.carry;
    position -= r.carry;
    result.cleaned.append(reinterpret_cast<const char*>(out), r.cleaned);
  }
  result.content_changed = current_file.content_changed != 0;
  return result;
}
