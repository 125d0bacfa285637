// Tests of the chunk loop at each vector level, one test for each: the
// edges of its blocks, batches and groups of 8 blocks, runs of empty lines
// and every chunk size, dense random bytes, Ctrl-C between lines, the options
// taken from the value given and the counter left alone without progress;
// each against the plain reference of the rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/clean/clean_file_test_helper.h"
#include "engine/clean/line_clean.h"
#include "engine/clean/vector_level_test_helper.h"
#include "engine/progress.h"
#include "platform/console_test_helper.h"
#include "records/current_file.h"
#include "records/run_settings.h"
#include "tests/clean_reference.h"

namespace {

// The vector level of the cleaning pass, one test for each.
class LineCleanAtLevel : public AtVectorLevel {};

TEST_P(LineCleanAtLevel, BlockEdges) {
  const std::string lead_run(70, '\x88');  // a parity run longer than a block
  const std::string cases[] = {
      "ab\x81\x40 \r\nc\n",                       // a full-width space split by the edge
      "\x88\x81\x40\n\x88\x9F\x81\x40\n",         // its parity from the byte before the edge
      "\x83\x81\x40\n\x82\x81\x40 \n",            // a trail byte 0x81 before 0x40: kept
      "abc\r\n\r\n\r\n\r\nd\r\n",                 // CR LF and empty CR LF lines at the edge
      "abc \r\r\n \r \n\r\n",                     // content CRs, a lone CR made CR LF
      "a\n\n\n  \n\t\n\n\x81\x40\nb\n",           // an empty-line run over the edge
      "x" + std::string(100, ' ') + "\r\n",       // a blank run longer than a block
      std::string(130, 'y') + " \t\x81\x40\r\n",  // a line longer than two blocks
      lead_run + "\x81\x40\n" + lead_run + "\x88\x81\x40 \n",  // parity across blocks
      "abc\x81\x40\x81",  // a lead byte as the file's last byte
      "abc \r",           // a CR as the file's last byte
      "ab  \x81\x40",     // a last line without LF, stripped
      "\n\n\n",           // only empty lines
  };
  for (const std::string& body : cases) {
    for (size_t shift = 0; shift < 72; ++shift) {
      // Text before the case, ending a line now and then, moves it over the
      // edges at 64 and 128.
      std::string file = std::string(shift, 'p');
      if (shift % 3 == 1 && shift > 1) file[shift - 1] = '\n';
      file += body;
      for (bool z : {false, true}) {
        for (int l : {0, 1}) {
          const auto limit = static_cast<uint16_t>(l);
          const std::string expected = reference_clean(file, z, limit);
          for (int chunk : {65526, 64, 65, 200}) {
            const FileResult r = clean_file(file, static_cast<uint16_t>(chunk), z, limit);
            if (r.line_exceeded) continue;  // a line longer than a small chunk
            ASSERT_EQ(hex(r.cleaned), hex(expected))
                << hex(file) << " z " << z << " l" << limit << " chunk " << chunk;
            ASSERT_EQ(r.content_changed, z && reference_convert(file) != file) << hex(file);
          }
        }
      }
    }
  }
}

// Lines of filler, while more than slack bytes are left before length, then
// one line of 'p' that ends at length: the text before a case whose byte of
// interest is to fall at offset length. REQUIRES: length at least 1.
std::string lines_up_to(size_t length, const std::string& filler, size_t slack) {
  std::string text;
  while (text.size() + slack < length) text += filler;
  text += std::string(length - text.size(), 'p');
  text[text.size() - 1] = '\n';
  return text;
}

// What the chunk loop settles across the 64-byte blocks of a batch and from
// one batch of 16 blocks (1024 bytes; at level 3 128 blocks, 8192 bytes) to
// the next, at a vector level: each case is placed so that its point (an
// offset in it) falls on every byte from 72 before a batch edge to 8 after
// it, behind short lines.
TEST_P(LineCleanAtLevel, BatchEdges) {
  struct Case {
    std::string body;
    size_t point;  // the byte of body to move over the edge
  };
  const std::string blanks(200, ' ');
  const std::string long_run = std::string(9000, ' ') + std::string(8500, '\t');
  const std::string lead_run(71, '\x88');  // odd: the 0x81 after it is a second byte
  const Case cases[] = {
      {"x" + blanks + "\n", 100},               // a trailing run over the edge
      {"x" + blanks + "y\n", 100},              // a run before content over the edge
      {"x" + blanks + "\x81\x40\r\n", 100},     // ... ending in a full-width space
      {"x" + long_run + "\r\n", 10},            // a run over several batches
      {"x" + long_run + "z\n", 10},             // ... before content
      {"ab  \n", 4},                            // a run ending at the edge
      {"ab  \r\n", 5},                          // ... before a CR LF at the edge
      {"ab\x81\x40\n", 3},                      // a full-width space split by the edge
      {"\x88\x9F\x81\x40 \n", 3},               // ... its 0x81 a lead byte
      {lead_run + "\x81\x40\n", 71},            // ... its 0x81 a second byte
      {lead_run + "\x88\x81\x40\n", 72},        // ... after a lead run over the edge
      {"ab\r\n\r\n\r\n\r\ncd\n", 5},            // CR LF empty lines at the edge
      {"ab\n\n\n\r \n \t\n\ncd\n", 4},          // empty lines of every kind
      {"ab\n\r" + blanks + "\n\ncd\n", 2},      // CR and blanks: empty, dropped
      {"ab\n\r" + blanks + "\r\n\ncd\n", 150},  // CR, blanks, CR LF: not empty
      {"ab\r\r\n\r\r\n", 3},                    // content CRs before CR LF
      {"ab \r \n", 4},                          // a content CR shields a blank
  };
  for (const Case& c : cases) {
    for (size_t edge : {1024u, 8192u}) {
      for (size_t at = edge - 72; at <= edge + 8; ++at) {
        std::string file = lines_up_to(at - c.point, "p\x82\xA0 q \x81\x40r\r\n", 30);
        file += c.body;
        file += "tail \t";
        for (bool z : {false, true}) {
          for (int l : {0, 1}) {
            const auto limit = static_cast<uint16_t>(l);
            const std::string expected = reference_clean(file, z, limit);
            // The whole file in one chunk, and in chunks that end a little
            // after the edge.
            for (size_t chunk : {size_t{65526}, edge + 76}) {
              const FileResult r = clean_file(file, static_cast<uint16_t>(chunk), z, limit);
              if (r.line_exceeded) continue;  // a line longer than a small chunk
              ASSERT_EQ(hex(r.cleaned), hex(expected))
                  << hex(c.body) << " at " << at << " level " << GetParam() << " z " << z << " l"
                  << limit << " chunk " << chunk;
              ASSERT_EQ(r.content_changed, z && reference_convert(file) != file) << hex(c.body);
            }
          }
        }
      }
    }
  }
}

// What the pass at level 3 settles for 8 blocks (512 bytes) at once: the
// empty lines to drop under option l 0 and 1 found from the masks, the line
// before them carried from the 8 blocks before, a CR LF whose CR ends the 8
// blocks before, the byte after the 8 blocks taken from the next ones, and
// the tail of a batch or a chunk of fewer than 8 blocks, and the trailing
// blanks of the 8 blocks before an edge settled from the first block after it.
// Each case's point falls on every byte around the edges at 512, 1024 and 2048
// (within a batch at level 3) and 8192 (a batch edge there), behind lines of
// content of every length and before more than 8 blocks of them.
TEST_P(LineCleanAtLevel, EdgesOfEightBlocks) {
  struct Case {
    std::string body;
    size_t point;  // the byte of body to move over the edge
  };
  const std::string lead_run(64, '\x88');  // a whole block of lead bytes
  const Case cases[] = {
      {"ab\n\n\ncd\n", 3},                               // LF empty lines on both sides
      {"ab\r\n\r\n\r\n\r\ncd\r\n", 4},                   // CR LF: the CR ends the 8 blocks
      {"ab\r\n\r\n\r\n\r\ncd\r\n", 5},                   // ... the LF ends them
      {"ab\r\n\r\n\r\n\r\ncd\r\n", 6},                   // ... an empty line's CR ends them
      {"ab\r\n\r\n\r\n\r\ncd\r\n", 7},                   // ... an empty line's LF begins the next
      {"ab\n \t\n\x81\x40\r\n  \n\ncd\n", 4},            // blank lines of every kind
      {"ab\n\n" + std::string(150, 'x') + "\n\n\n", 4},  // runs apart, the line between long
      {"ab\n" + std::string(70, ' ') + "\n\n", 10},      // a blank line over a whole block
      {"\x88\x81\x40 \n\n\n", 1},                        // a full-width space split by the edge
      {"\x88\x81\x40 \n\n\n", 2},                        // ... its 0x40 after the edge
      {lead_run + "\x81\x40\n\n\n", 30},                 // a block of lead bytes over the edge
      {"ab\r\r\n\r\n\r\n", 3},                           // a content CR before a CR LF
      {"ab\n\r \n\r\n\n", 3},                            // a line of a CR and a blank: empty
      {"ab   \r\n", 3},                                  // trailing blanks over the edge
      {"ab   cd\n", 3},                                  // ... blanks before content
      {"ab \x81\x40\x81\x40\r\n", 4},                    // ... a full-width space split
      {"ab \x81\x40 c\n", 4},                            // ... before content
      {"x" + std::string(130, ' ') + "\r\n", 60},        // a run over the whole next block
      {"x" + std::string(130, ' ') + "y\n", 60},         // ... before content
  };
  for (const Case& c : cases) {
    for (size_t edge : {512u, 1024u, 2048u, 8192u}) {
      for (size_t at = edge - 8; at <= edge + 8; ++at) {
        std::string file = lines_up_to(at - c.point, "p\x82\xA0 q \r\n\r\n\n", 40);
        file += c.body;
        // Whole blocks after the edge too, 8 and more.
        while (file.size() < edge + 700) file += "q\x82\xA0 r \x81\x40\r\n";
        file += "tail";
        for (bool z : {false, true}) {
          for (int l : {0, 1, 2}) {
            const auto limit = static_cast<uint16_t>(l);
            const std::string expected = reference_clean(file, z, limit);
            // The whole file in one chunk, and in chunks that end a few
            // blocks after the edges (not after the batch edge at 8192:
            // only the whole file has one there).
            // Each chunk cleaned in the work buffer, and into the store's room.
            for (int chunk : {65526, 1100, 600}) {
              if (edge == 8192u && chunk != 65526) continue;
              for (bool to_room : {false, true}) {
                const FileResult r =
                    clean_file(file, static_cast<uint16_t>(chunk), z, limit, to_room);
                if (r.line_exceeded) continue;
                ASSERT_EQ(hex(r.cleaned), hex(expected))
                    << hex(c.body) << " at " << at << " level " << GetParam() << " z " << z << " l"
                    << limit << " chunk " << chunk << (to_room ? " in the room" : "");
              }
            }
          }
        }
      }
    }
  }
}

// Runs of empty lines of every kind cut by the chunk ends at every place, for
// each limit of option l: the count of empty lines goes on from one chunk to
// the next. And every chunk size from 1 to 1024, and the largest, over short
// lines: the last block of each chunk, packed up to the chunk's end.
TEST_P(LineCleanAtLevel, EmptyLineRunsAndEveryChunkSize) {
  const std::string runs =
      "a\n\n\r\n \n\t\r\n\r \n\x81\x40\nb\n\n\n\r \r\n\n\nc\r\n\r\n\r\n\r\n\r\nd";
  std::mt19937 rng(5);
  const std::string alphabet("ab \t\r\x81\x40\x88", 8);
  std::string short_lines;
  while (short_lines.size() < 3000) {
    const size_t n = std::uniform_int_distribution<size_t>(0, 5)(rng);
    for (size_t i = 0; i < n; ++i) {
      short_lines += alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(rng)];
    }
    short_lines += '\n';
  }
  for (bool z : {false, true}) {
    for (int l : {0, 1, 2}) {
      const auto limit = static_cast<uint16_t>(l);
      const std::string expected = reference_clean(runs, z, limit);
      for (int chunk = 1; chunk <= static_cast<int>(runs.size()) + 1; ++chunk) {
        const FileResult r = clean_file(runs, static_cast<uint16_t>(chunk), z, limit);
        if (r.line_exceeded) continue;
        ASSERT_EQ(hex(r.cleaned), hex(expected))
            << "z " << z << " l" << limit << " chunk " << chunk;
      }
    }
  }
  const std::string expected = reference_clean(short_lines, true, 1);
  for (int chunk = 1; chunk <= 1025; ++chunk) {
    const auto size = static_cast<uint16_t>(chunk == 1025 ? 65526 : chunk);
    const FileResult r = clean_file(short_lines, size, true, 1);
    if (r.line_exceeded) continue;
    ASSERT_EQ(r.cleaned, expected) << "chunk " << size;
  }
}

