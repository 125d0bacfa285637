// Tests of the line report's pass: a table of texts with the lines it must
// list, and texts of every kind of line given in chunks cut at every place,
// both held against the plain reference of the cleaning
// (tests/line_report_reference.h).
#include "engine/line_report.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/line_report_reference.h"

namespace {

CleanOptions options_of(bool z, uint16_t limit) {
  return CleanOptions{z, limit, false, false, TextEncoding::SHIFT_JIS};
}

// The pass over text given in chunks of at most chunk bytes.
std::vector<ReferenceChange> found(const std::string& text, bool z, uint16_t limit, size_t chunk) {
  LineFinder finder;
  line_finder_start(&finder, options_of(z, limit));
  std::vector<ReferenceChange> changes;
  LineChange change{};
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.data());
  for (size_t at = 0; at < text.size();) {
    size_t count = text.size() - at < chunk ? text.size() - at : chunk;
    while (count > 0) {
      size_t used = 0;
      const bool listed = line_finder_take(&finder, bytes + at, count, &used, &change);
      EXPECT_LE(used, count);
      if (listed) changes.push_back({change.line, change.column, change.kinds});
      at += used;
      count -= used;
    }
  }
  if (line_finder_end(&finder, &change))
    changes.push_back({change.line, change.column, change.kinds});
  return changes;
}

// The changes as "line:column:kinds" items, for messages that read at a glance.
std::string shown(const std::vector<ReferenceChange>& changes) {
  std::string text;
  for (const ReferenceChange& c : changes) {
    const char* kinds[] = {"", "T", "F", "TF", "E"};
    text += std::to_string(c.line) + ":" + std::to_string(c.column) + ":" + kinds[c.kinds] + " ";
  }
  return text;
}

constexpr uint8_t T = REFERENCE_TRAILING;
constexpr uint8_t F = REFERENCE_FULLWIDTH;
constexpr uint8_t E = REFERENCE_DROPPED;

TEST(LineReport, TableOfLines) {
  struct Case {
    std::string text;
    bool z;
    uint16_t limit;
    std::vector<ReferenceChange> expected;
  };
  const Case cases[] = {
      // Trailing blanks after text, in bytes: 日本 is 4 bytes.
      {"\x93\xfa\x96\x7b  \r\nok\n", true, 1, {{1, 5, T}}},
      // A double-byte character whose second byte is 0x40 before a blank.
      {"\x83\x40 \n", true, 1, {{1, 3, T}}},
      // CR LF stays, the blank before it goes; a CR inside the run stops it.
      {"a \t\r\nb\r \n", true, 1, {{1, 2, T}, {2, 3, T}}},
      // The last line without LF: stripped, or removed when only blanks.
      {"a\nb  ", true, 1, {{2, 2, T}}},
      {"a\n \t", true, 1, {{2, 1, T}}},
      {"a\nb\r", true, 1, {}},  // a CR at its end is content
      // Empty lines: l1 keeps one, l0 none, l2 two; blanks make a line empty.
      {"a\n\n\n\nb\n", true, 1, {{3, 1, E}, {4, 1, E}}},
      {"a\n\nb\n", true, 0, {{2, 1, E}}},
      {"\n\r\n\n", true, 2, {{3, 1, E}}},
      {"a\n  \n\n", true, 1, {{2, 1, T}, {3, 1, E}}},
      {"a\n\n  \n", true, 1, {{3, 1, E}}},
      // A CR and blanks before LF become CR LF: an empty line too.
      {"a\n\r \n\r\x81\x40\n", true, 1, {{2, 2, T}, {3, 1, E}}},
      {"\n\r\r\n", true, 1, {}},  // CR and CR LF: not empty
      // Full-width spaces: z turns one that stays into two spaces; one at the
      // end goes with the blanks, with z on or off.
      {"a\x81\x40"
       "b\n",
       true,
       1,
       {{1, 2, F}}},
      {"a\x81\x40"
       "b\n",
       false,
       1,
       {}},
      {"a\x81\x40\n", true, 1, {{1, 2, T}}},
      {"a\x81\x40\n", false, 1, {{1, 2, T}}},
      {"a\x81\x40"
       "b\x81\x40 \n",
       true,
       1,
       {{1, 2, T | F}}},
      {"ab \x81\x40"
       "c \n",
       true,
       1,
       {{1, 4, T | F}}},
      // The parity rule: 0x81 after an odd run of lead bytes is a second byte.
      {"\x82\x81\x40\n", true, 1, {}},
      {"\x88\x9f\x81\x40\n", false, 1, {{1, 3, T}}},
      {"\x88\x9f\x81\x40"
       "x\n",
       true,
       1,
       {{1, 3, F}}},
      // A line of blanks kept (l2) and one dropped after it.
      {"\x81\x40\n \n \n", false, 2, {{1, 1, T}, {2, 1, T}, {3, 1, E}}},
      // Nothing to change.
      {"", true, 1, {}},
      {"a\r\n\r\nb", true, 1, {}},
  };
  for (const Case& c : cases) {
    const std::string what = hex(c.text) + (c.z ? " z1 l" : " z0 l") + std::to_string(c.limit);
    EXPECT_EQ(shown(reference_changes(c.text, c.z, c.limit)), shown(c.expected))
        << "the reference: " << what;
    for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{64}}) {
      EXPECT_EQ(shown(found(c.text, c.z, c.limit, chunk)), shown(c.expected))
          << what << " in chunks of " << chunk;
    }
  }
}

// Texts made of the pieces that matter to the rules, in random order, given
// in chunks of every size from 1 byte: the lines found are the reference's.
TEST(LineReport, RandomTextsInEveryChunkSizeAgreeWithTheReference) {
  const char* pieces[] = {"a",    " ",    "\t",   "\r",   "\n",   "\r\n",     "\x81\x40",
                          "\x81", "\x40", "\x88", "\x9f", "\xe0", "\x95\x5c", "\x82\xa0"};
  std::mt19937 random(26);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int length = static_cast<int>(random() % 40);
    for (int i = 0; i < length; ++i) text += pieces[random() % (sizeof pieces / sizeof *pieces)];
    const bool z = (round & 1) != 0;
    const uint16_t limit = static_cast<uint16_t>((round / 2) % 3);
    const std::string expected = shown(reference_changes(text, z, limit));
    for (size_t chunk = 1; chunk <= text.size() + 1; ++chunk) {
      ASSERT_EQ(shown(found(text, z, limit, chunk)), expected)
          << hex(text) << (z ? " z1 l" : " z0 l") << limit << " in chunks of " << chunk;
    }
  }
}

// A line far longer than any chunk, with a full-width space at each end:
// nothing of it is kept, so its length costs no memory.
TEST(LineReport, LongLineAcrossManyChunks) {
  const std::string text = "\x81\x40" + std::string(200000, '\x88') + "x\x81\x40 \n\n\n";
  EXPECT_EQ(shown(found(text, true, 1, 4096)), shown(reference_changes(text, true, 1)));
  EXPECT_EQ(shown(found(text, true, 1, 4096)), "1:1:TF 3:1:E ");
}

}  // namespace
