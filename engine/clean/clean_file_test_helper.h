// For the tests of the cleaning: the options of a plain cleaning, and a whole
// file cleaned chunk by chunk through the pipeline's own chunk loop.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/chunk_loop.h"
#include "engine/clean/line_clean.h"
#include "engine/progress.h"
#include "platform/console_test_helper.h"
#include "records/current_file.h"
#include "tests/clean_reference.h"

// The options of a cleaning with option z on or off, option c off and the
// empty-line limit, the progress shown, the encoding; no live display, no key
// ever typed.
inline CleanOptions cleaning(bool z, uint16_t limit,
                             TextEncoding encoding = TextEncoding::SHIFT_JIS) {
  progress_state.display_mode = 0;
  keyboard_keys_for_test("", "");
  return CleanOptions{z, limit, false, true, encoding};
}

// How a whole file came out of the chunk loop.
struct FileResult {
  std::string cleaned;   // the cleaned text of the whole file
  bool line_exceeded;    // a chunk that was not the last held no LF
  bool content_changed;  // current_file.content_changed at the end
};

// The sink of clean_file: the cleaned text gathered; with to_room, each
// chunk that changes is cleaned into room of its length and 2 bytes outside
// the work buffer, as the store gives it, followed by guard bytes that must
// stay as they are; the incomplete last line of each chunk, to be read
// again, must be left as it was read.
struct TestSink {
  const std::string* file;    // the text cleaned
  bool to_room;               //
  std::vector<uint8_t> room;  // the room of the chunk being cleaned, with its guard
  ChunkAhead ahead;           // that chunk as read
  std::string cleaned;        // the cleaned text so far
};

inline constexpr size_t TEST_ROOM_GUARD = 64;

inline bool chunk_sink_before(TestSink& sink, const ChunkAhead& ahead) {
  sink.ahead = ahead;
  return true;
}

inline uint8_t* chunk_sink_room(TestSink& sink, uint16_t count) {
  if (!sink.to_room) return nullptr;
  sink.room.assign(count + 2u + TEST_ROOM_GUARD, 0xEE);
  return sink.room.data();
}

inline bool chunk_sink_take(TestSink& sink, const ChunkTaken& taken) {
  if (!taken.unchanged) {
    const ChunkAhead& ahead = sink.ahead;
    for (size_t i = ahead.count + 2u; sink.to_room && i < sink.room.size(); ++i) {
      if (sink.room[i] != 0xEE) {
        ADD_FAILURE() << "written past the room at " << i - ahead.count - 2 << " of chunk "
                      << ahead.position;
        break;
      }
    }
    const uint16_t carry = static_cast<uint16_t>(ahead.count - taken.consumed);
    EXPECT_EQ(hex(std::string(reinterpret_cast<const char*>(ahead.bytes) + taken.consumed, carry)),
              hex(sink.file->substr(ahead.position + taken.consumed, carry)))
        << "the carried line at " << ahead.position + taken.consumed;
  }
  sink.cleaned.append(reinterpret_cast<const char*>(taken.bytes), taken.length);
  return true;
}

// Runs a whole file through the pipeline's chunk loop, every chunk cleaned
// (with check, each first offered to the check): work buffer of chunk_size +
// 5 bytes, cleaned area at offset 2, each chunk read at offset 4 and followed
// by a 0x00 sentinel, the incomplete last line of a chunk read again at the
// start of the next one; with to_room the cleaned text goes to room outside
// the work buffer (TestSink); the text in encoding; with line_by_line the
// line loop of option c.
inline FileResult clean_file(const std::string& file, uint16_t chunk_size, bool z, uint16_t limit,
                             bool to_room = false, TextEncoding encoding = TextEncoding::SHIFT_JIS,
                             bool check = false, bool line_by_line = false) {
  CleanOptions options = cleaning(z, limit, encoding);
  options.line_by_line = line_by_line;
  line_clean_start();
  current_file.content_changed = 0;
  std::vector<uint8_t> buffer(chunk_size + 5u);  // exact size: ASan sees any overrun
  MemorySource source{reinterpret_cast<const uint8_t*>(file.data()),
                      static_cast<uint32_t>(file.size())};
  TestSink sink{&file, to_room, {}, {}, ""};
  uint32_t position = 0;
  const ChunkLoop loop{buffer.data() + 2, chunk_size, static_cast<uint32_t>(file.size()),
                       check && !line_by_line, true};
  const LoopEnd end = clean_chunks(options, loop, source, sink, &position);
  FileResult result{"", end == LoopEnd::LINE_TOO_LONG, false};
  if (end == LoopEnd::LINE_TOO_LONG) return result;
  EXPECT_EQ(end, LoopEnd::DONE);
  result.cleaned = sink.cleaned;
  result.content_changed = current_file.content_changed != 0;
  return result;
}
