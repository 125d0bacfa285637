// End-to-end tests of the UTF-8 refusal: the zivra program run on UTF-8
// text, pure ASCII, Shift-JIS text that is valid UTF-8 by chance and
// ordinary Shift-JIS text, and on UTF-8 files of several chunks whose
// characters straddle the chunk boundaries, where the incomplete line read
// again must be seen once.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/test_support.h"

namespace {

RunResult zivra(const ScratchDir& dir, const std::vector<std::string>& args,
                const std::vector<std::string>& env = {}) {
  std::vector<std::string> all_env = kCleanEnvironment;
  all_env.insert(all_env.end(), env.begin(), env.end());
  return run_zivra_program(dir.path, args, all_env);
}

std::string utf8_error_line(const std::string& display_name) {
  return "\x1b[80D\x1b[31m==>\x1b[m " + display_name + "   \x1b[31mUTF-8 text.\x1b[m\x1b[K\r\n";
}

TEST(PipelineUtf8, Utf8TextIsRefusedAndShiftJisCleaned) {
  // The half-width katakana TE and SU are the bytes 0xC3 0xBD in Shift-JIS:
  // the UTF-8 form of a Latin y with an acute accent.
  const std::string katakana = to_cp932("ﾃｽﾄ ﾃｽ");
  ASSERT_EQ(katakana.substr(0, 2), "\xc3\xbd");
  struct Case {
    const char* what;
    const char* name;
    const char* shown;  // the display name
    std::string input;
    std::string cleaned;  // empty: refused as UTF-8 text, left as it is
  } cases[] = {
      // The example: 0x81 0x40 inside the 'me' of hiragana would read as
      // a full-width space and be cut.
      {"UTF-8", "UTF8.TXT", "UTF8    .TXT", "会議の議事録  \r\nめ@ \n", ""},
      {"UTF-8 of Latin letters only", "LATIN.TXT", "LATIN   .TXT", "Caf\xc3\xa9 cr\xc3\xa8me  \n",
       ""},
      {"pure ASCII", "ASCII.TXT", "ASCII   .TXT", "plain  \r\nASCII\t\r\n", "plain\r\nASCII\r\n"},
      {"Shift-JIS valid UTF-8 by chance", "KANA.TXT", "KANA    .TXT",
       "\xc3\xbd\xc3\xbd  \r\n" + to_cp932("ﾃｽ") + "\r\n", ""},
      {"ordinary Shift-JIS", "SJIS.TXT", "SJIS    .TXT", to_cp932("会議　資料  \r\n次回め@ \n"),
       to_cp932("会議  資料\r\n次回め@\n")},
  };
  ScratchDir dir;
  for (const Case& c : cases) write_file(dir.file(c.name), c.input);
  RunResult run = zivra(dir, {"*.TXT"});
  EXPECT_EQ(run.exit_code, 0) << run.stderr_bytes;  // a refused file does not change it
  for (const Case& c : cases) {
    const bool refused = c.cleaned.empty();
    EXPECT_EQ(read_file(dir.file(c.name)), refused ? c.input : c.cleaned) << c.what;
    EXPECT_EQ(contains(run.stderr_bytes, utf8_error_line(c.shown)), refused) << c.what << "\n"
                                                                             << run.stderr_bytes;
  }
}

// UTF-8 files of a few chunks (65,526 bytes each with enough memory, fewer
// with little): a long line of characters of 2, 3 or 4 bytes crosses the
// first chunk boundary at each offset within a character, so the chunk ends
// inside a character and the line is read again with the next chunk. Each
// file is refused, with trailing blanks to clean (the line loop) and without
// (the check of unchanged chunks).
TEST(PipelineUtf8, CharactersAcrossChunkBoundariesAreSeenOnce) {
  const char* characters[] = {"\xc3\xa9", "\xe3\x82\x81", "\xf0\x9f\x98\x80"};
  const std::vector<std::string> memories[] = {{}, {"ZIVRA_MACHINE=mem=64K,ems=off"}};
  for (const char* character : characters) {
    const size_t width = std::string(character).size();
    for (size_t shift = 0; shift < width; ++shift) {
      for (const char* tail : {"", "  "}) {
        std::string text;
        while (text.size() < 65000) text += "ascii line\n";
        text += std::string(65225 + shift - text.size(), 'b') + "\n";
        text += "x";
        // A line of 1,200 bytes or so, then short lines of characters.
        for (int i = 0; i < 1200 / static_cast<int>(width); ++i) text += character;
        text += std::string(tail) + "\n";
        while (text.size() < 150000) {
          text += std::string("a") + character + character + tail + "\n";
        }
        for (const std::vector<std::string>& memory : memories) {
          ScratchDir dir;
          write_file(dir.file("LONG.TXT"), text);
          RunResult run = zivra(dir, {"LONG.TXT"}, memory);
          const std::string where = std::to_string(width) + "-byte characters, shift " +
                                    std::to_string(shift) + (tail[0] ? ", blanks" : "") +
                                    (memory.empty() ? "" : ", small memory");
          EXPECT_EQ(read_file(dir.file("LONG.TXT")), text) << where;
          EXPECT_TRUE(contains(run.stderr_bytes, utf8_error_line("LONG    .TXT")))
              << where << "\n"
              << run.stderr_bytes;
        }
      }
    }
  }
}

}  // namespace
