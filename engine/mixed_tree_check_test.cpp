// A check run under option j1 held against a real run of the same mixed
// tree (Shift-JIS, EUC-JP, UTF-8, ASCII, an undecided text, a binary file),
// both through the program: -k1 says "would change" for exactly the files
// the real run rewrites, -k2 lists exactly the lines that a diff of each file
// before and after the real run shows changed or removed, and the exit codes
// of the check are 3, then 4 (an undecided file left), then 0 (binary files
// are skipped).
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace {

std::string to_euc(const std::string& utf8) {
  return convert_text(utf8, "UTF-8", "EUC-JP");
}

// A text that cleaning changes in every way, in UTF-8: a trailing
// ideographic space, one inside a line (option z), a character whose last
// byte is '@' or '\' in Shift-JIS (メ, ソ) before the end, CR LF, a run of
// empty lines beyond the limit, a last line without LF. The empty lines
// follow a line that keeps text, so that a diff removes the last ones of the
// run, as the cleaning does.
const char DIRTY[] =
    "会議の資料を確認しました。　\n"
    "メ@\n"
    "予定\t表　です\n"
    "notes  \r\n"
    "\n"
    "\n"
    "\n"
    "ソ\\ 機能  \n"
    "終わり　 ";
const char CLEAN[] = "会議の資料を確認しました。\nメ@\nソ\\\n予定\t表です\r\n\n終わり";

// The host's console: the log form, one line per file, LF line ends.
const std::vector<std::string> LOG = {"ZIVRA_MACHINE=console=host", "LC_ALL=C.UTF-8"};

struct TreeFile {
  std::string name;
  std::string bytes;
};

std::vector<TreeFile> mixed_tree() {
  return {
      {"SJIS_D.TXT", to_cp932(DIRTY)},
      {"SJIS_C.TXT", to_cp932(CLEAN)},
      {"EUC_D.TXT", to_euc(DIRTY)},
      {"EUC_C.TXT", to_euc(CLEAN)},
      {"UTF8_D.TXT", "\xEF\xBB\xBF" + std::string(DIRTY)},
      {"UTF8_C.TXT", CLEAN},
      {"ASCII_D.TXT", "plain  \ntext\n\n\n\nend \t"},
      {"ASCII_C.TXT", "plain\ntext\n"},
      // Valid in none of the three encodings: refused untouched.
      {"LATIN.TXT", "caf\xE9 au lait  \n"},
      {"BIN.TXT", std::string("a\0b  \n", 6)},
  };
}

// The paths on the result lines of a log that end in "would change.".
std::set<std::string> would_change(const std::string& log) {
  std::set<std::string> names;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("==> ", 0) != 0 || line.find("would change.") == std::string::npos) continue;
    names.insert(line.substr(4, line.find(' ', 4) - 4));
  }
  return names;
}

// The lines of old that a diff against now shows changed or removed, by
// their numbers in old, as "NAME:LINE" items.
std::set<std::string> diff_lines(const std::string& dir, const std::string& name,
                                 const std::string& old_path, const std::string& new_path) {
  RunResult r = run_command(dir,
                            {"diff", "--unchanged-line-format=", "--new-line-format=",
                             "--old-line-format=%dn%c'\\012'", old_path, new_path},
                            {}, "");
  std::set<std::string> lines;
  std::istringstream numbers(r.stdout_bytes);
  for (std::string number; std::getline(numbers, number);) lines.insert(name + ":" + number);
  return lines;
}

// The "NAME:LINE" items of the records of a line report.
std::set<std::string> reported_lines(const std::string& records) {
  std::set<std::string> lines;
  std::istringstream text(records);
  for (std::string record; std::getline(text, record);) {
    const size_t first = record.find(':');
    const size_t second = record.find(':', first + 1);
    lines.insert(record.substr(0, second));
  }
  return lines;
}

}  // namespace

TEST(MixedTreeCheck, CheckRunReportsWhatARealRunChanges) {
  ASSERT_FALSE(to_euc(DIRTY).empty()) << "no EUC-JP converter";
  ScratchDir checked;
  ScratchDir cleaned;
  ScratchDir before;
  const std::vector<TreeFile> tree = mixed_tree();
  for (const TreeFile& f : tree) {
    write_file(checked.file(f.name), f.bytes);
    write_file(cleaned.file(f.name), f.bytes);
    write_file(before.file(f.name), f.bytes);
  }

  // The log form (the host's console) names each file by its path.
  RunResult check = run_zivra_program(checked.path, {"-j1", "-k1", "*.TXT"}, LOG);
  EXPECT_EQ(check.exit_code, 3) << check.stderr_bytes;
  RunResult lines = run_zivra_program(checked.path, {"-j1", "-k2", "*.TXT"});
  EXPECT_EQ(lines.exit_code, 3) << lines.stderr_bytes;
  for (const TreeFile& f : tree) {
    EXPECT_EQ(read_file(checked.file(f.name)), f.bytes) << f.name << " was written by a check";
  }

  RunResult real = run_zivra_program(cleaned.path, {"-j1", "-m1", "*.TXT"});
  EXPECT_EQ(real.exit_code, 0) << real.stderr_bytes;
  std::set<std::string> changed;
  std::set<std::string> changed_lines;
  for (const TreeFile& f : tree) {
    if (read_file(cleaned.file(f.name)) == f.bytes) continue;
    changed.insert(f.name);
    const std::set<std::string> in_file =
        diff_lines(cleaned.path, f.name, before.file(f.name), cleaned.file(f.name));
    changed_lines.insert(in_file.begin(), in_file.end());
  }
  // Each encoding's dirty file, and nothing else, is rewritten.
  EXPECT_EQ(changed,
            (std::set<std::string>{"SJIS_D.TXT", "EUC_D.TXT", "UTF8_D.TXT", "ASCII_D.TXT"}));
  EXPECT_EQ(would_change(check.stderr_bytes), changed) << check.stderr_bytes;
  EXPECT_EQ(reported_lines(lines.stdout_bytes), changed_lines) << lines.stdout_bytes;
  // The same lines in each encoding: the trap lines 2 (メ@) stay.
  for (const char* name : {"SJIS_D.TXT", "EUC_D.TXT", "UTF8_D.TXT"}) {
    for (int line : {1, 3, 4, 6, 7, 8, 9}) {
      EXPECT_TRUE(changed_lines.count(std::string(name) + ":" + std::to_string(line)))
          << name << " line " << line;
    }
  }

  // The cleaned tree: nothing would change, but the undecided file was not
  // checked (4); without it, 0, the binary file skipped.
  RunResult again = run_zivra_program(cleaned.path, {"-j1", "-k1", "*.TXT"}, LOG);
  EXPECT_EQ(again.exit_code, 4) << again.stderr_bytes;
  EXPECT_TRUE(would_change(again.stderr_bytes).empty()) << again.stderr_bytes;
  ASSERT_EQ(std::remove(cleaned.file("LATIN.TXT").c_str()), 0);
  RunResult decided = run_zivra_program(cleaned.path, {"-j1", "-k2", "*.TXT"});
  EXPECT_EQ(decided.exit_code, 0) << decided.stderr_bytes;
  EXPECT_EQ(decided.stdout_bytes, "");
}
