// Tests of the line cleaning: tables of byte strings for clean_line,
// convert_fullwidth_spaces and the empty-line limit, the chunk loop's abort
// poll and progress calls, and whole texts cleaned chunk by chunk through the
// chunk loop, compared with the plain reference of the rules. The chunk loop
// at each vector level is tried in clean_levels_test.cpp.
#include "engine/clean/line_clean.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/clean/clean_file_test_helper.h"
#include "engine/progress.h"
#include "platform/console_test_helper.h"
#include "records/current_file.h"
#include "tests/clean_reference.h"

namespace {

// clean_line on one line, in both layouts the pipeline uses: destination equal
// to the source, and destination 2 bytes before it.
TEST(LineClean, CleanLineCases) {
  struct Case {
    std::string line;      // the remaining bytes of the chunk
    uint16_t consumed;     // expected consumed
    std::string expected;  // the cleaned line; for consumed 0, only its length counts
  };
  const std::string lead_run_odd(1000, '\x88');  // 1000 lead-range bytes before 0x81: count 1001
  const std::string lead_run_even(999, '\x88');  // 999: count 1000, the 0x81 is a second byte
  const Case cases[] = {
      {"\n", 1, "\n"},                           // LF alone
      {"\r\n", 2, "\r\n"},                       // CR LF alone
      {"abc \t \r\n", 8, "abc\r\n"},             // mixed ASCII blanks before CR LF
      {"abc  \n", 6, "abc\n"},                   // LF stays LF
      {"abc\x81\x40\r\n", 7, "abc\r\n"},         // trailing full-width space
      {"\x82\x81\x40\n", 4, "\x82\x81\x40\n"},   // 0x81 is a second byte: kept
      {"\x88\x81\x40 \n", 5, "\x88\x81\x40\n"},  // the same after an ASCII blank
      {"\x88\x9F\x81\x40\n", 5, "\x88\x9F\n"},
      {"\xFC\x81\x40\n", 4, "\xFC\x81\x40\n"},  // 0xFC, the last lead byte, counts
      {"\xE0\x81\x40\n", 4, "\xE0\x81\x40\n"},  // 0xE0, the first of the high range, counts
      {"\xFD\x81\x40\n", 4, "\xFD\n"},          // 0xFD ends the count: stripped
      {"\xA0\x81\x40\n", 4, "\xA0\n"},          // so does 0xA0
      {"\x80\x81\x40\n", 4, "\x80\n"},          // and 0x80   // run 81 9F 88 counts 3: stripped
      {"\x81\x40\x81\x40\n", 5, "\n"},          // two full-width spaces
      {"\x81\x40\t\x81\x40 \n", 7, "\n"},       // mixed run of every blank
      {"abc\r  \n", 7, "abc\r\n"},              // a lone CR stops the strip
      {"abc \r \n", 7, "abc \r\n"},             // ... and shields the blank before it
      {"abc\r\r\n", 6, "abc\r\r\n"},            // the first CR is content
      {"\x1a \n", 3, "\x1a\n"},                 // 0x1A is content
      {"a b\nc  \n", 4, "a b\n"},               // only the first line is taken
      {"\x95\x5C \n", 4, "\x95\x5C\n"},         // kanji with backslash second byte
      {"\x40\x40 \n", 4, "\x40\x40\n"},         // 0x40 without 0x81 is content
      {lead_run_odd + "\x81\x40\n", 1003, lead_run_odd + "\n"},            // parity by count: odd
      {lead_run_even + "\x81\x40\n", 1002, lead_run_even + "\x81\x40\n"},  // even: kept
      {"abc  ", 0, "abc"},                   // chunk ends inside a line
      {"\x88\x9F\x81\x40 ", 0, "\x88\x9F"},  // ... after a full-width space
      {"\x82\x81\x40", 0, "\x82\x81\x40"},   // ... whose 0x81 is a second byte
      {" \t", 0, ""},                        // blanks only, no LF
      {"", 0, ""},                           // remaining 0
  };
  const CleanOptions options = cleaning(false, 1);
  for (const Case& c : cases) {
    const uint16_t remaining = static_cast<uint16_t>(c.line.size());
    for (int gap : {0, 2}) {
      // The gap holds CRs: a CR before the line is never its terminator.
      std::vector<uint8_t> buffer(gap + c.line.size(), '\r');
      if (!c.line.empty()) std::memcpy(buffer.data() + gap, c.line.data(), c.line.size());
      const CleanResult r = clean_line(options, buffer.data() + gap, buffer.data(), remaining);
      EXPECT_EQ(r.consumed, c.consumed) << hex(c.line) << " gap " << gap;
      EXPECT_EQ(r.produced, c.expected.size()) << hex(c.line) << " gap " << gap;
      if (c.consumed != 0) {
        EXPECT_EQ(hex(std::string(buffer.begin(), buffer.begin() + r.produced)), hex(c.expected))
            << hex(c.line) << " gap " << gap;
      } else if (gap == 2) {
        EXPECT_EQ(hex(std::string(buffer.begin(), buffer.begin() + 2)), "0D 0D")
            << "nothing is written without an LF: " << hex(c.line);
      }
    }
  }
}

TEST(LineClean, ConvertFullwidthSpaces) {
  struct Case {
    std::string chunk;
    std::string expected;
    bool changed;  // content_changed afterwards
  };
  const std::string lead_run_odd(1000, '\x88');
  const std::string lead_run_even(999, '\x88');
  const Case cases[] = {
      {"\x81\x40", "  ", true},                 // the pair alone
      {"\x82\x81\x40", "\x82\x81\x40", false},  // 0x81 is a second byte
      {"\x81", "\x81", false},                  // one byte: nothing to do
      {"\x40\x81\x40", "\x40  ", true},         // a 0x40 at the first byte stays
      {"a\x81\x40"
       "b\n\x81\x40\x81\x40\n",
       "a  b\n    \n", true},                                  // inside and at the ends of lines
      {"\x81\x81\x40", "\x81\x81\x40", false},                 // 81 81 is one character
      {"\x81\x81\x81\x40", "\x81\x81  ", true},                // ... and then a real pair
      {"\x88\x9F\x81\x40", "\x88\x9F  ", true},                // run of 3
      {"\x81\x40\x40", "  \x40", true},                        // the scan goes on after the pair
      {lead_run_odd + "\x81\x40", lead_run_odd + "  ", true},  // parity by count: odd
      {lead_run_even + "\x81\x40", lead_run_even + "\x81\x40", false},  // even
      {"\x95\x5C\x81\x40", "\x95\x5C  ", true},  // a trail byte outside the range stops the count
  };
  const CleanOptions options = cleaning(true, 1);
  for (const Case& c : cases) {
    // The byte before the chunk is a 0x81: the scan must not pair it with a
    // 0x40 at the chunk's first byte.
    std::vector<uint8_t> buffer = bytes_of("\x81" + c.chunk);
    current_file.content_changed = 0;
    convert_fullwidth_spaces(options, buffer.data() + 1, static_cast<uint16_t>(c.chunk.size()));
    EXPECT_EQ(hex(std::string(buffer.begin(), buffer.end())), hex("\x81" + c.expected))
        << hex(c.chunk);
    EXPECT_EQ(current_file.content_changed != 0, c.changed) << hex(c.chunk);
  }
  // A chunk without any change leaves a flag set earlier in the file alone.
  std::vector<uint8_t> plain = bytes_of("\x82\x81\x40");
  current_file.content_changed = 1;
  convert_fullwidth_spaces(options, plain.data(), 3);
  EXPECT_EQ(current_file.content_changed, 1);
}

TEST(LineClean, EmptyLineLimit) {
  struct Case {
    std::string file;
    uint16_t limit;
    std::string expected;
  };
  const Case cases[] = {
      {"a\n\n\n\nb\n", 1, "a\n\nb\n"},            // a run folds into one
      {"a\n\nb\n", 0, "a\nb\n"},                  // l0 removes every empty line
      {"a\n\n\n\n\nb\n", 2, "a\n\n\nb\n"},        // l2 keeps two
      {"\n\n\na\n", 1, "\na\n"},                  // at the start of the file
      {"a\n\n \t\n\nb\n", 2, "a\n\n\nb\n"},       // a line of blanks is a third empty line
      {"a\r\n\r\n\n\r\nb\n", 1, "a\r\n\r\nb\n"},  // CR LF and LF empty lines are one run
      {"a\n\r \n\nb\n", 1, "a\n\r\nb\n"},         // CR and blanks become CR LF: empty
      {"a\n\n\nb\n\n\nc", 1, "a\n\nb\n\nc"},      // a non-empty line ends the run
      {"a\n\n  ", 0, "a\n"},                      // a last line of blanks is dropped
      {"a\n\nb  ", 0, "a\nb"},                    // a last line without LF is stripped
      {"a\n\n\n", 65535, "a\n\n\n"},              // the largest limit keeps everything
  };
  for (const Case& c : cases) {
    const FileResult r = clean_file(c.file, 1000, true, c.limit);
    EXPECT_EQ(hex(r.cleaned), hex(c.expected)) << hex(c.file) << " l" << c.limit;
    EXPECT_EQ(hex(reference_clean(c.file, true, c.limit)), hex(c.expected))
        << "reference: " << hex(c.file) << " l" << c.limit;
  }
}

TEST(LineClean, ChunksCutInsideLines) {
  // Runs of empty lines and a full-width space straddling every possible
  // chunk end give the result of one chunk.
  const std::string file =
      "a \n\n\n\n\x88\x9F\x81\x40\n\n\n\x82\x81\x40 \n\nb\x81\x40\r\n\r\n\r\nc \t";
  const FileResult whole = clean_file(file, 1000, false, 1);
  EXPECT_EQ(hex(whole.cleaned), hex("a\n\n\x88\x9F\n\n\x82\x81\x40\n\nb\r\n\r\nc"));
  EXPECT_EQ(hex(reference_clean(file, false, 1)), hex(whole.cleaned));
  for (uint16_t chunk = 6; chunk < file.size(); ++chunk) {
    EXPECT_EQ(hex(clean_file(file, chunk, false, 1).cleaned), hex(whole.cleaned)) << chunk;
  }
  // A line longer than the chunk is refused, not cut.
  EXPECT_TRUE(clean_file("abcdefgh\nx\n", 8, false, 1).line_exceeded);
  EXPECT_FALSE(clean_file("abcdefg\nx\n", 8, false, 1).line_exceeded);
}

// The word-wide conversion and strip against the plain reference of the
// rules.
TEST(LineClean, MatchesTheRulesOnDenseBytes) {
  // Byte strings made of the bytes that matter, in long runs of lead-range
  // bytes that cross the 64-byte blocks of the conversion, of every length
  // up to several blocks.
  const std::string lead_heavy("\x81\x81\x81\x40\x88\x9F\xE0\xFC", 8);
  const std::string mixed(
      "\x81\x40\x40 \t\x88\xA0\xFD"
      "a\r\n\x9F\x80",
      13);
  const CleanOptions options = cleaning(true, 1);
  std::mt19937 rng(7);
  for (const std::string& alphabet : {lead_heavy, mixed}) {
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    for (size_t length = 0; length < 300; ++length) {
      for (int repeat = 0; repeat < 3; ++repeat) {
        std::string s;
        for (size_t i = 0; i < length; ++i) s += alphabet[pick(rng)];
        std::vector<uint8_t> chunk = bytes_of(s);
        current_file.content_changed = 0;
        convert_fullwidth_spaces(options, chunk.data(), static_cast<uint16_t>(chunk.size()));
        const std::string expected = reference_convert(s);
        ASSERT_EQ(hex(std::string(chunk.begin(), chunk.end())), hex(expected)) << hex(s);
        EXPECT_EQ(current_file.content_changed != 0, expected != s) << hex(s);

        // The strip, on the bytes as one content without LF and as a line.
        const std::string content = s.substr(0, std::min(s.find('\n'), s.size()));
        std::vector<uint8_t> line = bytes_of(content + "\n");
        const CleanResult open =
            clean_line(options, line.data(), line.data(), static_cast<uint16_t>(content.size()));
        ASSERT_EQ(open.consumed, 0);
        ASSERT_EQ(open.produced, reference_strip(content)) << hex(content);
        const CleanResult closed =
            clean_line(options, line.data(), line.data(), static_cast<uint16_t>(line.size()));
        ASSERT_EQ(closed.consumed, line.size());
        const bool crlf = !content.empty() && content.back() == '\r';
        const std::string kept =
            content.substr(0, crlf ? reference_strip(content.substr(0, content.size() - 1))
                                   : reference_strip(content));
        ASSERT_EQ(hex(std::string(line.begin(), line.begin() + closed.produced)),
                  hex(kept + (crlf ? "\r\n" : "\n")))
            << hex(content);
      }
    }
  }
}

// Random Shift-JIS text of many shapes: ASCII words, double-byte characters
// with every kind of second byte, half-width katakana, full-width spaces inside
// lines and among the trailing blanks, lone CRs inside lines, CR LF and LF
// terminators, runs of empty lines and blank lines, and a last line that may
// lack its terminator.
std::string random_text(std::mt19937& rng, size_t size) {
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto lead = [&]() {
    return static_cast<char>(pick(0, 3) == 0 ? pick(0xE0, 0xFC) : pick(0x81, 0x9F));
  };
  auto trail = [&]() {
    switch (pick(0, 3)) {
      case 0:
        return static_cast<char>(pick(0x40, 0x7E));
      case 1:
        return static_cast<char>(pick(0x80, 0x9F));  // second bytes in the lead range
      case 2:
        return static_cast<char>(pick(0xE0, 0xFC));
      default:
        return static_cast<char>(pick(0xA0, 0xDF));
    }
  };
  std::string text;
  while (text.size() < size) {
    const int words = pick(0, 3) == 0 ? 0 : pick(1, 30);
    for (int w = 0; w < words; ++w) {
      switch (pick(0, 7)) {
        case 0:
          text += static_cast<char>(pick('a', 'z'));
          break;
        case 1:
          text += ' ';
          break;
        case 2:
          text += "\x81\x40";
          break;
        case 3:
          text += static_cast<char>(pick(0xA1, 0xDF));
          break;
        case 4:
          text += "\rx";
          break;  // a lone CR, never at the end of the content
        default:
          text += lead();
          text += trail();
          break;
      }
    }
    const int blanks = pick(0, 2) == 0 ? pick(1, 4) : 0;
    for (int b = 0; b < blanks; ++b) {
      const int kind = pick(0, 2);
      text += kind == 0 ? " " : kind == 1 ? "\t" : "\x81\x40";
    }
    text += pick(0, 1) == 0 ? "\n" : "\r\n";
  }
  if (pick(0, 1) == 0) text += "last \x81\x40";
  return text;
}

TEST(LineClean, ChunkingAndRepeatChangeNothing) {
  for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
    std::mt19937 rng(seed);
    const std::string text = random_text(rng, 20000);
    for (bool z : {false, true}) {
      for (int limit : {0, 1, 2}) {
        const auto l = static_cast<uint16_t>(limit);
        const FileResult once = clean_file(text, 65526, z, l);
        ASSERT_FALSE(once.line_exceeded);
        EXPECT_TRUE(once.cleaned == reference_clean(text, z, l))
            << "the reference: seed " << seed << " z " << z << " l" << limit;
        EXPECT_EQ(once.content_changed, z && reference_convert(text) != text) << "seed " << seed;
        // The smallest chunks also cleaned into room outside the work buffer.
        for (int chunk : {150, 333, 4096}) {
          const FileResult chunked =
              clean_file(text, static_cast<uint16_t>(chunk), z, l, chunk < 4096);
          ASSERT_FALSE(chunked.line_exceeded) << chunk;
          EXPECT_EQ(chunked.cleaned, once.cleaned)
              << "seed " << seed << " z " << z << " l" << limit << " chunk " << chunk;
          EXPECT_EQ(chunked.content_changed, once.content_changed);
        }
        const FileResult twice = clean_file(once.cleaned, 65526, z, l);
        EXPECT_EQ(twice.cleaned, once.cleaned) << "seed " << seed << " z " << z << " l" << limit;
        EXPECT_FALSE(twice.content_changed) << "seed " << seed;
        EXPECT_LE(once.cleaned.size(), text.size());
      }
    }
  }
}

