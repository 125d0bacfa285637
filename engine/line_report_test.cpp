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

constexpr TextEncoding SJ = TextEncoding::SHIFT_JIS;
constexpr TextEncoding EUC = TextEncoding::EUC_JP;
constexpr TextEncoding U8 = TextEncoding::UTF_8;

const char* name_of(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::SHIFT_JIS:
      return "Shift-JIS";
    case TextEncoding::EUC_JP:
      return "EUC-JP";
    case TextEncoding::UTF_8:
      return "UTF-8";
  }
  return "?";
}

// The pass over text in encoding given in chunks of at most chunk bytes.
std::vector<ReferenceChange> found(TextEncoding encoding, const std::string& text, bool z,
                                   uint16_t limit, size_t chunk) {
  LineFinder finder;
  line_finder_start(&finder, CleanOptions{z, limit, false, false, encoding});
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
    TextEncoding encoding;
    std::string text;
    bool z;
    uint16_t limit;
    std::vector<ReferenceChange> expected;
  };
  const Case cases[] = {
      // Trailing blanks after text, in bytes: 日本 is 4 bytes.
      {SJ, "\x93\xfa\x96\x7b  \r\nok\n", true, 1, {{1, 5, T}}},
      // A double-byte character whose second byte is 0x40 before a blank.
      {SJ, "\x83\x40 \n", true, 1, {{1, 3, T}}},
      // CR LF stays, the blank before it goes; a CR inside the run stops it.
      {SJ, "a \t\r\nb\r \n", true, 1, {{1, 2, T}, {2, 3, T}}},
      // The last line without LF: stripped, or removed when only blanks.
      {SJ, "a\nb  ", true, 1, {{2, 2, T}}},
      {SJ, "a\n \t", true, 1, {{2, 1, T}}},
      {SJ, "a\nb\r", true, 1, {}},  // a CR at its end is content
      // Empty lines: l1 keeps one, l0 none, l2 two; blanks make a line empty.
      {SJ, "a\n\n\n\nb\n", true, 1, {{3, 1, E}, {4, 1, E}}},
      {SJ, "a\n\nb\n", true, 0, {{2, 1, E}}},
      {SJ, "\n\r\n\n", true, 2, {{3, 1, E}}},
      {SJ, "a\n  \n\n", true, 1, {{2, 1, T}, {3, 1, E}}},
      {SJ, "a\n\n  \n", true, 1, {{3, 1, E}}},
      // A CR and blanks before LF become CR LF: an empty line too.
      {SJ, "a\n\r \n\r\x81\x40\n", true, 1, {{2, 2, T}, {3, 1, E}}},
      {SJ, "\n\r\r\n", true, 1, {}},  // CR and CR LF: not empty
      // Full-width spaces: z turns one that stays into two spaces; one at the
      // end goes with the blanks, with z on or off.
      {SJ,
       "a\x81\x40"
       "b\n",
       true,
       1,
       {{1, 2, F}}},
      {SJ,
       "a\x81\x40"
       "b\n",
       false,
       1,
       {}},
      {SJ, "a\x81\x40\n", true, 1, {{1, 2, T}}},
      {SJ, "a\x81\x40\n", false, 1, {{1, 2, T}}},
      {SJ,
       "a\x81\x40"
       "b\x81\x40 \n",
       true,
       1,
       {{1, 2, T | F}}},
      {SJ,
       "ab \x81\x40"
       "c \n",
       true,
       1,
       {{1, 4, T | F}}},
      // The parity rule: 0x81 after an odd run of lead bytes is a second byte.
      {SJ, "\x82\x81\x40\n", true, 1, {}},
      {SJ, "\x88\x9f\x81\x40\n", false, 1, {{1, 3, T}}},
      {SJ,
       "\x88\x9f\x81\x40"
       "x\n",
       true,
       1,
       {{1, 3, F}}},
      // A line of blanks kept (l2) and one dropped after it.
      {SJ, "\x81\x40\n \n \n", false, 2, {{1, 1, T}, {2, 1, T}, {3, 1, E}}},
      // Nothing to change.
      {SJ, "", true, 1, {}},
      {SJ, "a\r\n\r\nb", true, 1, {}},
      // EUC-JP: A1 A1 only where it begins a character; a trail byte A1
      // before a lead byte A1 is none. 0x8E takes one byte, 0x8F two.
      {EUC, "\xa4\xa2\xa1\xa1\n", false, 1, {{1, 3, T}}},
      {EUC, "\xa4\xa1\xa1\xa2\n", true, 1, {}},
      {EUC, "\xa4\xa1\xa1\n", true, 1, {}},
      {EUC, "\xa1\xa1\xa1\n", true, 1, {{1, 1, F}}},
      {EUC, "\xa1\xa1\xa1\n", false, 1, {}},
      {EUC, "\x8e\xa1\xa1\xa1\n", false, 1, {{1, 3, T}}},
      {EUC, "\x8f\xa1\xa1\xa1\xa1\n", true, 1, {{1, 4, T}}},
      {EUC, "\x8f\xa1\xa1\n", true, 1, {}},
      {EUC, "x\x8f\xa1\xa1\xa1\xa1y\n", true, 1, {{1, 5, F}}},
      {EUC, "a\n\xa1\xa1\r\n\n", true, 1, {{2, 1, T}, {3, 1, E}}},
      // Shift-JIS's space is no space in EUC-JP, and EUC-JP's none in Shift-JIS.
      {EUC, "a\x81\x40\n", true, 1, {}},
      {SJ, "\xa1\xa1\n", true, 1, {}},
      // UTF-8: E3 80 80 wherever it stands (E3 never continues a character);
      // z turns it into two spaces, a byte fewer, and columns stay the
      // file's bytes before cleaning.
      {U8, "a\xe3\x80\x80\n", false, 1, {{1, 2, T}}},
      {U8, "a\xe3\x80\x80\n", true, 1, {{1, 2, T}}},
      {U8,
       "a\xe3\x80\x80"
       "b\n",
       true,
       1,
       {{1, 2, F}}},
      {U8,
       "a\xe3\x80\x80"
       "b\n",
       false,
       1,
       {}},
      {U8, "\xe3\x81\x82\xe3\x80\x80 \r\n", false, 1, {{1, 4, T}}},
      {U8, "\xe3\x80\x80x \n", false, 1, {{1, 5, T}}},
      {U8,
       "a\xe3\x80\x80"
       "b\xe3\x80\x80\n",
       true,
       1,
       {{1, 2, T | F}}},
      {U8, "\xef\xbb\xbf\xe3\x80\x80\n", false, 1, {{1, 4, T}}},
      {U8, "\xe3\xe3\x80\x80\n", false, 1, {{1, 2, T}}},
      {U8, "a\xe3\x80\n\x80\n", true, 1, {}},
      {U8, "a\n\xe3\x80\x80\n\n", true, 1, {{2, 1, T}, {3, 1, E}}},
      {U8, "a\n\xe3\x80\x80", true, 1, {{2, 1, T}}},
      {U8, "a\x81\x40\n", true, 1, {}},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(name_of(c.encoding)) + " " + hex(c.text) +
                             (c.z ? " z1 l" : " z0 l") + std::to_string(c.limit);
    EXPECT_EQ(shown(reference_changes(c.encoding, c.text, c.z, c.limit)), shown(c.expected))
        << "the reference: " << what;
    for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{64}}) {
      EXPECT_EQ(shown(found(c.encoding, c.text, c.z, c.limit, chunk)), shown(c.expected))
          << what << " in chunks of " << chunk;
    }
  }
}

