// End-to-end tests of the check run (option k): the zivra program run on a
// clean and a dirty tree, with small memory; nothing is written, created or deleted, no question
// that guards a write is asked, the result lines say which files would change, and the exit code is
// 3 when one would.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/files_test_helper.h"
#include "tests/test_support.h"

namespace {

// Little memory without EMS: the big files below take many chunks.
const char* kSmallMemory = "ZIVRA_MACHINE=mem=64K,ems=off";

RunResult zivra(const std::string& dir, const std::vector<std::string>& args,
                const std::vector<std::string>& env = {}) {
  std::vector<std::string> all_env = kCleanEnvironment;
  all_env.insert(all_env.end(), env.begin(), env.end());
  return run_zivra_program(dir, args, all_env);
}

std::string result_line(const std::string& shown, int lines, int removed, bool changes) {
  char count[16];
  std::snprintf(count, sizeof count, "%7d", lines);
  return "\x1b[80D==> " + shown + " " + count + "  (\x1b[" + (changes ? "33" : "36") + "m" +
         std::to_string(removed) + "\x1b[m)" + (changes ? "   \x1b[33mwould change.\x1b[m" : "") +
         "\x1b[K\r\n";
}

std::string error_line(const std::string& shown, const std::string& text) {
  return "\x1b[80D\x1b[31m==>\x1b[m " + shown + "   \x1b[31m" + text + "\x1b[m\x1b[K\r\n";
}

// A text of about size bytes in Shift-JIS lines; with blanks, every third
// line ends in blanks.
std::string big_text(size_t size, bool blanks) {
  std::string text;
  const std::string line = to_cp932("会議の資料 line");
  for (int i = 0; text.size() < size; ++i)
    text += line + (blanks && i % 3 == 0 ? "  " : "") + "\r\n";
  return text;
}

// What a file and a directory look like from outside: contents, inode,
// modification and change times, attributes; for a directory its entries.
struct Look {
  std::string bytes;
  ino_t inode;
  struct timespec modified;
  struct timespec changed;
  mode_t mode;
  std::vector<std::string> entries;
};

Look look_at(const std::string& path) {
  Look look{};
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  look.inode = st.st_ino;
  look.modified = st.st_mtim;
  look.changed = st.st_ctim;
  look.mode = st.st_mode;
  if (S_ISDIR(st.st_mode)) {
    for (auto& entry : std::filesystem::directory_iterator(path)) {
      look.entries.push_back(entry.path().filename().string());
    }
    std::sort(look.entries.begin(), look.entries.end());
  } else {
    look.bytes = read_file(path);
  }
  return look;
}

void expect_same(const Look& before, const Look& after, const std::string& what) {
  EXPECT_EQ(before.bytes, after.bytes) << what;
  EXPECT_EQ(before.inode, after.inode) << what;
  EXPECT_EQ(before.modified.tv_sec, after.modified.tv_sec) << what;
  EXPECT_EQ(before.modified.tv_nsec, after.modified.tv_nsec) << what;
  EXPECT_EQ(before.changed.tv_sec, after.changed.tv_sec) << what;
  EXPECT_EQ(before.changed.tv_nsec, after.changed.tv_nsec) << what;
  EXPECT_EQ(before.mode, after.mode) << what;
  EXPECT_EQ(before.entries, after.entries) << what;
}

// A tree to check: its files (name, bytes, read-only), a work directory
// "tmp" for option w1, and what each file looks like before the run.
struct Tree {
  ScratchDir dir;
  std::vector<std::string> paths;  // the tree's files and directories
  std::map<std::string, Look> before;

