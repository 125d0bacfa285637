// End-to-end tests of the file pipeline: the zivra program run on files the
// tests make, in place and to other files, with questions answered from
// standard input, small memory, full disks, failing writes and aborts.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/journal.h"
#include "gtest/gtest.h"
#include "platform/files_test_helper.h"
#include "tests/test_support.h"
#include "tests/tmux_support.h"

namespace {

// Small conventional memory without EMS: room for the work buffer and little more.
const char* kSmallMemory = "ZIVRA_MACHINE=mem=192K,ems=off";

// The leak check of a sanitized build cannot work under strace (ptrace) and
// would end the traced program with exit code 1.
const char* kNoLeakCheck = "detect_leaks=0";

RunResult zivra(const ScratchDir& dir, const std::vector<std::string>& args,
                const std::string& keys = "", const std::vector<std::string>& env = {}) {
  std::vector<std::string> all_env = kCleanEnvironment;
  all_env.insert(all_env.end(), env.begin(), env.end());
  return run_zivra_program(dir.path, args, all_env, keys);
}

// The error line of one file at message level 0.
std::string error_line(const std::string& display_name, const std::string& text) {
  return "\x1b[80D\x1b[31m==>\x1b[m " + display_name + "   \x1b[31m" + text + "\x1b[m\x1b[K\r\n";
}

struct stat stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

void set_mtime(const std::string& path, time_t seconds, long nanoseconds) {
  struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A small memo with something to clean on every line.
const std::string kMemo = "abc  \r\n\x82\xa0\x81\x40\r\n\r\n \r\nend\t";
const std::string kMemoClean = "abc\r\n\x82\xa0\r\n\r\nend";

// A text of many lines with its cleaned form written down line by line
// (option z and l1): trailing spaces, tabs and full-width spaces, CR LF and
// LF ends, full-width spaces inside lines, runs of empty lines, and one long
// run of empty lines around the given offset so that it straddles a chunk
// boundary there.
struct Text {
  std::string raw;    // the file as written
  std::string clean;  // what cleaning it must give
};

Text many_lines(size_t size, size_t straddle_at = 65400) {
  Text text;
  const char* tails[] = {"   ", "\t", "\x81\x40\x81\x40", "", " \t\x81\x40 "};
  bool straddled = false;
  for (int i = 0; text.raw.size() < size; ++i) {
    if (!straddled && text.raw.size() >= straddle_at) {
      straddled = true;
      text.raw += "\r\n";
      text.clean += "\r\n";
      for (int k = 0; k < 100; ++k) text.raw += "  \r\n";
    }
    if (i % 40 == 39) {
      text.raw += " \r\n\t\n\r\n";
      text.clean += "\r\n";
      continue;
    }
    char head[40];
    std::snprintf(head, sizeof head, "line %06d \x82\xa0\x95\x5c", i);
    std::string content = head;
    std::string cleaned = content;
    if (i % 7 == 3) {
      content += "\x81\x40x";  // a full-width space inside: two spaces
      cleaned += "  x";
    }
    const char* end = (i % 3 == 0) ? "\n" : "\r\n";
    text.raw += content + tails[i % 5] + end;
    text.clean += cleaned + end;
  }
  text.raw += "last  ";
  text.clean += "last";
  return text;
}

// Runs argv (argv[0] a program found on PATH) in dir, standard input from
// stdin_bytes and standard error captured, with the clean environment and env.
RunResult run_traced(const std::string& dir, const std::vector<std::string>& argv,
                     const std::vector<std::string>& env = {},
                     const std::string& stdin_bytes = "") {
  std::vector<std::string> all(kCleanEnvironment);
  all.push_back(std::string("ASAN_OPTIONS=") + kNoLeakCheck);
  all.insert(all.end(), env.begin(), env.end());
  return run_command(dir, argv, all, stdin_bytes);
}

// True when strace can trace a program here (it needs ptrace).
bool strace_works() {
  static int works = -1;
  if (works < 0) {
    works = std::system("strace -o /dev/null true >/dev/null 2>&1") == 0 ? 1 : 0;
  }
  return works == 1;
}

std::string real_path(const std::string& path) {
  return std::filesystem::canonical(path).string();
}

// How a test makes the program's writes to a file fail with EIO: inside a
// child of the test, through the file service's fault (no tracer needed), or
// end to end, the program run under strace failing its write calls.
enum class WriteFault { IN_PROCESS, STRACE };

const char* fault_name(WriteFault way) {
  return way == WriteFault::IN_PROCESS ? " (in process)" : " (strace)";
}

// The run of the program inside a child of the test.
struct InProcessRun {
  std::string dir;                // working directory
  std::vector<std::string> args;  // arguments after the program's name
  std::vector<std::string> env;   // environment changes, after the clean environment
  uint64_t inode;                 // the file whose writes fail; 0: every file
};

void run_with_write_fault(void* context) {
  InProcessRun* run = static_cast<InProcessRun*>(context);
  if (!enter_run_environment(run->dir, run->env)) _exit(125);
  files_fault_for_test() = FilesFault{FILES_WRITE, 0, EIO, run->inode};
  std::exit(run_zivra_here(run->args));
}

// Runs zivra with args in dir (the clean environment and env) with every
// write to the files failing (host paths; in process, more than one means
// every file) failing with EIO.
RunResult run_with_failing_writes(WriteFault way, const ScratchDir& dir,
                                  const std::vector<std::string>& failing,
                                  const std::vector<std::string>& args,
                                  const std::vector<std::string>& env = {}) {
  if (way == WriteFault::IN_PROCESS) {
    InProcessRun run{dir.path, args, env, 0};
    if (failing.size() == 1) run.inode = stat_of(failing[0]).st_ino;
    return run_in_child(run_with_write_fault, &run);
  }
  std::vector<std::string> argv = {"strace", "-f", "-o", "/dev/null"};
  for (const std::string& path : failing) {
    argv.push_back("-P");
    argv.push_back(file_exists(path) ? real_path(path) : path);
  }
  for (const char* option : {"-e", "trace=write", "-e", "inject=write:error=EIO", ZIVRA_BINARY}) {
    argv.push_back(option);
  }
  argv.insert(argv.end(), args.begin(), args.end());
  return run_traced(dir.path, argv, env);
}

// The ways to make a write fail that this machine has: in process always,
// strace when it can trace.
std::vector<WriteFault> write_faults() {
  if (strace_works()) return {WriteFault::IN_PROCESS, WriteFault::STRACE};
  return {WriteFault::IN_PROCESS};
}

}  // namespace

// Cleaning in place with the default options: each row one thing the whole
// road of a file must get right.
TEST(Pipeline, CleansInPlace) {
  struct Case {
    const char* what;
    std::string input;
    std::string expected;
  } cases[] = {
      // trailing blanks of every kind, CR LF and LF kept as they were
      {"blanks", "a \t\r\nb\x81\x40\nc  \r\n", "a\r\nb\nc\r\n"},
      // a full-width space inside a line becomes two spaces (same size, rewritten)
      {"inner full-width",
       "a\x81\x40"
       "b\r\n",
       "a  b\r\n"},
      // 0x81 0x40 after the first byte 0x83 of a character is no space
      {"parity", "\x83\x81\x40\r\n", "\x83\x81\x40\r\n"},
      // runs of empty lines are folded into one
      {"empty run", "a\r\n\r\n  \r\n\t\r\nb\r\n", "a\r\n\r\nb\r\n"},
      // the last line without a terminator is stripped and stays without one
      {"last line", "a\r\nlast \t", "a\r\nlast"},
      // a last line of blanks alone is dropped
      {"blank last line", "a\r\n \x81\x40\t", "a\r\n"},
      // a file of blanks alone becomes empty
      {"only blanks", "   ", ""},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    write_file(dir.file("MEMO.TXT"), c.input);
    RunResult run = zivra(dir, {"-n3", "MEMO.TXT"});
    EXPECT_EQ(run.exit_code, 0) << c.what;
    EXPECT_EQ(read_file(dir.file("MEMO.TXT")), c.expected) << c.what;
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"MEMO.TXT"}) << c.what;
  }
}