// Texts made of the pieces that matter to the rules of each encoding, in
// random order, given in chunks of every size from 1 byte: the lines found
// are the reference's.
TEST(LineReport, RandomTextsInEveryChunkSizeAgreeWithTheReference) {
  struct Pieces {
    TextEncoding encoding;
    std::vector<std::string> pieces;
  };
  const std::vector<std::string> common = {"a", " ", "\t", "\r", "\n", "\r\n"};
  const Pieces sets[] = {
      {SJ, {"\x81\x40", "\x81", "\x40", "\x88", "\x9f", "\xe0", "\x95\x5c", "\x82\xa0"}},
      {EUC, {"\xa1\xa1", "\xa1", "\xa4\xa2", "\x8e", "\x8f", "\xb0", "\xfe", "\x8e\xb1"}},
      {U8, {"\xe3\x80\x80", "\xe3", "\x80", "\xe3\x80", "\xe3\x81\x82", "\xef\xbb\xbf"}},
  };
  std::mt19937 random(26);
  for (const Pieces& set : sets) {
    std::vector<std::string> pieces = common;
    pieces.insert(pieces.end(), set.pieces.begin(), set.pieces.end());
    for (int round = 0; round < 3000; ++round) {
      std::string text;
      const int length = static_cast<int>(random() % 40);
      for (int i = 0; i < length; ++i) text += pieces[random() % pieces.size()];
      const bool z = (round & 1) != 0;
      const uint16_t limit = static_cast<uint16_t>((round / 2) % 3);
      const std::string expected = shown(reference_changes(set.encoding, text, z, limit));
      for (size_t chunk = 1; chunk <= text.size() + 1; ++chunk) {
        ASSERT_EQ(shown(found(set.encoding, text, z, limit, chunk)), expected)
            << name_of(set.encoding) << " " << hex(text) << (z ? " z1 l" : " z0 l") << limit
            << " in chunks of " << chunk;
      }
    }
  }
}

// A line far longer than any chunk, with a full-width space at each end:
// nothing of it is kept, so its length costs no memory.
TEST(LineReport, LongLineAcrossManyChunks) {
  const std::string text = "\x81\x40" + std::string(200000, '\x88') + "x\x81\x40 \n\n\n";
  EXPECT_EQ(shown(found(SJ, text, true, 1, 4096)), shown(reference_changes(text, true, 1)));
  EXPECT_EQ(shown(found(SJ, text, true, 1, 4096)), "1:1:TF 3:1:E ");
}

}  // namespace
