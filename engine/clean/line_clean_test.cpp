// Tests of the line cleaning: tables of byte strings for clean_line,
// convert_fullwidth_spaces and the empty-line limit, the chunk loop's abort
// poll and progress calls, and whole texts cleaned chunk by chunk through the
// chunk loop, compared with the plain reference of the rules.
#include "engine/clean/line_clean.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "driver/settings.h"
#include "engine/clean/vector_level_test_helper.h"
#include "engine/current_file.h"
#include "engine/progress.h"
#include "platform/console_test_helper.h"
#include "tests/clean_reference.h"

namespace {

// The options of a cleaning with option z on or off, option c off and the
// empty-line limit, the progress shown; no live display, no key ever typed.
CleanOptions cleaning(bool z, uint16_t limit) {
  progress_state.display_mode = 0;
  keyboard_keys_for_test("", "");
  return CleanOptions{z, limit, false, true, TextEncoding::SHIFT_JIS};
}

// The vector level of the cleaning pass, one test for each.
class LineCleanAtLevel : public AtVectorLevel {};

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
FileResult clean_file(const std::string& file, uint16_t chunk_size, bool z, uint16_t limit,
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
    uint16_t status;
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