// Option o and option e send the result elsewhere; the input stays as it was.
TEST(Pipeline, WritesToAnotherFile) {
  struct Case {
    std::vector<std::string> options;
    const char* output;
  } cases[] = {
      {{"-oOUT.TXT"}, "OUT.TXT"},           // the named file
      {{"-eBAK"}, "MEMO.BAK"},              // the input's name with another extension
      {{"-eBAK", "-oOUT"}, "OUT.BAK"},      // a named file without extension gets option e's
      {{"-eBAK", "-oOUT.TXT"}, "OUT.TXT"},  // one with an extension keeps it
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    write_file(dir.file("MEMO.TXT"), kMemo);
    std::vector<std::string> args = {"-n3"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("MEMO.TXT");
    RunResult run = zivra(dir, args);
    EXPECT_EQ(run.exit_code, 0) << c.output;
    EXPECT_EQ(read_file(dir.file(c.output)), kMemoClean) << c.output;
    EXPECT_EQ(read_file(dir.file("MEMO.TXT")), kMemo) << c.output;
    EXPECT_EQ(names_in(dir.path).size(), 2u) << c.output;
  }
}

// An extension that names the input itself: question 4; a yes rewrites the
// file in place (option t keeping its time there too), a no refuses it.
TEST(Pipeline, SameFileThroughExtension) {
  {
    ScratchDir dir;
    write_file(dir.file("MEMO.TXT"), kMemo);
    set_mtime(dir.file("MEMO.TXT"), 1000000000, 123456789);
    RunResult run = zivra(dir, {"-t1", "-eTXT", "MEMO.TXT"}, "y");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(contains(run.stderr_bytes, "The output file is identical the target. Continue"));
    EXPECT_EQ(read_file(dir.file("MEMO.TXT")), kMemoClean);
    struct stat st = stat_of(dir.file("MEMO.TXT"));
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
  }
  {
    ScratchDir dir;
    write_file(dir.file("MEMO.TXT"), kMemo);
    RunResult run = zivra(dir, {"-eTXT", "MEMO.TXT"}, "n");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(contains(run.stderr_bytes, error_line("MEMO    .TXT", "same file.")));
    EXPECT_EQ(read_file(dir.file("MEMO.TXT")), kMemo);
  }
}

// An output file that exists: question 5, then question 3 when it is
// read-only or hidden. Each row: the output's name, whether it is read-only,
// the keys typed, and what must become of it.
TEST(Pipeline, ExistingOutputFile) {
  struct Case {
    const char* what;
    const char* name;
    bool read_only;
    const char* keys;
    bool overwritten;
    const char* error;  // the error text when refused
  } cases[] = {
      {"overwrite", "OUT.TXT", false, "y", true, nullptr},
      {"keep", "OUT.TXT", false, "n", false, "already existed."},
      {"read-only, overwrite", "OUT.TXT", true, "yy", true, nullptr},
      {"read-only, keep", "OUT.TXT", true, "yn", false, "special attribute. [out]"},
      {"hidden, overwrite", ".OUT.TXT", false, "yy", true, nullptr},
      {"hidden, keep", ".OUT.TXT", false, "yn", false, "special attribute. [out]"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    write_file(dir.file("MEMO.TXT"), kMemo);
    write_file(dir.file(c.name), "old text, longer than the new one\r\n");
    if (c.read_only) chmod(dir.file(c.name).c_str(), 0444);
    RunResult run = zivra(dir, {std::string("-o") + c.name, "MEMO.TXT"}, c.keys);
    EXPECT_EQ(run.exit_code, 0) << c.what;
    EXPECT_TRUE(contains(run.stderr_bytes, "The output file has already existed. Overwrite"))
        << c.what;
    EXPECT_EQ(contains(run.stderr_bytes, "The file attribute of OUTPUT is special. Continue"),
              c.read_only || c.name[0] == '.')
        << c.what;
    EXPECT_EQ(read_file(dir.file(c.name)),
              c.overwritten ? kMemoClean : "old text, longer than the new one\r\n")
        << c.what;
    if (c.error) {
      EXPECT_TRUE(contains(run.stderr_bytes, error_line("MEMO    .TXT", c.error))) << c.what;
    }
    // A refused read-only output keeps its mode; a written one is left writable.
    if (c.read_only) {
      EXPECT_EQ(stat_of(dir.file(c.name)).st_mode & 07777, c.overwritten ? 0644u : 0444u) << c.what;
    }
    EXPECT_EQ(read_file(dir.file("MEMO.TXT")), kMemo) << c.what;
  }
}

// A read-only or hidden input: question 2; with option a a read-only file is
// read-only again after the write, without it it stays writable; option t
// keeps the modification time to the nanosecond, in place only.
TEST(Pipeline, SpecialInputAttributesAndTime) {
  struct Case {
    const char* what;
    const char* name;
    mode_t mode;
    std::vector<std::string> options;
    const char* keys;
    bool cleaned;
    mode_t mode_after;
    bool time_kept;
  } cases[] = {
      {"read-only, no", "MEMO.TXT", 0444, {}, "n", false, 0444, true},
      {"read-only, yes", "MEMO.TXT", 0444, {}, "y", true, 0644, false},
      {"read-only, yes, a", "MEMO.TXT", 0444, {"-a1"}, "y", true, 0444, false},
      {"read-only, yes, a t", "MEMO.TXT", 0440, {"-a1", "-t1"}, "y", true, 0440, true},
      {"writable, t", "MEMO.TXT", 0640, {"-t1"}, "", true, 0640, true},
      {"hidden, yes", ".MEMO.TXT", 0644, {}, "y", true, 0644, false},
      {"hidden, no", ".MEMO.TXT", 0644, {}, "n", false, 0644, true},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    std::string path = dir.file(c.name);
    write_file(path, kMemo);
    chmod(path.c_str(), c.mode);
    set_mtime(path, 1000000000, 987654321);
    std::vector<std::string> args = {"-n0"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(c.name);
    RunResult run = zivra(dir, args, c.keys);
    EXPECT_EQ(run.exit_code, 0) << c.what;
    bool special = c.name[0] == '.' || !(c.mode & 0200);
    EXPECT_EQ(contains(run.stderr_bytes, "The file attribute of TARGET is special. Continue"),
              special)
        << c.what;
    EXPECT_EQ(read_file(path), c.cleaned ? kMemoClean : kMemo) << c.what;
    if (!c.cleaned) {
      std::string display = c.name[0] == '.' ? "        .MEM" : "MEMO    .TXT";
      EXPECT_TRUE(contains(run.stderr_bytes, error_line(display, "special attribute."))) << c.what;
    }
    struct stat st = stat_of(path);
    EXPECT_EQ(st.st_mode & 07777, c.mode_after) << c.what;
    EXPECT_EQ(st.st_mtim.tv_sec == 1000000000 && st.st_mtim.tv_nsec == 987654321, c.time_kept)
        << c.what;
  }
}

// Option t applies in place only: a result written elsewhere gets a time of
// its own, and the input keeps its time as it is not written.
TEST(Pipeline, TimeStampOnlyInPlace) {
  ScratchDir dir;
  write_file(dir.file("MEMO.TXT"), kMemo);
  set_mtime(dir.file("MEMO.TXT"), 1000000000, 5);
  RunResult run = zivra(dir, {"-n3", "-t1", "-oOUT.TXT", "MEMO.TXT"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(read_file(dir.file("OUT.TXT")), kMemoClean);
  EXPECT_GT(stat_of(dir.file("OUT.TXT")).st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(stat_of(dir.file("MEMO.TXT")).st_mtim.tv_nsec, 5);
}

// A file whose cleaned text equals its text is never opened for writing:
// same inode, same time to the nanosecond, and no output file made for it.
TEST(Pipeline, UnchangedFileIsNeverWritten) {
  const std::vector<std::vector<std::string>> option_sets = {{}, {"-oOUT.TXT"}, {"-eBAK"}};
  for (const auto& options : option_sets) {
    ScratchDir dir;
    std::string path = dir.file("MEMO.TXT");
    write_file(path, "clean\r\nlines\n\r\nonly");
    chmod(path.c_str(), 0640);
    set_mtime(path, 1000000000, 42);
    struct stat before = stat_of(path);
    std::vector<std::string> args = {"-n3"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("MEMO.TXT");
    RunResult run = zivra(dir, args);
    EXPECT_EQ(run.exit_code, 0);
    struct stat after = stat_of(path);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, 42);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"MEMO.TXT"});
  }
}

// An empty file is never opened: its result line shows 0 lines and 0 bytes
// removed in the unchanged colour, and no output file is made for it.
TEST(Pipeline, EmptyFile) {
  ScratchDir dir;
  write_file(dir.file("EMPTY.TXT"), "");
  set_mtime(dir.file("EMPTY.TXT"), 1000000000, 7);
  RunResult run = zivra(dir, {"-n0", "-oOUT.TXT", "EMPTY.TXT"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(
      contains(run.stderr_bytes, "\x1b[80D==> EMPTY   .TXT       0  (\x1b[36m0\x1b[m)\x1b[K\r\n"));
  EXPECT_FALSE(contains(run.stderr_bytes, "==> EMPTY   .TXT \x1b"));  // no head line
  EXPECT_EQ(stat_of(dir.file("EMPTY.TXT")).st_mtim.tv_nsec, 7);
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"EMPTY.TXT"});
}

// Binary files: a byte of the binary set within the first 500 bytes, or a
// 0x00 anywhere, refuses the file untouched; other control bytes are text.
TEST(Pipeline, BinaryBytes) {
  struct Case {
    const char* what;
    size_t at;
    char byte;
    bool refused;
  } cases[] = {
      {"0x01 in the probe", 100, '\x01', true},
      {"0x01 after the probe", 550, '\x01', false},
      {"0x00 after the probe", 550, '\x00', true},
      {"0x00 in a later chunk", 70000, '\x00', true},
      {"form feed and end-of-file mark", 100, '\x0c', false},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    std::string text;
    while (text.size() < c.at + 100) text += "some text  \r\n";
    text[c.at] = c.byte;
    write_file(dir.file("DATA.TXT"), text);
    RunResult run = zivra(dir, {"-n0", "DATA.TXT"});
    EXPECT_EQ(run.exit_code, 0) << c.what;
    EXPECT_EQ(contains(run.stderr_bytes, error_line("DATA    .TXT", "binary file.")), c.refused)
        << c.what;
    EXPECT_EQ(read_file(dir.file("DATA.TXT")) == text, c.refused) << c.what;
  }
}

// Files that the 32-bit counts cannot hold (4 GiB or more, or exactly
// 0xFFFFFFFF bytes) are refused with "file too large." and never touched.
TEST(Pipeline, RefusesFilesTooLargeForTheCounts) {
  for (off_t size : {off_t{0xFFFFFFFF}, off_t{0x100000000} + 10}) {
    ScratchDir dir;
    std::string path = dir.file("HUGE.TXT");
    write_file(path, "text with blanks   \r\n");
    ASSERT_EQ(truncate(path.c_str(), size), 0);  // sparse: no disk space is taken
    set_mtime(path, 1000000000, 11);
    RunResult run = zivra(dir, {"-n0", "HUGE.TXT"});
    EXPECT_EQ(run.exit_code, 0) << size;
    EXPECT_TRUE(contains(run.stderr_bytes, error_line("HUGE    .TXT", "file too large."))) << size;
    struct stat st = stat_of(path);
    EXPECT_EQ(st.st_size, size);
    EXPECT_EQ(st.st_mtim.tv_nsec, 11) << size;
  }
}

// An output name that no longer fits its buffer once option e's extension is
// added is refused as an output that cannot be opened; the input stays.
TEST(Pipeline, OutputNameTooLong) {
  ScratchDir dir;
  write_file(dir.file("MEMO.TXT"), kMemo);
  RunResult run = zivra(dir, {"-n0", "-eBAK", "-o" + std::string(123, 'A'), "MEMO.TXT"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(contains(run.stderr_bytes, error_line("MEMO    .TXT", "open error. [out]")));
  EXPECT_EQ(read_file(dir.file("MEMO.TXT")), kMemo);
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"MEMO.TXT"});
}

// The console line of one file: the head line, then the result line with
// the line count and the bytes removed (yellow when changed); with option c
// the bar is set up and the cursor saved after it.
TEST(Pipeline, FileLine) {
  ScratchDir dir;
  write_file(dir.file("MEMO.TXT"), kMemo);
  RunResult run = zivra(dir, {"-n0", "MEMO.TXT"});
  EXPECT_EQ(run.exit_code, 0);
  std::string removed = std::to_string(kMemo.size() - kMemoClean.size());
  EXPECT_TRUE(
      contains(run.stderr_bytes, "==> MEMO    .TXT \x1b[80D==> MEMO    .TXT       5  (\x1b[33m" +
                                     removed + "\x1b[m)\x1b[K\r\n"))
      << run.stderr_bytes;

  write_file(dir.file("MEMO.TXT"), kMemo);
  run = zivra(dir, {"-n1", "-c1", "MEMO.TXT"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(contains(run.stderr_bytes, "==> MEMO    .TXT   >>>>>  .\x1b[s")) << run.stderr_bytes;
  EXPECT_TRUE(contains(run.stderr_bytes, "\x1b[80D==> MEMO    .TXT       5  (\x1b[33m" + removed));
}

// A line longer than a chunk is refused in a file above 65,526 bytes, which
// is read in chunks; in a file that is read in one piece any line is taken.
TEST(Pipeline, LongLines) {
  {
    ScratchDir dir;
    std::string text = "short\r\n" + std::string(70000, 'x') + "\r\nshort  \r\n";
    write_file(dir.file("LONG.TXT"), text);
    RunResult run = zivra(dir, {"-n0", "LONG.TXT"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(contains(run.stderr_bytes, error_line("LONG    .TXT", "line exceeded.")));
    EXPECT_EQ(read_file(dir.file("LONG.TXT")), text);
  }
  {
    ScratchDir dir;
    std::string line(65520, 'x');
    write_file(dir.file("LONG.TXT"), line + "     \n");  // 65,526 bytes, one line
    RunResult run = zivra(dir, {"-n3", "LONG.TXT"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(read_file(dir.file("LONG.TXT")), line + "\n");
  }
}

// A file of several chunks is cleaned as if it were one piece: lines cut by
// a chunk end are read again whole, and a run of empty lines across the
// boundary is limited as one run.
TEST(Pipeline, LargeFileAsOnePiece) {
  ScratchDir dir;
  Text text = many_lines(300000);
  write_file(dir.file("BIG.TXT"), text.raw);
  RunResult run = zivra(dir, {"-n3", "BIG.TXT"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(read_file(dir.file("BIG.TXT")) == text.clean);
}

// A file is cleaned twice through the work buffer and never kept whole: the
// machine's memory (conventional memory and EMS, down to a few chunks)
// changes nothing in the result, in place or to another file, and no
// temporary file is made, even where the work directory could take none (a
// full disk).
TEST(Pipeline, FilesNeverSpill) {
  Text text = many_lines(400000);
  const char* machines[] = {
      "",                                 // the default
      "ZIVRA_MACHINE=ems=off",            // conventional memory only
      "ZIVRA_MACHINE=mem=192K,ems=8",     // a little of both
      "ZIVRA_MACHINE=mem=192K,ems=2048",  // little conventional memory, all of EMS
      "ZIVRA_MACHINE=mem=192K,ems=off",   // little conventional memory alone
  };
  for (const char* machine : machines) {
    for (bool in_place : {true, false}) {
      const std::string what = std::string(machine) + (in_place ? " in place" : " to -o");
      ScratchDir dir;
      // Where a small disk can be mounted, the work directory takes no
      // byte more; elsewhere it is an empty directory.
      SmallDisk disk(dir.file("disk"), "64k");
      const std::string work = disk.mounted ? "disk/full" : "work";
      std::filesystem::create_directories(dir.file(work));
      write_file(dir.file(work + "/FILLER"), std::string(disk.mounted ? 60 * 1024 : 1, 'x'));
      write_file(dir.file("BIG.TXT"), text.raw);
      std::vector<std::string> env;
      if (*machine) env.push_back(machine);
      std::vector<std::string> args = {"-n3", "-w" + work};
      if (!in_place) args.push_back("-oOUT.TXT");
      args.push_back("BIG.TXT");
      RunResult run = zivra(dir, args, "", env);
      EXPECT_EQ(run.exit_code, 0) << what << run.stderr_bytes;
      EXPECT_TRUE(read_file(dir.file(in_place ? "BIG.TXT" : "OUT.TXT")) == text.clean) << what;
      if (!in_place) {
        EXPECT_TRUE(read_file(dir.file("BIG.TXT")) == text.raw) << what;
      }
      EXPECT_EQ(names_in(dir.file(work)), std::vector<std::string>{"FILLER"}) << what;
    }
  }
}

// Runs the zivra program in dir with args, its standard streams on
// /dev/null, and gives its exit code (-1 when it did not exit) and its peak
// resident size in KB from wait4. The child begins as a copy of this test
// process, whose own pages count too: the caller holds little memory.
std::pair<int, long> run_with_peak(const ScratchDir& dir, const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.path.c_str()) != 0) _exit(127);
    apply_environment(kCleanEnvironment);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv = {const_cast<char*>(ZIVRA_BINARY)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(ZIVRA_BINARY, argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return {-1, 0};
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss};
}

// A file of 1 GiB of Shift-JIS text on the disk (real bytes, not a sparse
// file, which would read as NUL bytes and so as binary) is cleaned in place
// within 64 MB, whatever its size: the run's memory does not grow with the
// file. The text is a block of a megabyte of lines to clean written again
// and again, whose cleaned text is the block's cleaned text as often. In the
// plain build only: the sanitizers' shadow memory and allocator are not the
// program's own.
TEST(Pipeline, GigabyteFileInPlaceWithinTheMemoryBound) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' own memory would be measured";
#else
  ScratchDir dir;
  Text block = many_lines(1u << 20);
  // The block without its last line, which has no line end: it ends with a
  // line end and begins with a line that is not empty, so blocks in a row
  // clean as each does alone.
  block.raw.resize(block.raw.size() - std::strlen("last  "));
  block.clean.resize(block.clean.size() - std::strlen("last"));
  const size_t blocks = (size_t{1} << 30) / block.raw.size() + 1;
  const std::string path = dir.file("HUGE.TXT");
  {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    for (size_t i = 0; i < blocks; ++i) {
      ASSERT_EQ(std::fwrite(block.raw.data(), 1, block.raw.size(), file), block.raw.size());
    }
    ASSERT_EQ(std::fclose(file), 0);
  }
  ASSERT_GE(std::filesystem::file_size(path), size_t{1} << 30);
  const auto [exit_code, peak_kb] = run_with_peak(dir, {"-n3", "HUGE.TXT"});
  EXPECT_EQ(exit_code, 0);
  EXPECT_GT(peak_kb, 0);
  EXPECT_LE(peak_kb, 64 * 1024) << "peak " << peak_kb << " KB";
  // The cleaned file, block by block.
  std::FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  std::string piece(block.clean.size(), '\0');
  size_t same = 0;
  while (same < blocks && std::fread(piece.data(), 1, piece.size(), file) == piece.size() &&
         piece == block.clean) {
    ++same;
  }
  EXPECT_EQ(same, blocks);
  EXPECT_EQ(std::fgetc(file), EOF);
  std::fclose(file);
  std::remove(path.c_str());
#endif
}

// Option w with a directory that does not exist is an invalid option
// (question 1); a no ends the run before any file is touched.
TEST(Pipeline, MissingWorkDirectory) {
  ScratchDir dir;
  write_file(dir.file("MEMO.TXT"), kMemo);
  RunResult run = zivra(dir, {"-wNOWHERE", "MEMO.TXT"}, "n");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(contains(run.stderr_bytes,
                       "An invalid command [ \x1b[33mW\x1b[m ] is not set. Continue ? [Y/n]"));
  EXPECT_EQ(read_file(dir.file("MEMO.TXT")), kMemo);
}

// A full disk under another output: the incomplete output is deleted and the
// input untouched (error 12). With option f the free-space test asks
// question 6 first; without it no question is asked.
TEST(Pipeline, FullOutputDisk) {
  Text text = many_lines(200000);
  struct Case {
    const char* what;
    const char* space_option;
    const char* keys;
    bool asked;
  } cases[] = {
      {"no test, short write", "-f0", "", false},
      {"test, answer no", "-f1", "n", true},
      {"test, answer yes, short write", "-f1", "y", true},
      {"test with the bar, answer no", "-f1", "n", true},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    SmallDisk disk(dir.file("disk"), "64k");
    REQUIRE_MOUNTED(disk);
    write_file(dir.file("BIG.TXT"), text.raw);
    bool bar = contains(c.what, "bar");
    RunResult run = zivra(
        dir, {"-n0", bar ? "-c1" : "-c0", c.space_option, "-odisk/OUT.TXT", "BIG.TXT"}, c.keys);
    if (bar) {
      // The cursor goes back into the bar before the question.
      EXPECT_TRUE(contains(run.stderr_bytes, "\x1b[u\x1b[9D\x1b[s  \x1b[33mEmpty capacity"))
          << run.stderr_bytes;
    }
    EXPECT_EQ(run.exit_code, 0) << c.what;
    EXPECT_EQ(
        contains(run.stderr_bytes, "Empty capacity of output disk does not suffice. Try ? [Y/n]"),
        c.asked)
        << c.what;
    EXPECT_TRUE(contains(run.stderr_bytes, error_line("BIG     .TXT", "disk full? [out]")))
        << c.what;
    EXPECT_TRUE(names_in(disk.path).empty()) << c.what;
    EXPECT_TRUE(read_file(dir.file("BIG.TXT")) == text.raw) << c.what;
  }
}

// The journals of rewrites in place that dir holds (names "~ZJ....ZVJ").
std::vector<std::string> journals_in(const std::string& dir) {
  std::vector<std::string> found;
  for (const std::string& name : names_in(dir)) {
    if (name.rfind("~ZJ", 0) == 0 && name.size() == 23) found.push_back(name);
  }
  return found;
}

// A write that fails while a file is rewritten in place, once the file has
// been touched: the journal beside the file records where the rewrite
// stands, the fatal line names it, and the next run on the file finishes the rewrite from it
// and says so; no journal, rescue or temporary file is left. Each row: the
// machine and the work directory option.
TEST(Pipeline, JournalKeepsTextWhenRewriteFails) {
  Text text = many_lines(200000);
  struct Case {
    const char* what;
    const char* machine;
    const char* work;  // option w, or empty
  } cases[] = {
      {"in memory, work directory", "", "-wwork"},
      {"spilled, work directory", kSmallMemory, "-wwork"},
      {"in memory, current directory", "", ""},
  };
  for (WriteFault way : write_faults()) {
    for (const Case& c : cases) {
      const std::string what = c.what + std::string(fault_name(way));
      ScratchDir dir;
      std::filesystem::create_directory(dir.file("work"));
      write_file(dir.file("BIG.TXT"), text.raw);
      std::vector<std::string> args = {"-n3"};
      if (*c.work) args.push_back(c.work);
      args.push_back("BIG.TXT");
      std::vector<std::string> env;
      if (*c.machine) env.push_back(c.machine);
      RunResult run = run_with_failing_writes(way, dir, {dir.file("BIG.TXT")}, args, env);
      EXPECT_EQ(run.exit_code, 1) << what;
      EXPECT_TRUE(contains(run.stderr_bytes, "ERROR(7)")) << what;
      std::vector<std::string> journals = journals_in(dir.path);
      ASSERT_EQ(journals.size(), 1u) << what << run.stderr_bytes;
      EXPECT_TRUE(contains(run.stderr_bytes, " is recorded in C:")) << what << run.stderr_bytes;
      EXPECT_TRUE(contains(run.stderr_bytes, "\\" + journals[0] + "; the next run")) << what;
      EXPECT_EQ(stat_of(dir.file(journals[0])).st_mode & 07777, 0600u) << what;
      EXPECT_TRUE(names_in(dir.file("work")).empty()) << what;

      RunResult next = zivra(dir, {"-n2", "BIG.TXT"}, "", env);
      EXPECT_EQ(next.exit_code, 0) << what << next.stderr_bytes;
      EXPECT_TRUE(contains(next.stderr_bytes, "interrupted rewrite finished from its journal."))
          << what << next.stderr_bytes;
      EXPECT_TRUE(read_file(dir.file("BIG.TXT")) == text.clean) << what;
      EXPECT_TRUE(journals_in(dir.path).empty()) << what;
      EXPECT_TRUE(names_in(dir.file("work")).empty()) << what;
    }
  }
}

// Where the journal goes: beside the file; in the user's own state place
// when the file's directory cannot take it (a name there that is not this
// user's journal is never replaced or used; a full disk), never in the work
// or the current directory; and when it can be made nowhere the file is
// refused untouched, with an error that names the journal.
TEST(Pipeline, JournalPlaces) {
  {
    // Another file holds the journal's name beside the file: it stays, and
    // the journal goes to the user's place (and is gone after the run).
    ScratchDir dir;
    std::filesystem::create_directory(dir.file("work"));
    write_file(dir.file("MEMO.TXT"), kMemo);
    const std::string state = "XDG_STATE_HOME=" + dir.file("state");
    // The journal's name is the one a first run makes and leaves on failure.
    RunResult failed = run_with_failing_writes(WriteFault::IN_PROCESS, dir, {dir.file("MEMO.TXT")},
                                               {"-n3", "MEMO.TXT"});
    std::vector<std::string> journals = journals_in(dir.path);
    ASSERT_EQ(journals.size(), 1u) << failed.stderr_bytes;
    // Planted: the same name, with other contents, readable by others.
    write_file(dir.file(journals[0]), "someone else's file");
    chmod(dir.file(journals[0]).c_str(), 0644);
    RunResult run = zivra(dir, {"-n3", "-wwork", "MEMO.TXT"}, "", {state});
    EXPECT_EQ(run.exit_code, 0) << run.stderr_bytes;
    // The planted file is not taken for a journal: the file is cleaned anew.
    EXPECT_EQ(read_file(dir.file("MEMO.TXT")), kMemoClean);
    EXPECT_EQ(read_file(dir.file(journals[0])), "someone else's file");
    EXPECT_TRUE(names_in(dir.file("work")).empty());
    EXPECT_FALSE(std::filesystem::exists(dir.file("state/zivra")));
  }
  {
    // The file's directory is on a full disk: the journal goes to the
    // user's place, made owner only; not to the work directory.
    ScratchDir dir;
    SmallDisk disk(dir.file("disk"), "64k");
    REQUIRE_MOUNTED(disk);
    std::filesystem::create_directory(dir.file("work"));
    write_file(disk.path + "/MEMO.TXT", kMemo);
    fill_disk(disk.path);
    RunResult run =
        zivra(dir, {"-n3", "-wwork", "disk/MEMO.TXT"}, "", {"XDG_STATE_HOME=" + dir.file("state")});
    EXPECT_EQ(run.exit_code, 0) << run.stderr_bytes;
    EXPECT_EQ(read_file(disk.path + "/MEMO.TXT"), kMemoClean);
    EXPECT_EQ(names_in(disk.path), (std::vector<std::string>{"FILLER", "MEMO.TXT"}));
    EXPECT_TRUE(names_in(dir.file("work")).empty());
    EXPECT_TRUE(names_in(dir.file("state/zivra")).empty());
    struct stat st;
    ASSERT_EQ(stat(dir.file("state/zivra").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  {
    // Full there and in the user's place: refused, untouched, nothing left,
    // and the error names the journal, not a temporary file.
    ScratchDir dir;
    SmallDisk disk(dir.file("disk"), "64k");
    REQUIRE_MOUNTED(disk);
    SmallDisk state(dir.file("state"), "64k");
    REQUIRE_MOUNTED(state);
    std::filesystem::create_directory(state.path + "/zivra");
    chmod((state.path + "/zivra").c_str(), 0700);
    write_file(disk.path + "/MEMO.TXT", kMemo);
    fill_disk(disk.path);
    fill_disk(state.path);
    RunResult run = zivra(dir, {"-wdisk", "disk/MEMO.TXT"}, "", {"XDG_STATE_HOME=" + state.path});
    EXPECT_EQ(run.exit_code, 0) << run.stderr_bytes;
    EXPECT_TRUE(contains(run.stderr_bytes, "disk full? [journal]")) << run.stderr_bytes;
    EXPECT_EQ(read_file(disk.path + "/MEMO.TXT"), kMemo);
    EXPECT_EQ(names_in(disk.path), (std::vector<std::string>{"FILLER", "MEMO.TXT"}));
    EXPECT_TRUE(names_in(state.path + "/zivra").empty());
  }
}

namespace {

// A run of zivra under strace whose trace comes to the test line by line as
// strace writes it (line-buffered, each line led by the pid of the traced
// process), so that the test can act when the program has made a given
// system call instead of polling for a sign of it.
struct TracedRun {
  pid_t tracer;  // strace's pid
  FILE* trace;   // the read end of the trace
};

// Starts strace with strace_options running zivra with zivra_args in dir,
// with standard input /dev/null, standard error into dir's file "stderr", and
// the clean environment with env.
TracedRun start_traced_run(const ScratchDir& dir, const std::vector<std::string>& strace_options,
                           const std::vector<std::string>& zivra_args,
                           const std::vector<std::string>& env = {}) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return TracedRun{-1, nullptr};
  std::vector<std::string> argv = {"strace", "-f", "-o", "/dev/fd/3"};
  argv.insert(argv.end(), strace_options.begin(), strace_options.end());
  argv.push_back(ZIVRA_BINARY);
  argv.insert(argv.end(), zivra_args.begin(), zivra_args.end());
  std::vector<std::string> all_env(kCleanEnvironment);
  all_env.push_back(std::string("ASAN_OPTIONS=") + kNoLeakCheck);
  all_env.insert(all_env.end(), env.begin(), env.end());
  ChildStreams streams;
  streams.input = open_for_child("/dev/null", false);
  streams.error = open_for_child(dir.file("stderr"), true);
  streams.extra = p[1];
  pid_t tracer = start_child(dir.path, argv, all_env, streams);
  close(streams.input);
  close(streams.error);
  close(p[1]);
  return TracedRun{tracer, fdopen(p[0], "r")};
}

// Reads the trace until a line holds text (all lines read are appended to
// *seen). The pid that leads that line, or 0 when the trace ended first.
pid_t wait_for_trace(FILE* trace, const std::string& text, std::string* seen) {
  char line[4096];
  while (std::fgets(line, sizeof line, trace)) {
    *seen += line;
    if (std::strstr(line, text.c_str())) return static_cast<pid_t>(std::atoi(line));
  }
  return 0;
}

// The rest of the trace, once strace has ended; closes it.
std::string rest_of_trace(FILE* trace) {
  std::string rest;
  char block[4096];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, trace)) > 0) rest.append(block, n);
  std::fclose(trace);
  return rest;
}

// Waits until the trace file at path holds count lines that hold text, at
// most about 30 seconds.
bool wait_for_trace_lines(const std::string& path, const std::string& text, size_t count) {
  for (int i = 0; i < 3000; ++i) {
    const std::string trace = read_file(path);
    size_t found = 0;
    for (size_t at = trace.find(text); at != std::string::npos; at = trace.find(text, at + 1)) {
      ++found;
    }
    if (found >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

// SIGTERM while a large file is cleaned ends the run as a user abort. In the
// pass that reads the file (its third read) the file is untouched; once the
// rewrite has begun (its first write) the rewrite finishes first, so the
// file holds its whole cleaned text and no journal is left. Every read and
// write of the file is slowed down.
TEST(Pipeline, TerminatedWhileCleaning) {
  if (!strace_works()) GTEST_SKIP() << "strace cannot slow the reads here";
  Text text = many_lines(700000);
  struct Case {
    const char* what;
    const char* call;  // the call of the file at which the signal is sent
    int nth;           // the how-manieth of them
    bool cleaned;      // the file holds its cleaned text afterwards
  } cases[] = {
      {"reading", "pread64(", 3, false},
      {"rewriting", "write(", 1, true},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    std::filesystem::create_directory(dir.file("work"));
    write_file(dir.file("BIG.TXT"), text.raw);
    TracedRun run = start_traced_run(
        dir,
        {"-P", real_path(dir.file("BIG.TXT")), "-e", "trace=read,pread64,write,pwrite64", "-e",
         "inject=read,pread64,write,pwrite64:delay_exit=200000"},
        {"-n3", "-wwork", "BIG.TXT"}, {kSmallMemory});
    ASSERT_GT(run.tracer, 0) << c.what;
    std::string trace;
    pid_t program = 0;
    for (int i = 0; i < c.nth; ++i) program = wait_for_trace(run.trace, c.call, &trace);
    ASSERT_GT(program, 0) << c.what << trace;
    kill(program, SIGTERM);
    int status = 0;
    waitpid(run.tracer, &status, 0);
    rest_of_trace(run.trace);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.what << status;
    EXPECT_TRUE(contains(read_file(dir.file("stderr")), "User abort!")) << c.what;
    std::remove(dir.file("stderr").c_str());
    EXPECT_TRUE(read_file(dir.file("BIG.TXT")) == (c.cleaned ? text.clean : text.raw)) << c.what;
    EXPECT_TRUE(names_in(dir.file("work")).empty()) << c.what;
    EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"BIG.TXT", "work"})) << c.what;
  }
}

// Ctrl-C typed on the terminal while a large file is read (its third read):
// the same.
TEST(Pipeline, CtrlCWhileReading) {
  if (!strace_works()) GTEST_SKIP() << "strace cannot slow the reads here";
  if (!tmux_available()) GTEST_SKIP() << "tmux is not installed";
  ScratchDir dir;
  std::filesystem::create_directory(dir.file("work"));
  Text text = many_lines(700000);
  write_file(dir.file("BIG.TXT"), text.raw);
  std::string command = "strace -f -o '" + dir.file("trace") + "' -P '" +
                        real_path(dir.file("BIG.TXT")) +
                        "' -e trace=read,pread64 -e inject=read,pread64:delay_exit=200000 '" +
                        ZIVRA_BINARY + "' -n3 -wwork BIG.TXT";
  TmuxSession session;
  ASSERT_TRUE(
      tmux_start(session, command, dir.path,
                 {"ZIVRA_MACHINE=mem=192K,ems=off", std::string("ASAN_OPTIONS=") + kNoLeakCheck}));
  ASSERT_TRUE(wait_for_trace_lines(dir.file("trace"), "pread64(", 3));
  tmux_send_keys(session, {"C-c"});
  EXPECT_EQ(tmux_exit_code(session, 30000), 1);
  EXPECT_TRUE(contains(tmux_capture(session), "User abort!"));
  EXPECT_TRUE(read_file(dir.file("BIG.TXT")) == text.raw);
  EXPECT_TRUE(names_in(dir.file("work")).empty());
  std::remove(dir.file("trace").c_str());
}

namespace {

// Clean lines (nothing to strip, at most one empty line in a row, no
// full-width space) of at least size bytes, CR LF and LF mixed; some end in
// bytes that only look like blanks (0x40 after a kanji, a second byte 0x81
// followed by 0x40).
std::string clean_lines(size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i) {
    char line[48];
    std::snprintf(line, sizeof line, "line %06d \x82\xa0\x95\x5c%s", i,
                  i % 11 == 5   ? "\x89\x40"
                  : i % 13 == 7 ? "\x82\x81\x40"
                                : "");
    text += line;
    text += i % 3 == 0 ? "\n" : "\r\n";
    if (i % 17 == 16) text += "\r\n";
  }
  return text;
}

// The count of the result line of a file at message level 0.
std::string count_shown(const std::string& display_name, size_t lines) {
  char count[16];
  std::snprintf(count, sizeof count, "%7zu", lines);
  return "==> " + display_name + " " + count + "  (";
}

}  // namespace

// A file whose first chunks cleaning leaves as they are: those chunks are not
// kept in memory but taken from the input when the file is written; in place
// the file is cut after them. Unchanged chunks after a changed one are stored
// as they were read. Every row in place and to another file, with plenty of
// memory and with so little that the rest spills to the work file.
TEST(Pipeline, UnchangedPrefixComesFromTheInput) {
  const std::string clean = clean_lines(300000);
  // The first chunk (65,526 bytes) ends with an empty line, the second one
  // begins with another.
  std::string head = clean_lines(65000);
  head.resize(head.rfind('\n', 65000) + 1);
  head += std::string(65524 - head.size() - 2, 'x') + "\r\n" + "\r\n";
  ASSERT_EQ(head.size(), 65526u);
  const Text rest = many_lines(200000);
  struct Case {
    const char* what;
    std::string raw;
    std::string expected;
    const char* limit;  // option l
  } cases[] = {
      {"a change only in the last chunk", clean + "dirty \t\r\nend", clean + "dirty\r\nend", "-l1"},
      {"only the last line without LF", clean + "end \x81\x40", clean + "end", "-l1"},
      {"a change only in the first chunk", "dirty  \r\n" + clean, "dirty\r\n" + clean, "-l1"},
      {"clean throughout", clean, clean, "-l1"},
      {"an empty run across the end of the prefix", head + "\r\n" + clean, head + clean, "-l1"},
      {"the same run within the limit", head + "\r\n" + clean, head + "\r\n" + clean, "-l2"},
      {"changes all over after the prefix", clean + rest.raw, clean + rest.clean, "-l1"},
  };
  for (const Case& c : cases) {
    for (const char* machine : {"", kSmallMemory}) {
      for (bool elsewhere : {false, true}) {
        const std::string what = std::string(c.what) + (elsewhere ? ", to another file" : "") +
                                 (*machine ? ", small memory" : "");
        ScratchDir dir;
        std::filesystem::create_directory(dir.file("work"));
        write_file(dir.file("BIG.TXT"), c.raw);
        set_mtime(dir.file("BIG.TXT"), 1000000000, 77);
        std::vector<std::string> args = {"-n3", "-wwork", c.limit};
        if (elsewhere) args.push_back("-oOUT.TXT");
        args.push_back("BIG.TXT");
        std::vector<std::string> env;
        if (*machine) env.push_back(machine);
        RunResult run = zivra(dir, args, "", env);
        EXPECT_EQ(run.exit_code, 0) << what << run.stderr_bytes;
        const bool unchanged = c.expected == c.raw;
        const std::string output = elsewhere ? "OUT.TXT" : "BIG.TXT";
        EXPECT_EQ(file_exists(dir.file("OUT.TXT")), elsewhere && !unchanged) << what;
        if (file_exists(dir.file(output))) {
          EXPECT_TRUE(read_file(dir.file(output)) == c.expected) << what;
        }
        if (elsewhere || unchanged) {
          EXPECT_TRUE(read_file(dir.file("BIG.TXT")) == c.raw) << what;
          EXPECT_EQ(stat_of(dir.file("BIG.TXT")).st_mtim.tv_nsec, 77) << what;
        }
        EXPECT_TRUE(names_in(dir.file("work")).empty()) << what;
      }
    }
  }
}

// The line count of the result line is the same whether the unchanged chunks
// are counted a chunk at a time or line by line (with the bar of option c).
TEST(Pipeline, LineCountOverTheUnchangedPrefix) {
  const std::string clean = clean_lines(300000);
  const size_t lines = static_cast<size_t>(std::count(clean.begin(), clean.end(), '\n'));
  struct Case {
    const char* what;
    std::string raw;
    size_t count;
  } cases[] = {
      {"clean throughout", clean, lines + 1},
      {"a change in the last chunk", clean + "x \r\nend", lines + 2},
  };
  for (const Case& c : cases) {
    for (const char* bar : {"-c0", "-c1"}) {
      ScratchDir dir;
      write_file(dir.file("BIG.TXT"), c.raw);
      RunResult run = zivra(dir, {"-n0", bar, "BIG.TXT"});
      EXPECT_EQ(run.exit_code, 0) << c.what << " " << bar;
      EXPECT_TRUE(contains(run.stderr_bytes, count_shown("BIG     .TXT", c.count)))
          << c.what << " " << bar << ": " << run.stderr_bytes;
    }
  }
}

// A write that fails after a file with an unchanged prefix was touched: the
// journal records the rewrite after the prefix, and the next run finishes
// it behind the prefix the file still holds.
TEST(Pipeline, JournalAfterTheUnchangedPrefix) {
  const std::string clean = clean_lines(300000);
  const Text rest = many_lines(100000);
  for (WriteFault way : write_faults()) {
    for (const char* machine : {"", kSmallMemory, "ZIVRA_MACHINE=sync=on"}) {
      const std::string what = machine + std::string(fault_name(way));
      ScratchDir dir;
      std::filesystem::create_directory(dir.file("work"));
      write_file(dir.file("BIG.TXT"), clean + rest.raw);
      std::vector<std::string> env;
      if (*machine) env.push_back(machine);
      RunResult run = run_with_failing_writes(way, dir, {dir.file("BIG.TXT")},
                                              {"-n3", "-wwork", "BIG.TXT"}, env);
      EXPECT_EQ(run.exit_code, 1) << what;
      EXPECT_TRUE(contains(run.stderr_bytes, "ERROR(7)")) << what;
      ASSERT_EQ(journals_in(dir.path).size(), 1u) << what << run.stderr_bytes;
      // The journal holds no copy of the text: the prefix, nor the rest;
      // at most two records' bytes of the file besides its header (a record
      // covers one chunk, or 32 where sync=on flushes at every record; no
      // more than the text after the prefix, which misses at most a chunk of
      // the clean lines).
      const uintmax_t chunks = contains(machine, "sync=on") ? 32u : 1u;
      const uintmax_t room = std::min<uintmax_t>(chunks * 65526u, rest.raw.size() + 65526u);
      EXPECT_LE(std::filesystem::file_size(dir.file(journals_in(dir.path)[0])),
                256u + 2u * (room + 64u))
          << what;
      RunResult next = zivra(dir, {"-n3", "-wwork", "BIG.TXT"}, "", env);
      EXPECT_EQ(next.exit_code, 0) << what << next.stderr_bytes;
      EXPECT_TRUE(read_file(dir.file("BIG.TXT")) == clean + rest.clean) << what;
      EXPECT_TRUE(journals_in(dir.path).empty()) << what;
      EXPECT_TRUE(names_in(dir.file("work")).empty()) << what;
    }
  }
}

// SIGTERM while the unchanged chunks at the start of a file are looked at in
// a view of the file: the run ends as a user abort there, before the rest of
// the file is looked at, and the file, whose last line has blanks to strip,
// is not written.
TEST(Pipeline, TerminatedWhileLookingAtUnchangedChunks) {
  if (!strace_works()) GTEST_SKIP() << "strace cannot slow the views here";
  ScratchDir dir;
  const std::string text = clean_lines(40000000) + "end  ";  // 3 views of 16 MB
  write_file(dir.file("BIG.TXT"), text);
  set_mtime(dir.file("BIG.TXT"), 1000000000, 99);
  // Every view of the file is slowed down, and written down as it is made.
  TracedRun run = start_traced_run(dir,
                                   {"-P", real_path(dir.file("BIG.TXT")), "-e", "trace=mmap", "-e",
                                    "inject=mmap:delay_exit=100000"},
                                   {"-n3", "BIG.TXT"});
  ASSERT_GT(run.tracer, 0);
  // The program has its first view when strace reports that mapping.
  const std::string view = "PROT_READ, MAP_SHARED, ";
  std::string trace;
  pid_t program = wait_for_trace(run.trace, view, &trace);
  ASSERT_GT(program, 0) << trace;
  kill(program, SIGTERM);
  int status = 0;
  waitpid(run.tracer, &status, 0);
  trace += rest_of_trace(run.trace);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_TRUE(contains(read_file(dir.file("stderr")), "User abort!"));
  size_t views = 0;
  for (size_t at = trace.find(view); at != std::string::npos; at = trace.find(view, at + 1)) {
    ++views;
  }
  EXPECT_LT(views, 3u) << trace;
  std::remove(dir.file("stderr").c_str());
  EXPECT_TRUE(read_file(dir.file("BIG.TXT")) == text);
  EXPECT_EQ(stat_of(dir.file("BIG.TXT")).st_mtim.tv_nsec, 99);
}

namespace {

// A run in a child of the test, with views of files or without them (the
// host refusing every view, so that every chunk is read), and the file cut
// shorter when the first view is asked for.
struct ViewRun {
  std::string dir;
  std::vector<std::string> args;
  bool views;       // false: every view refused
  std::string cut;  // not empty: this file is cut to cut_to bytes at the first view
  off_t cut_to;
};

void cut_at_first_view(FilesOperation operation, uint32_t call, void* context) {
  const ViewRun* run = static_cast<const ViewRun*>(context);
  if (operation == FILES_VIEW && call == 1 && !run->cut.empty()) {
    if (truncate(run->cut.c_str(), run->cut_to) != 0) _exit(124);
  }
}

// Writes the chunk reads it made to standard output after the run.
void run_with_views(void* context) {
  ViewRun* run = static_cast<ViewRun*>(context);
  if (!enter_run_environment(run->dir, {})) _exit(125);
  files_watch_for_test(cut_at_first_view, run);
  if (!run->views) files_fault_for_test() = FilesFault{FILES_VIEW, 0, ENOMEM, 0};
  const int code = run_zivra_here(run->args);
  std::printf("%u", files_calls_for_test(FILES_READ_AT));
  std::fflush(stdout);
  _exit(code);
}

}  // namespace

// A long file's chunks are looked at in views while they are unchanged, and
// read from the first that changes: every result, line and byte written is
// the same as when every chunk is read, also where the change falls after a
// view's end, on a 0x00 byte, and when another process cuts the file shorter
// while it is looked at. Without a change nearly nothing is read.
TEST(Pipeline, ViewsAndReadsAgree) {
  const std::string clean = clean_lines(300000);
  const std::string past_a_view = clean_lines(17u << 20);
  struct Case {
    const char* what;
    std::string raw;
    off_t cut_to;  // 0: not cut
  } cases[] = {
      {"clean throughout", clean, 0},
      {"a change in the last chunk", clean + "dirty \t\r\nend ", 0},
      {"a change after the first view", past_a_view + "dirty \r\n" + clean, 0},
      {"a 0x00 byte after clean chunks", clean + std::string(1, '\0') + clean, 0},
      {"cut shorter while clean", clean, 100000},
      {"cut shorter before its change", clean + "dirty \r\n", 100000},
      {"cut to nothing", clean + "dirty \r\n", -1},
  };
  for (const Case& c : cases) {
    for (const char* output : {"", "-oOUT.TXT"}) {
      RunResult results[2];
      std::string files[2];
      for (bool views : {false, true}) {
        ScratchDir dir;
        write_file(dir.file("BIG.TXT"), c.raw);
        set_mtime(dir.file("BIG.TXT"), 1000000000, 77);
        ViewRun run{dir.path, {"-n3", "BIG.TXT"}, views, "", 0};
        if (*output) run.args.insert(run.args.begin(), output);
        if (c.cut_to != 0) {
          run.cut = dir.file("BIG.TXT");
          run.cut_to = c.cut_to < 0 ? 0 : c.cut_to;
        }
        results[views] = run_in_child(run_with_views, &run);
        files[views] = read_file(dir.file("BIG.TXT")) + "|" +
                       (file_exists(dir.file("OUT.TXT")) ? read_file(dir.file("OUT.TXT")) : "-");
        EXPECT_TRUE(journals_in(dir.path).empty()) << c.what;
      }
      const std::string what = std::string(c.what) + " " + output;
      EXPECT_EQ(results[1].exit_code, results[0].exit_code) << what;
      EXPECT_EQ(results[1].stderr_bytes, results[0].stderr_bytes) << what;
      EXPECT_TRUE(files[1] == files[0]) << what;
      if (c.raw == clean && c.cut_to == 0) {
        // With views, the probe's read alone: the reading stops at the
        // file's size, without a read that finds its end.
        EXPECT_EQ(results[1].stdout_bytes, "1") << what;
        EXPECT_EQ(results[0].stdout_bytes, "6") << what;
      }
    }
  }
}

// A full disk under another output while the unchanged prefix is copied to
// it: the incomplete output is deleted and the input untouched (error 12).
TEST(Pipeline, FullOutputDiskDuringThePrefix) {
  ScratchDir dir;
  SmallDisk disk(dir.file("disk"), "64k");
  REQUIRE_MOUNTED(disk);
  const std::string text = clean_lines(300000) + "dirty  \r\n";
  write_file(dir.file("BIG.TXT"), text);
  RunResult run = zivra(dir, {"-n0", "-odisk/OUT.TXT", "BIG.TXT"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(contains(run.stderr_bytes, error_line("BIG     .TXT", "disk full? [out]")))
      << run.stderr_bytes;
  EXPECT_TRUE(names_in(disk.path).empty());
  EXPECT_TRUE(read_file(dir.file("BIG.TXT")) == text);
}