// Dense random bytes of the kinds that matter, of every length over several
// blocks, through the chunk loop at every vector level.
TEST_P(LineCleanAtLevel, ChunkLoopMatchesTheRulesOnDenseBytes) {
  const std::string alphabet("\x81\x40\x88\x9F\xE0 \t\r\n\n\x83\xFD", 12);
  std::mt19937 rng(11);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  for (size_t length = 0; length < 400; length += 3) {
    std::string s;
    for (size_t i = 0; i < length; ++i) s += alphabet[pick(rng)];
    for (bool z : {false, true}) {
      for (int l : {0, 1, 2}) {
        const auto limit = static_cast<uint16_t>(l);
        const std::string expected = reference_clean(s, z, limit);
        for (int chunk : {65526, 70, 129}) {
          for (bool to_room : {false, true}) {
            const FileResult r = clean_file(s, static_cast<uint16_t>(chunk), z, limit, to_room);
            if (r.line_exceeded) continue;
            ASSERT_EQ(hex(r.cleaned), hex(expected))
                << hex(s) << " z " << z << " l" << limit << " chunk " << chunk
                << (to_room ? " in the store's room" : "");
          }
        }
      }
    }
  }
}

// Ctrl-C before any line of a chunk of several blocks, at every vector level:
// the lines before it cleaned and no other, the positions where the line loop
// leaves them.
TEST_P(LineCleanAtLevel, AbortInsideAChunkOfManyBlocks) {
  std::string lines_only;
  for (int i = 0; i < 40; ++i) {
    lines_only += std::string(static_cast<size_t>(i * 7 % 23), 'q');
    lines_only += i % 3 == 0 ? " \t\r\n" : i % 5 == 0 ? "\n\n" : "\r\n";
  }
  // The same lines over more than one batch of blocks, and a last line of the
  // file without LF over more than one batch again.
  std::string long_last;
  while (long_last.size() < 8500) long_last += lines_only;
  long_last += "last" + std::string(9000, 'w');
  for (const std::string& chunk : {lines_only, long_last}) {
    const size_t lines = static_cast<size_t>(std::count(chunk.begin(), chunk.end(), '\n'));
    for (size_t before = 0; before <= lines; ++before) {
      const CleanOptions options = cleaning(true, 1);
      line_clean_start();
      keyboard_keys_for_test(std::string(before, 'x') + "\x03", "");
      std::vector<uint8_t> buffer(chunk.size() + 5u);
      std::memcpy(buffer.data() + 4, chunk.data(), chunk.size());
      const ChunkResult r =
          clean_chunk(options, buffer.data() + 2, static_cast<uint16_t>(chunk.size()), true);
      ASSERT_EQ(r.status, CHUNK_ABORTED) << before;
      // The first lines by the rules: the bytes up to the before-th LF.
      size_t end = 0;
      for (size_t k = 0; k < before; ++k) end = chunk.find('\n', end) + 1;
      const std::string done = reference_clean(chunk.substr(0, end), true, 1);
      EXPECT_EQ(current_file.source, CHUNK_START + end) << before;
      ASSERT_EQ(current_file.destination, done.size()) << before;
      EXPECT_EQ(hex(std::string(buffer.begin() + 2, buffer.begin() + 2 + current_file.destination)),
                hex(done))
          << before;
    }
  }
  keyboard_keys_for_test("", "");
}

