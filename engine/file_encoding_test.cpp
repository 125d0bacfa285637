// Option j in whole runs of the program: each file of a mixed tree decided
// and named on its result line (the terminal's exact bytes and a log's
// lines), the refusals of an undecided text and of UTF-16 that leave the
// file untouched, the encoding given for every file, the default that
// refuses UTF-8 text, the ZIVRA variable, and a check run.
#include "engine/file_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/test_support.h"

namespace {

const std::string BANNER = "\x1b[36mZIVRA.EXE version 1.07\x1b[37m\x1b[m\r\n";

// A result line in the exact form (message level 0): the count, the bytes
// removed in the colour of a changed file or not, and the note.
std::string result_line(const std::string& shown, int lines, int removed, const std::string& note) {
  char count[16];
  std::snprintf(count, sizeof count, "%7d", lines);
  const std::string colour = removed != 0 ? "33" : "36";
  return "\x1b[80D==> " + shown + " " + count + "  (\x1b[" + colour + "m" +
         std::to_string(removed) + "\x1b[m)" + note + "\x1b[K\r\n";
}

std::string error_line(const std::string& shown, const std::string& text) {
  return "\x1b[80D\x1b[31m==>\x1b[m " + shown + "   \x1b[31m" + text + "\x1b[m\x1b[K\r\n";
}

bool has_part(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The files of the mixed tree: the same lines in each encoding. The blanks
// to strip follow ASCII, so that every encoding's cleaning gives the same
// bytes back.
struct Sample {
  const char* name;  // the file, and its display name
  const char* shown;
  std::string bytes;
  std::string cleaned;
};

std::vector<Sample> mixed_tree() {
  const std::string text = "会議の資料を確認しました。\nnotes  \n予定\tOK \n";
  const std::string cleaned = "会議の資料を確認しました。\nnotes\n予定\tOK\n";
  const std::string euc_text =
      "\xB2\xF1\xB5\xC4\xA4\xCE\xBB\xF1\xCE\xC1\xA4\xF2\xB3\xCE"
      "\xC7\xA7\xA4\xB7\xA4\xDE\xA4\xB7\xA4\xBF\xA1\xA3\n";
  const std::string euc_plan = "\xCD\xBD\xC4\xEA";  // 予定
  return {
      {"SJIS.TXT", "SJIS    .TXT", to_cp932(text), to_cp932(cleaned)},
      {"EUC.TXT", "EUC     .TXT", euc_text + "notes  \n" + euc_plan + "\tOK \n",
       euc_text + "notes\n" + euc_plan + "\tOK\n"},
      {"UTF8.TXT", "UTF8    .TXT", text, cleaned},
      {"BOM.TXT", "BOM     .TXT", "\xEF\xBB\xBF" + text, "\xEF\xBB\xBF" + cleaned},
      {"ASCII.TXT", "ASCII   .TXT", "plain  \ntext\n", "plain\ntext\n"},
  };
}

}  // namespace

TEST(FileEncoding, MixedTreeDecidedPerFileAndNamed) {
  ScratchDir dir;
  for (const Sample& s : mixed_tree()) write_file(dir.file(s.name), s.bytes);
  // Valid in none of the three, and UTF-16 with its byte-order mark and no
  // NUL (only kana and kanji): both left untouched.
  const std::string undecided = "caf\xE9 au lait  \n";
  const std::string utf16 = "\xFF\xFE\x42\x30\x44\x30\x22\x6F";
  write_file(dir.file("LATIN.TXT"), undecided);
  write_file(dir.file("WIDE.TXT"), utf16);

  RunResult r = run_zivra_program(dir.path, {"-j1", "-m1", "*.TXT"});
  EXPECT_EQ(r.exit_code, 0) << r.stderr_bytes;
  const std::string& err = r.stderr_bytes;
  EXPECT_TRUE(has_part(err, result_line("SJIS    .TXT", 4, 3, ""))) << err;
  EXPECT_TRUE(has_part(err, result_line("EUC     .TXT", 4, 3, " [EUC-JP]"))) << err;
  EXPECT_TRUE(has_part(err, result_line("UTF8    .TXT", 4, 3, " [UTF-8]"))) << err;
  EXPECT_TRUE(has_part(err, result_line("BOM     .TXT", 4, 3, " [UTF-8]"))) << err;
  EXPECT_TRUE(has_part(err, result_line("ASCII   .TXT", 3, 2, ""))) << err;
  EXPECT_TRUE(has_part(err, error_line("LATIN   .TXT", "encoding undecided."))) << err;
  EXPECT_TRUE(has_part(err, error_line("WIDE    .TXT", "binary file."))) << err;
  for (const Sample& s : mixed_tree()) EXPECT_EQ(read_file(dir.file(s.name)), s.cleaned) << s.name;
  EXPECT_EQ(read_file(dir.file("LATIN.TXT")), undecided);
  EXPECT_EQ(read_file(dir.file("WIDE.TXT")), utf16);
}

// The same lines in a log (standard error a file, the host's console): no
// escape sequences, LF line ends, the note where the terminal has it; at
// message level 2 after the name.
TEST(FileEncoding, EncodingWordsInALog) {
  ScratchDir dir;
  for (const Sample& s : mixed_tree()) write_file(dir.file(s.name), s.bytes);
  RunResult r = run_zivra_program(dir.path, {"-j1", "-m1", "-k1", "EUC.TXT", "UTF8.TXT"},
                                  {"ZIVRA_MACHINE=console=host", "LC_ALL=C.UTF-8"});
  EXPECT_EQ(r.exit_code, 3) << r.stderr_bytes;
  EXPECT_EQ(r.stderr_bytes,
            "ZIVRA.EXE version 1.07\n"
            "==> EUC.TXT       4  (3) [EUC-JP]   would change.\n"
            "==> UTF8.TXT       4  (3) [UTF-8]   would change.\n");
  r = run_zivra_program(dir.path, {"-jU", "-n2", "UTF8.TXT"},
                        {"ZIVRA_MACHINE=console=host", "LC_ALL=C.UTF-8"});
  EXPECT_EQ(r.stderr_bytes, "ZIVRA.EXE version 1.07\n==> UTF8.TXT [UTF-8]\n");
  EXPECT_EQ(read_file(dir.file("UTF8.TXT")), mixed_tree()[2].cleaned);
}

// What each value of j does with a UTF-8 file, and the ZIVRA variable as
// the user's default that the command line changes.
TEST(FileEncoding, EachValueOfJ) {
  const std::string text = "会議\nnotes  \n";
  struct Case {
    const char* comment;
    std::vector<std::string> options;
    std::string variable;  // ZIVRA, or "ZIVRA" alone: unset
    std::string line;      // the file's line on standard error
    bool cleaned;
  };
  const Case cases[] = {
      {"the default refuses UTF-8 text",
       {},
       "ZIVRA",
       error_line("U       .TXT", "UTF-8 text."),
       false},
      {"j0 as the default", {"-j0"}, "ZIVRA", error_line("U       .TXT", "UTF-8 text."), false},
      {"j alone is j0", {"-j"}, "ZIVRA=-jU", error_line("U       .TXT", "UTF-8 text."), false},
      {"j1 decides UTF-8", {"-j1"}, "ZIVRA", result_line("U       .TXT", 3, 2, " [UTF-8]"), true},
      {"jU says UTF-8", {"-ju"}, "ZIVRA", result_line("U       .TXT", 3, 2, " [UTF-8]"), true},
      {"jS cleans it as Shift-JIS, not refused",
       {"-jS"},
       "ZIVRA",
       result_line("U       .TXT", 3, 2, ""),
       true},
      {"the variable's j1 as the default",
       {},
       "ZIVRA=-j1",
       result_line("U       .TXT", 3, 2, " [UTF-8]"),
       true},
      {"the command line's j0 changes the variable's j1",
       {"-j0"},
       "ZIVRA=-j1",
       error_line("U       .TXT", "UTF-8 text."),
       false},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    write_file(dir.file("U.TXT"), text);
    std::vector<std::string> args = c.options;
    args.push_back("U.TXT");
    RunResult r = run_zivra_program(dir.path, args, {c.variable});
    EXPECT_EQ(r.exit_code, 0) << c.comment;
    EXPECT_TRUE(has_part(r.stderr_bytes, c.line)) << c.comment << ": " << r.stderr_bytes;
    EXPECT_EQ(read_file(dir.file("U.TXT")), c.cleaned ? "会議\nnotes\n" : text) << c.comment;
  }
}

// An invalid value of j, on the command line or in the variable, is an
// invalid option: question 1 with the letter J; no key answers no, and the
// run ends before any file is touched.
TEST(FileEncoding, InvalidValueIsAnInvalidOption) {
  for (const std::vector<std::string>& env :
       {std::vector<std::string>{"ZIVRA"}, std::vector<std::string>{"ZIVRA=-jX"}}) {
    ScratchDir dir;
    write_file(dir.file("A.TXT"), "a  \n");
    std::vector<std::string> args = {"A.TXT"};
    if (env[0] == "ZIVRA") args.insert(args.begin(), "-j2");
    RunResult r = run_zivra_program(dir.path, args, env);
    EXPECT_EQ(r.exit_code, 1) << env[0];
    EXPECT_TRUE(has_part(r.stderr_bytes, "An invalid command [ \x1b[33mJ\x1b[m ]"))
        << r.stderr_bytes;
    EXPECT_EQ(read_file(dir.file("A.TXT")), "a  \n") << env[0];
  }
}

// A check run under j1: a file that would change names its encoding before
// "would change."; an undecided file could not be checked (exit 4 when
// nothing would change), and nothing is written.
TEST(FileEncoding, CheckRun) {
  ScratchDir dir;
  write_file(dir.file("CLEAN.TXT"), "会議\n");
  write_file(dir.file("LATIN.TXT"), "caf\xE9\n");
  RunResult r = run_zivra_program(dir.path, {"-j1", "-k1", "*.TXT"});
  EXPECT_EQ(r.exit_code, 4) << r.stderr_bytes;
  EXPECT_TRUE(has_part(r.stderr_bytes, result_line("CLEAN   .TXT", 2, 0, " [UTF-8]")))
      << r.stderr_bytes;
  EXPECT_TRUE(has_part(r.stderr_bytes, error_line("LATIN   .TXT", "encoding undecided.")));
  write_file(dir.file("CLEAN.TXT"), "会議  \n");
  r = run_zivra_program(dir.path, {"-j1", "-k1", "CLEAN.TXT"});
  EXPECT_EQ(r.exit_code, 3) << r.stderr_bytes;
  EXPECT_TRUE(has_part(r.stderr_bytes, "(\x1b[33m2\x1b[m) [UTF-8]   \x1b[33mwould change.\x1b[m"))
      << r.stderr_bytes;
  EXPECT_EQ(read_file(dir.file("CLEAN.TXT")), "会議  \n");
}

// Files of more than a megabyte, looked at through views of the host's
// cache: the blocks past the scored start decide validity. A text that is
// whole is decided; the same with one byte broken near its end is refused
// untouched (its only reading no longer holds).
TEST(FileEncoding, LongFilesToTheirLastByte) {
  std::vector<Sample> samples = mixed_tree();
  for (const size_t pick : {size_t{0}, size_t{1}, size_t{2}}) {
    const Sample& sample = samples[pick];
    std::string text;
    while (text.size() < (3u << 19)) text += sample.cleaned;
    for (const bool broken : {false, true}) {
      ScratchDir dir;
      std::string bytes = text;
      // A byte that none of the encodings has, near the end.
      if (broken) bytes[bytes.size() - 5] = '\xFF';
      write_file(dir.file(sample.name), bytes);
      RunResult r = run_zivra_program(dir.path, {"-j1", "-k1", sample.name});
      const std::string shown = sample.shown;
      if (broken) {
        EXPECT_TRUE(has_part(r.stderr_bytes, error_line(shown, "encoding undecided.")))
            << sample.name << ": " << r.stderr_bytes;
      } else {
        const std::string note = pick == 1 ? " [EUC-JP]" : pick == 2 ? " [UTF-8]" : "";
        EXPECT_TRUE(has_part(r.stderr_bytes, "(\x1b[36m0\x1b[m)" + note + "\x1b[K"))
            << sample.name << ": " << r.stderr_bytes;
      }
      EXPECT_EQ(read_file(dir.file(sample.name)), bytes) << sample.name;
    }
  }
}
