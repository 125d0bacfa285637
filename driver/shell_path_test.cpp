// End-to-end tests of the names the user gave, as the records of a check
// run (k2) and the lines of a log give them: a target's directory part as
// written with the host's name of each file found, relative to the current
// directory when it lies below it; the terminal form and console=exact
// keep the 12-column names.
#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/test_support.h"

namespace {

RunResult zivra(const std::string& dir, const std::vector<std::string>& args,
                const std::vector<std::string>& env = {}) {
  std::vector<std::string> all_env = kCleanEnvironment;
  all_env.insert(all_env.end(), env.begin(), env.end());
  return run_zivra_program(dir, args, all_env);
}

// A tree of dirty files: top.txt, sub/memo.txt, sub/日本語.txt and
// sub/deep/x.txt, each with one line of trailing blanks.
void make_tree(const ScratchDir& dir) {
  std::filesystem::create_directories(dir.file("sub/deep"));
  for (const char* name : {"top.txt", "sub/memo.txt", "sub/日本語.txt", "sub/deep/x.txt"}) {
    write_file(dir.file(name), "x \n");
  }
}

// The paths of the records of a -k2 run's standard output, one per line.
std::string record_paths(const std::string& records) {
  std::string paths;
  for (size_t start = 0; start < records.size();) {
    const size_t end = records.find('\n', start);
    const std::string line = records.substr(start, end - start);
    paths += line.substr(0, line.rfind(":1:2: trailing blanks")) + "\n";
    start = end + 1;
  }
  return paths;
}

TEST(ShellPath, RecordsNameFilesAsTheyWereGiven) {
  ScratchDir dir;
  make_tree(dir);
  struct Case {
    std::string cwd;  // below the tree
    std::vector<std::string> targets;
    std::string paths;  // of the records, in their order
  } cases[] = {
      {"", {"sub/memo.txt"}, "sub/memo.txt\n"},
      {"", {"sub\\memo.txt"}, "sub/memo.txt\n"},  // a backslash written: a separator
      {"", {"./sub/deep/x.txt"}, "./sub/deep/x.txt\n"},
      // A wild card in a subdirectory: the directory as written, each name
      // in the host's case, the Japanese one in UTF-8.
      {"", {"sub/*.TXT"}, "sub/memo.txt\nsub/日本語.txt\n"},
      {"", {"SUB/MEMO.TXT"}, "sub/memo.txt\n"},  // the host's case, not the typed one
      {"sub", {"日本語.txt", "deep/*.*"}, "日本語.txt\ndeep/x.txt\n"},
      // Outside the current directory: as written.
      {"sub", {"../top.txt"}, "../top.txt\n"},
      {"sub/deep", {"../../sub/memo.txt"}, "../../sub/memo.txt\n"},
      // An absolute path: relative when it lies below the current directory.
      {"", {dir.file("sub/memo.txt")}, "sub/memo.txt\n"},
      {"sub", {dir.file("sub/deep/*.txt")}, "deep/x.txt\n"},
      {"sub", {dir.file("top.txt")}, dir.file("top.txt") + "\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-k2"};
    args.insert(args.end(), c.targets.begin(), c.targets.end());
    const std::string cwd = c.cwd.empty() ? dir.path : dir.file(c.cwd);
    const RunResult run = zivra(cwd, args);
    EXPECT_EQ(run.exit_code, 3) << c.targets[0] << run.stderr_bytes;
    EXPECT_EQ(record_paths(run.stdout_bytes), c.paths) << "in " << c.cwd << ": " << c.targets[0];
  }
}

// The log form (standard error a file, ZIVRA_MACHINE without console=exact)
// names each file by the same path, its errors too; console=exact keeps the
// 12-column names.
TEST(ShellPath, LogLinesNameFilesByTheirPaths) {
  ScratchDir dir;
  make_tree(dir);
  const std::string log = "ZIVRA_MACHINE=console=host";
  struct Case {
    std::string cwd;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::vector<std::string> lines;  // lines standard error holds
  } cases[] = {
      {"",
       {"-k1", "sub/*.txt", "sub/none.txt"},
       {log},
       {"==> sub/memo.txt       2  (1)   would change.\n",
        "==> sub/日本語.txt       2  (1)   would change.\n", "==> sub/none.txt\n"}},
      {"",
       {"-k1", "sub/*.txt", "sub/none.txt"},
       {},
       {"==> memo    .txt ", "==> 日本語  .txt ", "\x1b[m SUB\\NONE.TXT\x1b[K"}},
      {"sub/deep",
       {"-n2", "-m1", "../*.txt", "../../top.txt"},
       {log},
       {"==> ../memo.txt\n", "==> ../日本語.txt\n", "==> ../../top.txt\n"}},
  };
  for (const Case& c : cases) {
    const RunResult run = zivra(c.cwd.empty() ? dir.path : dir.file(c.cwd), c.args, c.env);
    // console=exact gives the program's own Shift-JIS bytes.
    for (const std::string& line : c.lines) {
      const std::string shown = c.env.empty() ? to_cp932(line) : line;
      EXPECT_TRUE(contains(run.stderr_bytes, shown)) << line << " in\n" << run.stderr_bytes;
    }
  }
  // The files the -m1 run was given are clean now.
  EXPECT_EQ(read_file(dir.file("top.txt")), "x\n");
  EXPECT_EQ(read_file(dir.file("sub/memo.txt")), "x\n");
}

}  // namespace
