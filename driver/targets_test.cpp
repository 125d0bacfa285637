// Tests of target expansion: the 12-column display name and the full path in
// process, and the search through the zivra program on directories the tests
// make (order, no match, directories, case and separators, option o).
#include "driver/targets.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/test_support.h"

namespace {

const std::vector<std::string> kCleanEnvironment = {"TMP", "TEMP", "ZIVRA", "ZIVRA_MACHINE"};

RunResult zivra(const ScratchDir& dir, const std::vector<std::string>& args) {
  return run_zivra_program(dir.path, args, kCleanEnvironment);
}

// The error line of a target that matched nothing, at message level 0.
std::string no_match_line(const std::string& name) {
  return "\x1b[80D\x1b[31m==>\x1b[m " + name + "\x1b[K\r\n";
}

// The short result line of a finished file at message level 2.
std::string result_line(const std::string& display_name) {
  return "\x1b[80D==> " + display_name + "\x1b[K\r\n";
}

bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

// The canonical DOS name of an existing host directory: C: and the real path
// in capitals with backslashes.
std::string dos_name_of(const std::string& host_dir) {
  std::string name = "C:" + std::filesystem::canonical(host_dir).string();
  std::replace(name.begin(), name.end(), '/', '\\');
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

const std::string kDirty = "text  \r\n";
const std::string kClean = "text\r\n";

}  // namespace

TEST(Targets, DisplayNameLayout) {
  struct Case {
    const char* found;
    const char* shown;
  } cases[] = {
      {"MEMO.TXT", "MEMO    .TXT"},             // 8 + 4 columns
      {"README", "README      "},               // no dot: 4 blanks for the extension
      {"A.B", "A       .B  "},                  // short parts padded
      {"VERYLONGNAME.TEXT", "VERYLONG.TEX"},    // long host names cut to the layout
      {"a.b.c", "a       .b.c"},                // the name part ends at the first dot
      {".profile", "        .pro"},             // a hidden host name: empty name part
      {"\x95\x5c.TXT", "\x95\x5c      .TXT"},   // a full-width character takes 2 columns
      {"\x85\x40.TXT", "\x85\x40       .TXT"},  // 0x8540 .. 0x869E take 1 column
      {"ABCDEFG\x95\x5c.TXT",
       "ABCDEFG\x95\x5c.TXT"},                  // a character from the 8th byte is kept whole
      {"A.BC\x95\x5c", "A       .BC\x95\x5c"},  // likewise in the extension
      {"\x95.TXT", "\x95       .TXT"},          // a lead byte without a trail byte is one byte
      // the longest layout: half-width characters of 2 bytes per column
      {"\x85\x40\x85\x40\x85\x40\x85\x40.\x85\x41\x85\x42",
       "\x85\x40\x85\x40\x85\x40\x85\x40    .\x85\x41\x85\x42 "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::string(make_display_name(c.found)), c.shown) << c.found;
  }
}

TEST(Targets, FullPathOfFoundFile) {
  ScratchDir dir;
  std::string base = dos_name_of(dir.path);
  struct Case {
    std::string pattern;
    const char* found;
    std::string path;
  } cases[] = {
      // the directory of the canonical name, the found name in capitals
      {dir.path + "/*.TXT", "memo.txt", base + "\\MEMO.TXT"},
      // the second byte of a double-byte character is no letter to capitalise
      {dir.path + "/*.*", "\x82\x61x.txt", base + "\\\x82\x61X.TXT"},
      // no canonical name (an unknown drive): the pattern's own directory part
      {"Q:nope/*.txt", "memo.txt", "Q:NOPE\\MEMO.TXT"},
      {"q:*.txt", "memo.txt", "Q:MEMO.TXT"},
  };
  for (const Case& c : cases) {
    char* path = make_full_path(c.pattern.c_str(), c.found);
    ASSERT_NE(path, nullptr) << c.pattern;
    EXPECT_EQ(std::string(path), c.path) << c.pattern;
    std::free(path);
  }
}

// A directory whose name ends in a character with the second byte 0x5C keeps
// that character whole, and the separator after it, whichever separator the
// pattern used.
TEST(Targets, FullPathInDirectoryEndingIn5C) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.file("\xe8\xa1\xa8"));  // 表, 0x95 0x5C in Shift-JIS
  for (const char* separator : {"/", "\\"}) {
    std::string pattern = dir.path + "/\x95\x5c" + separator + "m*.*";
    char* path = make_full_path(pattern.c_str(), "memo.txt");
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::string(path), dos_name_of(dir.path) + "\\\x95\x5c\\MEMO.TXT") << separator;
    std::free(path);
  }
}

