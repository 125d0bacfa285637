// Tests of the cleaning in each encoding: tables of lines whose bytes only
// one encoding reads rightly (a second byte that looks like an ideographic
// space, EUC-JP's single shifts, UTF-8's byte-order mark and broken
// sequences), and one Japanese text written in Shift-JIS, EUC-JP and UTF-8
// (made with iconv), which must come out of the cleaning as the same text,
// at every vector level, with the line loop and with the check, in chunks
// that cut its characters at chunk and block edges.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/clean/clean_file_test_helper.h"
#include "engine/clean/vector_level_test_helper.h"
#include "tests/clean_reference.h"
#include "tests/test_support.h"

namespace {

// s converted from the character set from to the character set to by iconv;
// a conversion that fails fails the test.
std::string convert(const std::string& s, const char* from, const char* to) {
  bool whole = false;
  const std::string out = convert_text(s, from, to, &whole);
  EXPECT_TRUE(whole) << "iconv " << from << " to " << to << ": " << hex(s);
  return out;
}

const char* const CHARSET_OF[] = {"CP932", "EUC-JP-MS", "UTF-8"};
const TextEncoding ENCODINGS[] = {TextEncoding::SHIFT_JIS, TextEncoding::EUC_JP,
                                  TextEncoding::UTF_8};

// How the cleaning of a file is run.
struct Way {
  bool check;         // each chunk offered to the check first
  bool line_by_line;  // the line loop of option c
};
const Way WAYS[] = {{false, false}, {true, false}, {false, true}};

// The cleaned text of file in encoding, each way, in chunks of chunk_size,
// checked against the reference of the rules; returns the cleaned text of
// the first way.
std::string clean_every_way(TextEncoding encoding, const std::string& file, uint16_t chunk_size,
                            bool z, uint16_t limit) {
  const std::string expected = reference_clean(encoding, file, z, limit);
  for (const Way& way : WAYS) {
    const FileResult r =
        clean_file(file, chunk_size, z, limit, false, encoding, way.check, way.line_by_line);
    EXPECT_FALSE(r.line_exceeded);
    EXPECT_EQ(hex(r.cleaned), hex(expected))
        << "encoding " << static_cast<int>(encoding) << " chunk " << chunk_size << " z " << z
        << " limit " << limit << " check " << way.check << " line loop " << way.line_by_line
        << "\n  of " << hex(file);
    // Whether the file is written: a size of its own, or a converted space.
    const bool written = r.cleaned.size() != file.size() || r.content_changed;
    EXPECT_EQ(written, expected != file) << hex(file);
  }
  return expected;
}

// Lines that only their own encoding reads rightly, cleaned by the rules
// alone and through the chunk loop at every level, each way.
class EncodingCases : public AtVectorLevel {};

TEST_P(EncodingCases, LinesOfEachEncoding) {
  struct Case {
    TextEncoding encoding;
    bool z;
    std::string file;
    std::string expected;
  };
  const TextEncoding S = TextEncoding::SHIFT_JIS;
  const TextEncoding E = TextEncoding::EUC_JP;
  const TextEncoding U = TextEncoding::UTF_8;
  const Case cases[] = {
      // Shift-JIS: "メ@" ends in 81 40 whose 81 is the second byte of メ.
      {S, false, "\x83\x81\x40\n", "\x83\x81\x40\n"},
      {S, true, "\x83\x81\x40\x81\x40\n", "\x83\x81\x40\n"},
      // EUC-JP: A1 A1 as the second byte of one character and the first of
      // the next is no space; after a character ending in A1 it is one.
      {E, false, "\xB0\xA1\xA1\xB0\n", "\xB0\xA1\xA1\xB0\n"},
      {E, false, "\xB0\xA1\xA1\n", "\xB0\xA1\xA1\n"},
      {E, false, "\xA4\xA1\xA1\xA1\n", "\xA4\xA1\n"},
      {E, false, "\xA4\xA1\xA1\xA1\xA1\xA1 \xA1\xA1\t\n", "\xA4\xA1\n"},
      {E, true, "\xB0\xA1\xA1\xB0\xA1\xA1x\n", "\xB0\xA1\xA1\xB0  x\n"},
      {E, true, "a\xA1\xA1\xA1\xA1 b\r\n", "a     b\r\n"},
      // SS2 takes one byte: 8E A1 is a character, the A1 A1 after it a space.
      {E, false, "\x8E\xA1\xA1\xA1\n", "\x8E\xA1\n"},
      {E, false, "\x8E\xA1\xA1\n", "\x8E\xA1\xA1\n"},
      // SS3 takes two: 8F A1 A1 is a character; two bytes on a space again.
      {E, false, "\x8F\xA1\xA1\n", "\x8F\xA1\xA1\n"},
      {E, false, "\x8F\xA1\xA1\xA1\xA1\n", "\x8F\xA1\xA1\n"},
      {E, false, "\x8F\xF3\xF3\xA1\xA1\xA1\xA1\n", "\x8F\xF3\xF3\n"},
      {E, true, "\x8F\xA1\xA1\xA1\xA1x\n", "\x8F\xA1\xA1  x\n"},
      {E, false, "\xA1\xA1", ""},  // the last line, without LF
      // UTF-8: E3 80 80 wherever it stands (E3 never continues a character).
      {U, false, "\xE3\x80\x80\n", "\n"},
      {U, false, "a\xE3\x80\x80\xE3\x80\x80 \t\xE3\x80\x80\r\n", "a\r\n"},
      {U, false, "\xE3\xE3\x80\x80\n", "\xE3\n"},              // a broken E3, then a space
      {U, false, "\xE3\x80\x80\x80\n", "\xE3\x80\x80\x80\n"},  // a stray 80 after one
      {U, false, "\xE3\x80\n", "\xE3\x80\n"},
      {U, false, "\xE2\x80\x80\n", "\xE2\x80\x80\n"},
      {U, true, "\xE3\x80\x80x\xE3\x80\x80\xE3\x80\x80y\xE3\x80\x80\n", "  x    y\n"},
      {U, true, "\xE3\x81\x82\xE3\x80\x80\xE3\x80\x80", "\xE3\x81\x82"},
      {U, true, "ab\n\xE3\x80\x80\xE3\x80\x80\xE3\x82\xA1\n", "ab\n    \xE3\x82\xA1\n"},
      {U, true, "ab\n\xE3\x80\x80x\xE3\x80\x80", "ab\n  x"},  // the last line, without LF
      // A byte-order mark is kept, and a first line of it is not empty.
      {U, false, "\xEF\xBB\xBF\xE3\x80\x80 \n\n\nx\n", "\xEF\xBB\xBF\n\nx\n"},
      {U, true, "\xEF\xBB\xBF\xE3\x80\x80\n", "\xEF\xBB\xBF\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hex(reference_clean(c.encoding, c.file, c.z, 1)), hex(c.expected)) << hex(c.file);
    for (const uint16_t chunk : std::vector<uint16_t>{16, 17, 64, 4096})
      clean_every_way(c.encoding, c.file, chunk, c.z, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryVectorLevel, EncodingCases, ::testing::Values(0, 1, 2, 3),
                         vector_level_test_name);

// Pieces of Japanese text in Shift-JIS (code page 932): kana and kanji, the
// ideographic space, "メ@" (whose 81 40 is no space), IBM and NEC rows
// (EUC-JP's SS3 and its row 13), half-width kana (SS2), ASCII blanks and line
// ends.
const char* const PIECES[] = {
    "\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD",  // こんにちは
    "\x8A\xBF\x8E\x9A",                          // 漢字
    "\x83\x81\x40",                              // メ@
    "\x81\x40",                                  // ideographic space
    "\x81\x40\x81\x40",                          //
    "\xFA\x40\xFA\x55",                          // IBM rows: SS3 in EUC-JP
    "\x87\x40\x87\x41",                          // NEC row 13: ①②
    "\xB1\xB2\xB3",                              // half-width kana: SS2
    "\x82\x9F\x81\x41",                          // ぁ、: second byte A1, first A1
    "\x83\x40\x81\x42",                          // ァ。
    " ",
    "\t",
    "abc",
    "\n",
    "\r\n",
    "\n\n",
};

// A random text of count pieces, in lines of at most 8 of them.
std::string japanese_text(uint32_t seed, int count) {
  std::mt19937 random(seed);
  std::string text;
  for (int i = 0, in_line = 0; i < count; ++i) {
    const char* piece = PIECES[random() % (sizeof PIECES / sizeof PIECES[0])];
    text += piece;
    in_line = piece[0] == '\n' || piece[0] == '\r' ? 0 : in_line + 1;
    if (in_line == 8 || random() % 5 == 0) {
      text += "\x81\x40\n";  // a line that ends in a space
      in_line = 0;
    }
  }
  return text;
}

class SameTextInEveryEncoding : public AtVectorLevel {};

// One text in the three encodings comes out the same, converted back.
TEST_P(SameTextInEveryEncoding, CleanedAlike) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    const std::string sjis = japanese_text(seed, 400);
    for (bool z : {false, true}) {
      for (const uint16_t limit : std::vector<uint16_t>{0, 1, 65535}) {
        for (const uint16_t chunk : std::vector<uint16_t>{150, 1000, 65526}) {
          const std::string want = clean_every_way(TextEncoding::SHIFT_JIS, sjis, chunk, z, limit);
          for (int e = 1; e < 3; ++e) {
            const std::string text = convert(sjis, "CP932", CHARSET_OF[e]);
            const std::string got = clean_every_way(ENCODINGS[e], text, chunk, z, limit);
            EXPECT_EQ(hex(convert(got, CHARSET_OF[e], "CP932")), hex(want))
                << CHARSET_OF[e] << " seed " << seed << " z " << z << " limit " << limit
                << " chunk " << chunk;
          }
        }
      }
    }
  }
}

// An ideographic space at every distance from a chunk's edge and from a
// 64-byte block's edge: the chunk loop carries the line it cuts, and the
// masks carry the space's bytes from block to block.
TEST_P(SameTextInEveryEncoding, SpacesCutAtChunkAndBlockEdges) {
  for (int e = 0; e < 3; ++e) {
    const std::string space = convert("\x81\x40", "CP932", CHARSET_OF[e]);
    const std::string kana = convert("\x82\xA0", "CP932", CHARSET_OF[e]);  // あ
    for (size_t before = 50; before < 140; ++before) {
      // Lines of before bytes, then one with a space inside and one at its
      // end, then a line that ends in two spaces after a character.
      std::string file;
      while (file.size() + 20 <= before) file += std::string(19, 'x') + "\n";
      if (file.size() < before) file += std::string(before - file.size() - 1, 'x') + "\n";
      file += kana + space + "y" + space + "\n" + kana + space + space + "\r\n" + space;
      for (bool z : {false, true}) {
        for (const uint16_t chunk :
             std::vector<uint16_t>{64, 65, 66, 67, 127, 128, 129, 130, 131}) {
          clean_every_way(ENCODINGS[e], file, chunk, z, 1);
        }
      }
    }
  }
}

// Blanks and ideographic spaces across the edge of the level 3 pass's
// batches (8 KB of the chunk), a space's bytes on both sides of it, followed
// by a line end or by content: the run is followed past the batch.
TEST_P(SameTextInEveryEncoding, BlanksAcrossBatchEdges) {
  const size_t batch = 8192;
  for (int e = 0; e < 3; ++e) {
    const std::string space = convert("\x81\x40", "CP932", CHARSET_OF[e]);
    const std::string kana = convert("\x83\x81", "CP932", CHARSET_OF[e]);  // メ
    const std::string runs[] = {space + " " + space, " \t" + space + space + space, space};
    for (const std::string& run : runs) {
      for (size_t at = batch - 8; at < batch + 4; ++at) {
        for (const char* after : {"\n", "y\n", "\r\n"}) {
          std::string file;
          while (file.size() + 40 < at) file += std::string(39, 'a') + "\n";
          file += std::string(at - file.size() - kana.size(), 'b') + kana + run + after + "z\n";
          for (bool z : {false, true}) clean_every_way(ENCODINGS[e], file, 65526, z, 1);
        }
      }
    }
  }
}

// EUC-JP runs of lead bytes longer than a block, whose A1 A1 pairs are
// second and first bytes ("亜＾" over and over) but for one space at an
// offset of either parity: the check finds the text unchanged exactly when
// option z would convert nothing, and the cleaning agrees.
TEST_P(SameTextInEveryEncoding, CheckOfLongEucRuns) {
  for (size_t pairs = 1; pairs < 80; pairs += 7) {
    for (size_t at = 0; at < 4 * pairs; at += 3) {
      for (bool space : {false, true}) {
        std::string line;
        for (size_t i = 0; i < pairs; ++i) line += "\xB0\xA1\xA1\xB0";
        if (space) line.insert(at, "\xA1\xA1");
        const std::string file = line + "x\n" + line + "\n";
        const bool converts = reference_convert(TextEncoding::EUC_JP, file) != file;
        const CleanOptions options = cleaning(true, 1, TextEncoding::EUC_JP);
        line_clean_start();
        const ChunkCheck check =
            check_unchanged(options, reinterpret_cast<const uint8_t*>(file.data()),
                            static_cast<uint16_t>(file.size()), true);
        EXPECT_EQ(check.unchanged == 0, converts) << hex(file);
        clean_every_way(TextEncoding::EUC_JP, file, 65526, true, 1);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryVectorLevel, SameTextInEveryEncoding, ::testing::Values(0, 1, 2, 3),
                         vector_level_test_name);

}  // namespace