  void add(const std::string& name, const std::string& bytes, bool read_only = false) {
    write_file(dir.file(name), bytes);
    if (read_only) chmod(dir.file(name).c_str(), 0444);
    paths.push_back(dir.file(name));
  }
  void take_looks() {
    std::filesystem::create_directory(dir.file("tmp"));
    paths.push_back(dir.file("tmp"));
    paths.push_back(dir.path);
    for (const std::string& p : paths) before[p] = look_at(p);
  }
  void expect_untouched(const std::string& what) {
    for (const std::string& p : paths) expect_same(before[p], look_at(p), what + ": " + p);
  }
  std::vector<std::string> env() const { return {kSmallMemory, "TMP=" + dir.file("tmp")}; }
};

// True when strace can trace a program here (it needs ptrace).
bool strace_works() {
  static int works = -1;
  if (works < 0) works = std::system("strace -o /dev/null true >/dev/null 2>&1") == 0 ? 1 : 0;
  return works == 1;
}

// Under strace: the exit code of a run, then its system calls that would
// create, write, cut, rename, delete or change the attributes or times of a
// file, a line each; "untraced" when strace cannot run here.
std::string writing_calls(const Tree& tree, const std::vector<std::string>& args) {
  if (!strace_works()) return "untraced";
  ScratchDir trace;  // the log is kept out of the tree, one for each run
  const std::string log = trace.file("trace.log");
  std::vector<std::string> argv = {"strace",
                                   "-o",
                                   log,
                                   "-e",
                                   "trace=open,openat,creat,unlink,unlinkat,rename,renameat,"
                                   "renameat2,truncate,ftruncate,mkdir,chmod,fchmod,fchmodat,"
                                   "utimensat,futimesat,link,linkat",
                                   ZIVRA_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = kCleanEnvironment;
  std::vector<std::string> tree_env = tree.env();
  env.insert(env.end(), tree_env.begin(), tree_env.end());
  env.push_back("ASAN_OPTIONS=detect_leaks=0");
  RunResult run = run_command(tree.dir.path, argv, env);
  std::string found = "exit code " + std::to_string(run.exit_code) + "\n";
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    const bool opens = contains(line, "open");
    if (opens && !contains(line, "O_WRONLY") && !contains(line, "O_RDWR") &&
        !contains(line, "O_CREAT")) {
      continue;
    }
    if (contains(line, "+++") || contains(line, "---") || contains(line, "\"/dev/")) continue;
    found += line + "\n";
  }
  return found;
}

// The file service's calls that create, write, cut, delete, flush or change
// the attributes or times of a file, or open one again for writing.
const struct {
  FilesOperation operation;
  const char* name;
} kWritingOperations[] = {
    {FILES_CREATE, "create"},     {FILES_WRITE, "write"},
    {FILES_TRUNCATE, "truncate"}, {FILES_SET_TIME, "set time"},
    {FILES_SET_ATTR, "set attr"}, {FILES_DELETE, "delete"},
    {FILES_REOPEN, "reopen"},     {FILES_SET_HANDLE_ATTR, "set handle attr"},
    {FILES_FLUSH, "flush"},
};

// A run of the program inside a child of the test, its writing calls noted
// as the file service's watch sees them.
struct WatchedRun {
  std::string dir;
  std::vector<std::string> env;
  std::vector<std::string> args;
  std::string calls;  // in the child: each writing call, a line each
};

void note_writing_call(FilesOperation operation, uint32_t call, void* context) {
  WatchedRun* run = static_cast<WatchedRun*>(context);
  for (const auto& writing : kWritingOperations) {
    if (writing.operation == operation) {
      run->calls += std::string(writing.name) + " #" + std::to_string(call) + "\n";
    }
  }
}

// Writes the exit code and the writing calls to standard output.
void run_watched(void* context) {
  WatchedRun* run = static_cast<WatchedRun*>(context);
  if (!enter_run_environment(run->dir, run->env)) _exit(125);
  files_watch_for_test(note_writing_call, run);
  const int code = run_zivra_here(run->args);
  files_reset_for_test();
  std::printf("exit code %d\n%s", code, run->calls.c_str());
  std::fflush(stdout);
  _exit(0);
}

// Through the file service's watch, in a run of the program inside a child
// of the test: the exit code of a run, then its calls that would write a
// file, a line each. This holds wherever the tests run; the strace run
// beside it also sees calls that go round the service.
std::string watched_writing_calls(const Tree& tree, const std::vector<std::string>& args) {
  WatchedRun run{tree.dir.path, tree.env(), args, ""};
  RunResult child = run_in_child(run_watched, &run);
  EXPECT_EQ(child.exit_code, 0) << child.stderr_bytes;
  return child.stdout_bytes;
}

// Both ways of seeing the writes of a check run: the file service's watch
// always, strace where it can trace (a note says when it cannot).
void expect_no_writing_calls(const Tree& tree, const std::vector<std::string>& args,
                             int exit_code) {
  const std::string nothing = "exit code " + std::to_string(exit_code) + "\n";
  EXPECT_EQ(watched_writing_calls(tree, args), nothing) << "through the file service";
  const std::string calls = writing_calls(tree, args);
  if (calls == "untraced") {
    std::printf("note: strace cannot trace here; the writes were watched in the file service\n");
  } else {
    EXPECT_EQ(calls, nothing) << "under strace";
  }
}

TEST(PipelineCheck, CleanTreeExitsZeroAndTouchesNothing) {
  Tree tree;
  tree.add("ASCII.TXT", "clean ASCII\r\nlines\r\n\r\nend");
  tree.add("SJIS.TXT", to_cp932("会議の資料\r\n次回\n"));
  tree.add("EMPTY.TXT", "");
  tree.add("READONLY.TXT", "clean, read-only\r\n", true);  // question 2 is not asked
  tree.add("BIG.TXT", big_text(300000, false));
  tree.take_looks();
  const std::vector<std::string> args = {"-k1", "-w1", "*.TXT"};
  RunResult run = zivra(tree.dir.path, args, tree.env());
  EXPECT_EQ(run.exit_code, 0) << run.stderr_bytes;
  tree.expect_untouched("clean tree");
  EXPECT_TRUE(contains(run.stderr_bytes, result_line("ASCII   .TXT", 4, 0, false)))
      << run.stderr_bytes;
  EXPECT_TRUE(contains(run.stderr_bytes, result_line("EMPTY   .TXT", 0, 0, false)));
  EXPECT_FALSE(contains(run.stderr_bytes, "would change"));
  EXPECT_FALSE(contains(run.stderr_bytes, "[Y/n]"));
  expect_no_writing_calls(tree, args, run.exit_code);
}

TEST(PipelineCheck, DirtyTreeExitsThreeWritesNothingAndNamesTheFiles) {
  Tree tree;
  tree.add("DIRTY.TXT", "abc  \r\ndef\t\r\n");
  tree.add("FULL.TXT", to_cp932("会議　資料\r\n"));  // a full-width space inside: same size
  tree.add("CLEAN.TXT", "clean\r\n");
  tree.add("READONLY.TXT", "dirty, read-only \r\n", true);  // question 2 is not asked
  tree.add("BIG.TXT", big_text(300000, true));              // many chunks with small memory
  tree.add("UTF8.TXT", "議事録  \n");
  tree.add("BINARY.TXT", std::string("abc \x01\r\n", 7));
  // A change at the start and a NUL byte at the end: the file is read to
  // its end, and refused as a run that writes would refuse it.
  tree.add("LATE.TXT", "change me  \r\n" + big_text(200000, false) + std::string(1, '\0'));
  // An existing read-only output for option e: questions 5 and 3 are not asked.
  tree.add("DIRTY.BAK", "old output\r\n", true);
  tree.take_looks();
  const std::vector<std::string> args = {"-k1", "-w1", "-eBAK", "*.TXT"};
  RunResult run = zivra(tree.dir.path, args, tree.env());
  EXPECT_EQ(run.exit_code, 3) << run.stderr_bytes;
  tree.expect_untouched("dirty tree");
  const std::string& err = run.stderr_bytes;
  EXPECT_TRUE(contains(err, result_line("DIRTY   .TXT", 3, 3, true))) << err;
  EXPECT_TRUE(contains(err, result_line("FULL    .TXT", 2, 0, true))) << err;
  EXPECT_TRUE(contains(err, result_line("CLEAN   .TXT", 2, 0, false))) << err;
  EXPECT_TRUE(contains(err, result_line("READONLY.TXT", 2, 1, true))) << err;
  EXPECT_TRUE(contains(err, "==> BIG     .TXT ")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 9) << err;  // the banner and 8 files
  EXPECT_TRUE(contains(err, error_line("UTF8    .TXT", "UTF-8 text."))) << err;
  EXPECT_TRUE(contains(err, error_line("BINARY  .TXT", "binary file."))) << err;
  EXPECT_TRUE(contains(err, error_line("LATE    .TXT", "binary file."))) << err;
  EXPECT_FALSE(contains(err, "[Y/n]")) << err;
  const size_t big = err.find("==> BIG     .TXT ");
  EXPECT_TRUE(contains(err.substr(big, err.find('\n', big) - big), "would change.")) << err;
  expect_no_writing_calls(tree, args, run.exit_code);

  // The same tree cleaned by a run that writes: the files the check named
  // are the ones that change.
  RunResult clean = zivra(tree.dir.path, {"-m1", "-w1", "*.TXT"}, tree.env());
  EXPECT_EQ(clean.exit_code, 0) << clean.stderr_bytes;
  for (const char* name : {"DIRTY.TXT", "FULL.TXT", "READONLY.TXT", "BIG.TXT"}) {
    EXPECT_NE(read_file(tree.dir.file(name)), tree.before[tree.dir.file(name)].bytes) << name;
  }
  for (const char* name : {"CLEAN.TXT", "UTF8.TXT", "BINARY.TXT", "LATE.TXT"}) {
    EXPECT_EQ(read_file(tree.dir.file(name)), tree.before[tree.dir.file(name)].bytes) << name;
  }
}

// The exit code of a check run, option k acting on the targets after it,
// and the result line at every message level.
TEST(PipelineCheck, ExitCodesAndMessageLevels) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    bool dirty_cleaned;  // DIRTY.TXT rewritten by the run
    std::string shown;   // in standard error
    std::string not_shown;
  } cases[] = {
      {{"-k1", "CLEAN.TXT"}, 0, false, result_line("CLEAN   .TXT", 2, 0, false), "would"},
      {{"-k1", "DIRTY.TXT"}, 3, false, result_line("DIRTY   .TXT", 2, 2, true), ""},
      {{"/K1", "-c1", "DIRTY.TXT"}, 3, false, "   \x1b[33mwould change.\x1b[m\x1b[K\r\n", ""},
      {{"-k1", "-n1", "DIRTY.TXT"}, 3, false, result_line("DIRTY   .TXT", 2, 2, true), ""},
      {{"-k1", "-n2", "DIRTY.TXT"},
       3,
       false,
       "\x1b[80D==> DIRTY   .TXT   \x1b[33mwould change.\x1b[m\x1b[K\r\n",
       ""},
      {{"-k1", "-n2", "CLEAN.TXT"}, 0, false, "\x1b[80D==> CLEAN   .TXT\x1b[K\r\n", "would"},
      {{"-k1", "-n3", "DIRTY.TXT"}, 3, false, "", "==>"},
      // A binary file and UTF-8 text are skipped; a target that matched
      // nothing or a file that could not be checked makes exit code 4,
      // unless something would change (3); outside a check run they leave
      // the exit code as it is.
      {{"-k1", "UTF8.TXT", "BINARY.TXT", "CLEAN.TXT"}, 0, false, "UTF-8 text.", "would"},
      {{"-k1", "UTF8.TXT", "BINARY.TXT", "NONE.TXT", "CLEAN.TXT"},
       4,
       false,
       "UTF-8 text.",
       "would"},
      {{"-k1", "LONG.TXT", "CLEAN.TXT"}, 4, false, "line exceeded.", "would"},
      {{"-k1", "NONE.TXT", "DIRTY.TXT"}, 3, false, "would change.", ""},
      {{"-k1", "UTF8.TXT", "DIRTY.TXT"}, 3, false, "UTF-8 text.", ""},
      {{"NONE.TXT", "LONG.TXT", "CLEAN.TXT"}, 0, false, "line exceeded.", ""},
      {{"-k1", "CLEAN.TXT", "-k0", "NONE.TXT"}, 0, false, "", "would"},
      // Option k acts on the targets after it.
      {{"-k1", "DIRTY.TXT", "-k0", "CLEAN.TXT"}, 3, false, "would change.", ""},
      {{"-k1", "CLEAN.TXT", "-k", "DIRTY.TXT"}, 0, true, "", "would"},
      {{"-k0", "DIRTY.TXT"}, 0, true, "", "would"},
      // A no to question 1 goes before the check's exit code.
      {{"-m2", "-k1", "DIRTY.TXT", "-b"}, 1, false, "would change.", ""},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    write_file(dir.file("DIRTY.TXT"), "dirty \r\nend ");
    write_file(dir.file("CLEAN.TXT"), "clean\r\nend");
    write_file(dir.file("UTF8.TXT"), "caf\xc3\xa9\n");
    write_file(dir.file("BINARY.TXT"), std::string("a\0b\n", 4));
    write_file(dir.file("LONG.TXT"), std::string(70000, 'x') + "\r\n");
    RunResult run = zivra(dir.path, c.args);
    std::string what;
    for (const std::string& a : c.args) what += a + " ";
    EXPECT_EQ(run.exit_code, c.exit_code) << what << run.stderr_bytes;
    EXPECT_EQ(read_file(dir.file("DIRTY.TXT")), c.dirty_cleaned ? "dirty\r\nend" : "dirty \r\nend ")
        << what;
    EXPECT_EQ(read_file(dir.file("CLEAN.TXT")), "clean\r\nend") << what;
    if (!c.shown.empty()) {
      EXPECT_TRUE(contains(run.stderr_bytes, c.shown)) << what << run.stderr_bytes;
    }
    if (!c.not_shown.empty()) {
      EXPECT_FALSE(contains(run.stderr_bytes, c.not_shown)) << what << run.stderr_bytes;
    }
  }
}

}  // namespace