// *.TXT hands every file to the pipeline, in the order of their names.
TEST(Targets, WildCardInNameOrder) {
  ScratchDir dir;
  for (const char* name : {"C.TXT", "A.TXT", "B.TXT", "D.DOC"}) write_file(dir.file(name), kDirty);
  RunResult run = zivra(dir, {"-n2", "*.TXT"});
  EXPECT_EQ(run.exit_code, 0);
  size_t a = run.stderr_bytes.find(result_line("A       .TXT"));
  size_t b = run.stderr_bytes.find(result_line("B       .TXT"));
  size_t c = run.stderr_bytes.find(result_line("C       .TXT"));
  ASSERT_NE(c, std::string::npos) << run.stderr_bytes;
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) EXPECT_EQ(read_file(dir.file(name)), kClean);
  EXPECT_EQ(read_file(dir.file("D.DOC")), kDirty);
}

// Targets that match nothing are reported by their name in capitals with
// backslashes, and the run goes on; a directory is not a match, its files are
// reached with a wild card; lower case and '/' reach the same files.
TEST(Targets, NoMatchDirectoriesCaseAndSeparators) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.file("WORK"));
  std::filesystem::create_directory(dir.file("sub"));
  write_file(dir.file("WORK/W.TXT"), kDirty);
  write_file(dir.file("sub/Memo.txt"), kDirty);
  RunResult run = zivra(dir, {"-n0", "nope*.txt", "sub/nope.txt", "WORK", "WORK\\"});
  EXPECT_EQ(run.exit_code, 0);
  for (const char* name : {"NOPE*.TXT", "SUB\\NOPE.TXT", "WORK", "WORK\\"}) {
    EXPECT_TRUE(contains(run.stderr_bytes, no_match_line(name))) << name;
  }
  EXPECT_EQ(read_file(dir.file("WORK/W.TXT")), kDirty);

  run = zivra(dir, {"-n2", "work\\*.*", "sub/memo.txt"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(read_file(dir.file("WORK/W.TXT")), kClean);
  EXPECT_EQ(read_file(dir.file("sub/Memo.txt")), kClean);
  EXPECT_TRUE(contains(run.stderr_bytes, result_line("Memo    .txt"))) << run.stderr_bytes;
}

// Two host files whose names differ only by case: the one whose name is
// its own capitals is cleaned, and the other is never written with its
// neighbour's text (it is cleaned as itself or passed over).
TEST(Targets, NamesDifferingByCase) {
  ScratchDir dir;
  write_file(dir.file("NOTE.TXT"), "upper  \r\n");
  write_file(dir.file("note.txt"), "lower  \r\n");
  RunResult run = zivra(dir, {"-n3", "*.TXT"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(read_file(dir.file("NOTE.TXT")), "upper\r\n");
  std::string lower = read_file(dir.file("note.txt"));
  EXPECT_TRUE(lower == "lower  \r\n" || lower == "lower\r\n") << lower;
}

// A token longer than 125 bytes is searched as its first 125 bytes.
TEST(Targets, LongPatternCut) {
  ScratchDir dir;
  write_file(dir.file("MEMO.TXT"), kDirty);
  std::string token;
  for (int i = 0; i < 58; ++i) token += "./";
  token += "MEMO.TXT?";  // byte 125 is the '?'
  ASSERT_EQ(token.size(), 125u);
  RunResult run = zivra(dir, {"-n3", token + "XYZ"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(read_file(dir.file("MEMO.TXT")), kClean);
}

// Option o names the output of the first file of the next target only, also
// when that target matches nothing.
TEST(Targets, OutputNameForFirstFileOnly) {
  {
    ScratchDir dir;
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) write_file(dir.file(name), kDirty);
    RunResult run = zivra(dir, {"-n3", "-oRESULT.OUT", "*.TXT"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(read_file(dir.file("RESULT.OUT")), kClean);
    EXPECT_EQ(read_file(dir.file("A.TXT")), kDirty);
    EXPECT_EQ(read_file(dir.file("B.TXT")), kClean);
    EXPECT_EQ(read_file(dir.file("C.TXT")), kClean);
  }
  {
    ScratchDir dir;
    write_file(dir.file("B.TXT"), kDirty);
    RunResult run = zivra(dir, {"-n3", "-oRESULT.OUT", "NOPE.TXT", "B.TXT"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_FALSE(file_exists(dir.file("RESULT.OUT")));
    EXPECT_EQ(read_file(dir.file("B.TXT")), kClean);
  }
}