TEST(LineClean, FilesLargerThanOneChunk) {
  // The real chunk size against a small one over a text of several chunks.
  std::mt19937 rng(42);
  const std::string text = random_text(rng, 200000);
  const FileResult full = clean_file(text, 65526, true, 1);
  const FileResult small = clean_file(text, 700, true, 1);
  ASSERT_FALSE(full.line_exceeded);
  EXPECT_TRUE(full.cleaned == reference_clean(text, true, 1));
  EXPECT_EQ(full.cleaned, small.cleaned);
  EXPECT_TRUE(full.content_changed);
}

// The block-wise chunk loop settles at the edges of its 64-byte blocks what
// the line loop settles at any byte: each case is shifted over the first
// block edges and cleaned at every vector level, in chunks of several sizes,
// against the plain reference of the rules.

// The chunk loop polls the user abort before every clean_line call: Ctrl-C as
// the (k+1)th key stops it before line k+1, with k lines cleaned and nothing
// after them; typed after the last poll, it is not seen.
TEST(LineClean, ChunkLoopPollsTheAbortBeforeEveryLine) {
  const std::string chunk = "a \nb \nc \nd \n";  // 4 lines and the call that finds none
  for (size_t before = 0; before <= 5; ++before) {
    const CleanOptions options = cleaning(true, 1);
    line_clean_start();
    keyboard_keys_for_test(std::string(before, 'x') + "\x03", "");
    std::vector<uint8_t> buffer(chunk.size() + 5u);
    std::memcpy(buffer.data() + 4, chunk.data(), chunk.size());
    const ChunkResult r =
        clean_chunk(options, buffer.data() + 2, static_cast<uint16_t>(chunk.size()), true);
    if (before == 5) {
      EXPECT_EQ(r.status, CHUNK_CLEANED);
      EXPECT_EQ(std::string(buffer.begin() + 2, buffer.begin() + 2 + r.cleaned), "a\nb\nc\nd\n");
      continue;
    }
    EXPECT_EQ(r.status, CHUNK_ABORTED) << before;
    const size_t lines = before < 4 ? before : 4;
    EXPECT_EQ(current_file.source, CHUNK_START + 3 * lines) << before;
    EXPECT_EQ(current_file.destination, 2 * lines) << before;
  }
  keyboard_keys_for_test("", "");
}