// The cleaning takes its options from the value it is given, and none from
// the run's settings: with the run's own options set against them (option z
// on, option c on, option l 0), a chunk comes out as the options given say,
// through the masks and through the line loop alike.
TEST_P(LineCleanAtLevel, OptionsComeFromTheValueGiven) {
  const std::string file =
      "a \x81\x40"
      "b\x81\x40\n\n\n\nc\t\n\n\x88\x81\x40\r\nlast ";
  const uint16_t flags = run_settings.flags;
  const uint16_t limit = run_settings.blank_limit;
  run_settings.flags = static_cast<uint16_t>(flags | CONVERT_FULLWIDTH | SHOW_BAR);
  run_settings.blank_limit = 0;
  for (bool line_by_line : {false, true}) {
    for (bool z : {false, true}) {
      CleanOptions options = cleaning(z, 2);
      options.line_by_line = line_by_line;
      line_clean_start();
      current_file.content_changed = 0;
      std::vector<uint8_t> buffer(file.size() + 5u);
      std::memcpy(buffer.data() + 4, file.data(), file.size());
      const ChunkResult r =
          clean_chunk(options, buffer.data() + 2, static_cast<uint16_t>(file.size()), true);
      ASSERT_EQ(r.status, CHUNK_CLEANED);
      EXPECT_EQ(hex(std::string(buffer.begin() + 2, buffer.begin() + 2 + r.cleaned)),
                hex(reference_clean(file, z, 2)))
          << "z " << z << " line by line " << line_by_line;
      EXPECT_EQ(current_file.content_changed != 0, z) << "line by line " << line_by_line;
    }
  }
  run_settings.flags = flags;
  run_settings.blank_limit = limit;
}

