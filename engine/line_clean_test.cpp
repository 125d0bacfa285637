// Tests of the line cleaning: tables of byte strings for clean_line,
// convert_fullwidth_spaces and the empty-line limit, and properties of whole
// texts run through a small driver that lays the work buffer out as the file
// pipeline does.
#include "engine/line_clean.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "driver/settings.h"
#include "engine/current_file.h"
#include "engine/progress.h"

namespace {

std::vector<uint8_t> bytes_of(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

std::string hex(const std::string& s) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

struct FileResult {
  std::string cleaned;   // the cleaned text of the whole file
  bool line_exceeded;    // a chunk that was not the last held no LF
  bool content_changed;  // current_file.content_changed at the end
};

// Runs a whole file through the cleaning chunk by chunk, as the pipeline does:
// work buffer of chunk_size + 5 bytes, cleaned area at offset 2, each chunk
// read at offset 4 and followed by a 0x00 sentinel, the incomplete last line
// of a chunk read again at the start of the next one, and the unterminated
// last line of the file copied stripped.
FileResult clean_file(const std::string& file, uint16_t chunk_size, bool z, uint16_t limit) {
  run_settings.blank_limit = limit;
  empty_run = 0;
  current_file.content_changed = 0;
  progress_state.display_mode = 0;
  std::vector<uint8_t> buffer(chunk_size + 5u);  // exact size: ASan sees any overrun
  FileResult result{"", false, false};
  size_t position = 0;
  for (;;) {
    const uint16_t n = static_cast<uint16_t>(std::min<size_t>(chunk_size, file.size() - position));
    if (n == 0) break;
    std::memcpy(buffer.data() + 4, file.data() + position, n);
    buffer[4 + n] = 0;
    position += n;
    if (z) convert_fullwidth_spaces(buffer.data() + 4, n);
    uint16_t source = 4;
    uint16_t destination = 2;
    uint16_t remaining = n;
    for (;;) {
      const CleanResult r =
          clean_line(buffer.data() + source, buffer.data() + destination, remaining);
      if (r.consumed != 0) {
        source = static_cast<uint16_t>(source + r.consumed);
        remaining = static_cast<uint16_t>(remaining - r.consumed);
        if (line_stays(buffer.data() + destination, r.produced))
          destination = static_cast<uint16_t>(destination + r.produced);
        continue;
      }
      if (position == file.size()) {
        std::memmove(buffer.data() + destination, buffer.data() + source, r.produced);
        destination = static_cast<uint16_t>(destination + r.produced);
      } else {
        if (remaining >= n) {
          result.line_exceeded = true;
          return result;
        }
        position -= remaining;
      }
      break;
    }
    result.cleaned.append(reinterpret_cast<const char*>(buffer.data()) + 2, destination - 2u);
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
  progress_state.display_mode = 0;
  for (const Case& c : cases) {
    const uint16_t remaining = static_cast<uint16_t>(c.line.size());
    for (int gap : {0, 2}) {
      // The gap holds CRs: a CR before the line is never its terminator.
      std::vector<uint8_t> buffer(gap + c.line.size(), '\r');
      if (!c.line.empty()) std::memcpy(buffer.data() + gap, c.line.data(), c.line.size());
      const CleanResult r = clean_line(buffer.data() + gap, buffer.data(), remaining);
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
  for (const Case& c : cases) {
    // The byte before the chunk is a 0x81: the scan must not pair it with a
    // 0x40 at the chunk's first byte.
    std::vector<uint8_t> buffer = bytes_of("\x81" + c.chunk);
    current_file.content_changed = 0;
    convert_fullwidth_spaces(buffer.data() + 1, static_cast<uint16_t>(c.chunk.size()));
    EXPECT_EQ(hex(std::string(buffer.begin(), buffer.end())), hex("\x81" + c.expected))
        << hex(c.chunk);
    EXPECT_EQ(current_file.content_changed != 0, c.changed) << hex(c.chunk);
  }
  // A chunk without any change leaves a flag set earlier in the file alone.
  std::vector<uint8_t> plain = bytes_of("\x82\x81\x40");
  current_file.content_changed = 1;
  convert_fullwidth_spaces(plain.data(), 3);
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
  }
}

TEST(LineClean, ChunksCutInsideLines) {
  // Runs of empty lines and a full-width space straddling every possible
  // chunk end give the result of one chunk.
  const std::string file =
      "a \n\n\n\n\x88\x9F\x81\x40\n\n\n\x82\x81\x40 \n\nb\x81\x40\r\n\r\n\r\nc \t";
  const FileResult whole = clean_file(file, 1000, false, 1);
  EXPECT_EQ(hex(whole.cleaned), hex("a\n\n\x88\x9F\n\n\x82\x81\x40\n\nb\r\n\r\nc"));
  for (uint16_t chunk = 6; chunk < file.size(); ++chunk) {
    EXPECT_EQ(hex(clean_file(file, chunk, false, 1).cleaned), hex(whole.cleaned)) << chunk;
  }
  // A line longer than the chunk is refused, not cut.
  EXPECT_TRUE(clean_file("abcdefgh\nx\n", 8, false, 1).line_exceeded);
  EXPECT_FALSE(clean_file("abcdefg\nx\n", 8, false, 1).line_exceeded);
}

// The design's rules, written the slow way, for comparison with the word-wide
// implementation: the parity count from k back, the sequential pair scan, and
// the strip one byte or pair at a time.
bool reference_starts_character(const std::string& s, size_t k) {
  size_t run = 0;
  for (size_t i = k + 1; i > 0; --i) {
    const unsigned char b = static_cast<unsigned char>(s[i - 1]);
    if (!((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC))) break;
    ++run;
  }
  return run % 2 == 1;
}

std::string reference_convert(std::string s) {
  for (size_t j = 1; j < s.size(); ++j) {
    if (s[j] == '\x40' && s[j - 1] == '\x81' && reference_starts_character(s, j - 1)) {
      s[j - 1] = ' ';
      s[j] = ' ';
    }
  }
  return s;
}

size_t reference_strip(const std::string& s) {
  size_t len = s.size();
  for (;;) {
    if (len > 0 && (s[len - 1] == ' ' || s[len - 1] == '\t')) {
      --len;
    } else if (len >= 2 && s[len - 1] == '\x40' && s[len - 2] == '\x81' &&
               reference_starts_character(s.substr(0, len), len - 2)) {
      len -= 2;
    } else {
      return len;
    }
  }
}

TEST(LineClean, MatchesTheRulesOnDenseBytes) {
  // Byte strings made of the bytes that matter, in long runs of lead-range
  // bytes that cross the 64-byte blocks of the conversion, of every length
  // up to several blocks.
  const std::string lead_heavy("\x81\x81\x81\x40\x88\x9F\xE0\xFC", 8);
  const std::string mixed(
      "\x81\x40\x40 \t\x88\xA0\xFD"
      "a\r\n\x9F\x80",
      13);
  std::mt19937 rng(7);
  for (const std::string& alphabet : {lead_heavy, mixed}) {
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    for (size_t length = 0; length < 300; ++length) {
      for (int repeat = 0; repeat < 3; ++repeat) {
        std::string s;
        for (size_t i = 0; i < length; ++i) s += alphabet[pick(rng)];
        std::vector<uint8_t> chunk = bytes_of(s);
        current_file.content_changed = 0;
        convert_fullwidth_spaces(chunk.data(), static_cast<uint16_t>(chunk.size()));
        const std::string expected = reference_convert(s);
        ASSERT_EQ(hex(std::string(chunk.begin(), chunk.end())), hex(expected)) << hex(s);
        EXPECT_EQ(current_file.content_changed != 0, expected != s) << hex(s);

        // The strip, on the bytes as one content without LF and as a line.
        const std::string content = s.substr(0, std::min(s.find('\n'), s.size()));
        std::vector<uint8_t> line = bytes_of(content + "\n");
        const CleanResult open =
            clean_line(line.data(), line.data(), static_cast<uint16_t>(content.size()));
        ASSERT_EQ(open.consumed, 0);
        ASSERT_EQ(open.produced, reference_strip(content)) << hex(content);
        const CleanResult closed =
            clean_line(line.data(), line.data(), static_cast<uint16_t>(line.size()));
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
        for (int chunk : {150, 333, 4096}) {
          const FileResult chunked = clean_file(text, static_cast<uint16_t>(chunk), z, l);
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
  EXPECT_EQ(full.cleaned, small.cleaned);
  EXPECT_TRUE(full.content_changed);
}

// What the usual cleaning does to one chunk that begins a line: the bytes the
// line loop consumes, whether they come out as they were, and what it counts.
struct ChunkOutcome {
  bool unchanged;      // consumed bytes come out equal, nothing converted, no 0x00
  uint16_t kept;       // bytes consumed (the whole chunk at the end of the file)
  uint32_t lines;      // LF-terminated lines consumed
  uint16_t empty_run;  // empty_run afterwards
};

ChunkOutcome clean_chunk(const std::string& chunk, bool z, bool end_of_file) {
  std::vector<uint8_t> buffer(chunk.size() + 5u);
  std::memcpy(buffer.data() + 4, chunk.data(), chunk.size());
  const uint16_t n = static_cast<uint16_t>(chunk.size());
  current_file.content_changed = 0;
  if (z) convert_fullwidth_spaces(buffer.data() + 4, n);
  uint16_t source = 4;
  uint16_t destination = 2;
  uint16_t remaining = n;
  uint32_t lines = 0;
  for (;;) {
    const CleanResult r =
        clean_line(buffer.data() + source, buffer.data() + destination, remaining);
    if (r.consumed == 0) {
      if (end_of_file) {
        std::memmove(buffer.data() + destination, buffer.data() + source, r.produced);
        destination = static_cast<uint16_t>(destination + r.produced);
        source = static_cast<uint16_t>(source + remaining);
      }
      break;
    }
    ++lines;
    source = static_cast<uint16_t>(source + r.consumed);
    remaining = static_cast<uint16_t>(remaining - r.consumed);
    if (line_stays(buffer.data() + destination, r.produced))
      destination = static_cast<uint16_t>(destination + r.produced);
  }
  const uint16_t kept = static_cast<uint16_t>(source - 4);
  const std::string out(buffer.begin() + 2, buffer.begin() + destination);
  const bool unchanged = out == chunk.substr(0, kept) && current_file.content_changed == 0 &&
                         chunk.find('\0') == std::string::npos && (end_of_file || lines > 0);
  return ChunkOutcome{unchanged, kept, lines, empty_run};
}

// check_unchanged at every vector level against the usual cleaning of the same
// chunk, with the empty-line limit and the run carried in from the chunk
// before. Returns the usual cleaning's answer.
bool check_matches_cleaning(const std::string& chunk, bool z, uint16_t limit, bool end_of_file,
                            uint16_t run_before) {
  run_settings.blank_limit = limit;
  if (z) {
    run_settings.flags |= CONVERT_FULLWIDTH;
  } else {
    run_settings.flags &= static_cast<uint16_t>(~CONVERT_FULLWIDTH);
  }
  progress_state.display_mode = 0;
  empty_run = run_before;
  const ChunkOutcome usual = clean_chunk(chunk, z, end_of_file);
  const std::string what = hex(chunk) + (z ? " z" : "") + " l" + std::to_string(limit) +
                           (end_of_file ? " end of file" : "") + " run " +
                           std::to_string(run_before);
  for (int level : {0, 1, 2}) {
    check_vector_level = static_cast<uint8_t>(level);
    std::vector<uint8_t> bytes = bytes_of(chunk);  // exact size: ASan sees any overrun
    empty_run = run_before;
    const ChunkCheck check =
        check_unchanged(bytes.data(), static_cast<uint16_t>(bytes.size()), end_of_file);
    EXPECT_EQ(check.unchanged != 0, usual.unchanged) << what << " level " << level;
    if (check.unchanged && usual.unchanged) {
      EXPECT_EQ(check.kept, usual.kept) << what << " level " << level;
      EXPECT_EQ(check.lines, usual.lines) << what << " level " << level;
      EXPECT_EQ(empty_run, usual.empty_run) << what << " level " << level;
    } else {
      EXPECT_EQ(empty_run, run_before) << "a changed chunk leaves the run: " << what;
    }
    EXPECT_EQ(hex(std::string(bytes.begin(), bytes.end())), hex(chunk))
        << "the check writes nothing";
  }
  check_vector_level = 255;
  return usual.unchanged;
}

// The fast check on chunks of one kind each, alone and after 200 bytes of
// clean lines so that the vector code meets them. Each row: the chunk, then
// whether the usual cleaning leaves it as it is with z on and with z off.
TEST(LineClean, CheckUnchangedCases) {
  struct Case {
    std::string chunk;
    bool end_of_file;
    uint16_t run_before;  // empty lines that stayed just before the chunk
    bool unchanged_z;     // with option z
    bool unchanged;       // without it
  };
  const Case cases[] = {
      {"abc\r\ndef\n", false, 0, true, true},          // clean lines, CR LF and LF
      {"abc \r\n", false, 0, false, false},            // trailing space
      {"abc\t\n", false, 0, false, false},             // trailing tab
      {"abc\x81\x40\r\n", false, 0, false, false},     // trailing full-width space
      {"\x82\x81\x40\r\n", false, 0, true, true},      // 0x81 is a second byte: no space
      {"\x88\x9F\x81\x40\n", false, 0, false, false},  // run of 3: a real space
      {"a\x81\x40"
       "b\r\n",
       false, 0, false, true},                              // inside a line: only z converts
      {"\x89\x40\x40\r\n", false, 0, true, true},           // 0x40 after a kanji is content
      {"abc\r\r\n", false, 0, true, true},                  // the first CR is content
      {"abc\r \n", false, 0, false, false},                 // blank after a lone CR
      {"\x1a\n", false, 0, true, true},                     // control byte content
      {"a\r\n\r\nb\r\n", false, 0, true, true},             // one empty line stays (l1)
      {"a\r\n\r\n\nb\r\n", false, 0, false, false},         // a second one is dropped
      {"\r\nb\n", false, 1, false, false},                  // ... also across the chunk start
      {"\nb\n", false, 0, true, true},                      // an empty first line alone stays
      {"abc", false, 0, false, false},                      // no LF before the end: too long
      {"abc", true, 0, true, true},                         // ... but fine as the last line
      {"abc\nde ", false, 0, true, true},                   // a carried tail is not judged
      {"abc\nde ", true, 0, false, false},                  // the last line is stripped
      {"abc\nde\x81\x40", true, 0, false, false},           // ... of a full-width space too
      {"abc\n\x82\x81\x40", true, 0, true, true},           // ... but not of a second byte
      {"abc\nde\x81\x40x", false, 0, false, true},          // z converts in a carried tail
      {"ab\n\n", true, 0, true, true},                      // an empty last line with LF
      {std::string("ab\0c\n", 5), false, 0, false, false},  // a 0x00 byte
  };
  std::string clean_lines;
  while (clean_lines.size() < 200) clean_lines += "line \x82\xa0\x95\x5c\r\n";
  for (const Case& c : cases) {
    for (const std::string& before : {std::string(), clean_lines}) {
      // The run before reaches only the chunk's first line, and a chunk
      // without LF is one only when nothing comes before it.
      const bool lone =
          c.run_before != 0 || (c.chunk.find('\n') == std::string::npos && !c.end_of_file);
      if (!before.empty() && lone) continue;
      const uint16_t run = c.run_before;
      EXPECT_EQ(check_matches_cleaning(before + c.chunk, true, 1, c.end_of_file, run),
                c.unchanged_z)
          << hex(c.chunk);
      EXPECT_EQ(check_matches_cleaning(before + c.chunk, false, 1, c.end_of_file, run), c.unchanged)
          << hex(c.chunk);
    }
  }
}

// Chunks of mostly clean lines with at most one fault at a random place, of
// every length up to several blocks of the vector code: the check agrees with
// the usual cleaning at every vector level, for z on and off, l0 to l2, inside
// and at the end of the file.
TEST(LineClean, CheckUnchangedAgreesWithCleaning) {
  std::mt19937 rng(99);
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // Ordinary text, and now and then bytes that look like a fault but are none
  // (0x40 after a kanji or a second byte 0x81, a lone CR, an at sign).
  const char* const plain[] = {"abc", "\x82\xa0", "\x95\x5c", "\x88\x9F\x88\x9F", "0"};
  const char* const tricky[] = {"\x89\x40", "\x82\x81\x40", "\rx", "@", "\x1a"};
  const char* const faults[] = {" ", "\t", "\x81\x40", "\x88\x9F\x81\x40", " \x81\x40\t"};
  int unchanged = 0;
  int changed = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string chunk;
    const size_t size = static_cast<size_t>(pick(1, 520));
    const int fault = pick(0, 2) == 0 ? -1 : pick(0, 6);  // -1: none
    const size_t fault_at = static_cast<size_t>(pick(0, static_cast<int>(size)));
    bool placed = false;
    while (chunk.size() < size) {
      const int words = pick(0, 19) == 0 ? 0 : pick(1, 12);  // now and then an empty line
      for (int w = 0; w < words; ++w)
        chunk += pick(0, 19) == 0 ? tricky[pick(0, 4)] : plain[pick(0, 4)];
      if (!placed && fault >= 0 && chunk.size() >= fault_at) {
        placed = true;
        if (fault == 6) {
          chunk += std::string(1, '\0');
        } else if (fault == 5) {
          chunk += "\n\r\n";  // after this line, two empty ones
        } else if (pick(0, 1) == 0) {
          chunk += faults[fault];  // at the end of the content
        } else {
          chunk += std::string("x") + faults[fault] + "x";  // inside the line
        }
      }
      const int end = pick(0, 9);
      chunk += end < 5 ? "\r\n" : end < 9 ? "\n" : "\r\r\n";
    }
    switch (pick(0, 3)) {
      case 0:
        chunk += "tail";  // a last line without LF
        break;
      case 1:
        chunk += std::string(static_cast<size_t>(pick(60, 140)), 'x');  // a long one
        break;
      case 2:
        chunk.resize(chunk.size() / 64 * 64 + (chunk.size() < 64 ? chunk.size() : 0));
        break;
      default:
        break;
    }
    const bool z = pick(0, 1) == 0;
    const auto limit = static_cast<uint16_t>(pick(0, 2));
    const bool end_of_file = pick(0, 1) == 0;
    const auto run_before = static_cast<uint16_t>(pick(0, limit));
    (check_matches_cleaning(chunk, z, limit, end_of_file, run_before) ? unchanged : changed)++;
    if (HasFailure()) break;
  }
  // The generator gives both kinds of chunks, so both answers are tried.
  EXPECT_GT(unchanged, 300);
  EXPECT_GT(changed, 300);
}

}  // namespace