// With option c the chunk loop makes a mark due before every clean_line call
// and counts the bytes of the complete lines; each call counts a line and the
// end of the chunk takes the last count back. A step of 0 (option x0) makes
// every call show a mark.
TEST(LineClean, ChunkLoopDrivesTheProgressDisplay) {
  struct Case {
    std::string chunk;
    bool end_of_file;
    uint16_t carry;          // expected bytes to be read again
    std::string marks;       // the console output
    uint32_t line_count;     // the counter afterwards, from 1
    int32_t progress_count;  // bytes of complete lines
  } cases[] = {
      {"abc\nabc\nabc\nabc\nabc\n", true, 0, "oooooo", 6, 20},  // 5 lines: 6 calls
      {"abc\nabc\nab", false, 2, "ooo", 3, 8},                  // the tail is counted later
      {"abc\nabc \t", true, 0, "oo", 2, 4},                     // a last line without LF
  };
  for (const Case& c : cases) {
    CleanOptions options = cleaning(true, 1);
    options.line_by_line = true;
    line_clean_start();
    progress_state = ProgressState{};
    progress_state.display_mode = 2;
    progress_state.line_count = 1;
    std::string console;
    console_capture_for_test(&console);
    std::vector<uint8_t> buffer(c.chunk.size() + 5u);
    std::memcpy(buffer.data() + 4, c.chunk.data(), c.chunk.size());
    const ChunkResult r = clean_chunk(options, buffer.data() + 2,
                                      static_cast<uint16_t>(c.chunk.size()), c.end_of_file);
    console_capture_for_test(nullptr);
    EXPECT_EQ(r.status, CHUNK_CLEANED) << hex(c.chunk);
    EXPECT_EQ(r.carry, c.carry) << hex(c.chunk);
    EXPECT_EQ(console, c.marks) << hex(c.chunk);
    EXPECT_EQ(progress_state.line_count, c.line_count) << hex(c.chunk);
    EXPECT_EQ(progress_state.progress_count, c.progress_count) << hex(c.chunk);
  }
  progress_state = ProgressState{};
}

}  // namespace