// Without show_progress neither the counter nor the bar moves, whatever the
// chunk: cleaned through, cut by a Ctrl-C, or a line too long; with it, the
// counter moves as the line loop moves it.
TEST_P(LineCleanAtLevel, WithoutProgressTheCounterStays) {
  struct Case {
    std::string chunk;
    bool end_of_file;
    std::string keys;  // typed before the chunk is cleaned
    ChunkStatus status;
  };
  const std::string lines = "ab \ncd\r\n\n\n\x81\x40\nef";
  const Case cases[] = {
      {lines, true, "", CHUNK_CLEANED},                         // cleaned through
      {lines, false, "", CHUNK_CLEANED},                        // an incomplete last line
      {lines, true, "xx\x03", CHUNK_ABORTED},                   // Ctrl-C before the third line
      {std::string(300, 'q'), false, "", CHUNK_LINE_TOO_LONG},  // no LF
  };
  for (const Case& c : cases) {
    for (bool line_by_line : {false, true}) {
      for (bool shown : {false, true}) {
        CleanOptions options = cleaning(true, 1);
        options.line_by_line = line_by_line;
        options.show_progress = shown;
        line_clean_start();
        keyboard_keys_for_test(c.keys, "");
        progress_state = ProgressState{};
        progress_state.display_mode = 2;
        progress_state.line_count = 7;
        progress_state.step = 1;
        const ProgressState before = progress_state;
        std::string console;
        console_capture_for_test(&console);
        std::vector<uint8_t> buffer(c.chunk.size() + 5u);
        std::memcpy(buffer.data() + 4, c.chunk.data(), c.chunk.size());
        const ChunkResult r = clean_chunk(options, buffer.data() + 2,
                                          static_cast<uint16_t>(c.chunk.size()), c.end_of_file);
        console_capture_for_test(nullptr);
        const std::string what =
            hex(c.chunk) + (line_by_line ? " line by line" : "") + (shown ? " shown" : "");
        EXPECT_EQ(r.status, c.status) << what;
        if (shown) {
          EXPECT_NE(progress_state.line_count, before.line_count) << what;
          continue;
        }
        EXPECT_EQ(console, "") << what;
        EXPECT_EQ(progress_state.line_count, before.line_count) << what;
        EXPECT_EQ(progress_state.progress_count, before.progress_count) << what;
        EXPECT_EQ(progress_state.mark_threshold, before.mark_threshold) << what;
        EXPECT_EQ(progress_state.mark_pending, before.mark_pending) << what;
        EXPECT_EQ(progress_state.marks_shown, before.marks_shown) << what;
      }
    }
  }
  progress_state = ProgressState{};
  keyboard_keys_for_test("", "");
}

INSTANTIATE_TEST_SUITE_P(EveryVectorLevel, LineCleanAtLevel, ::testing::Values(0, 1, 2, 3),
                         vector_level_test_name);

}  // namespace
