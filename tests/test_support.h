// Helpers shared by the tests: a scratch directory per test, whole-file
// reads and writes, a small disk, and a run of the zivra program (or any
// program, or a procedure of the test in a child) with its standard error
// captured byte for byte.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"

// A fresh directory under the system's temporary directory, removed with its
// contents when the object goes.
struct ScratchDir {
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string path;                                 // absolute host path, no trailing '/'
  std::string file(const std::string& name) const;  // path + "/" + name
};

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
// The names in directory dir, sorted.
std::vector<std::string> names_in(const std::string& dir);
// True when needle occurs in haystack.
bool contains(const std::string& haystack, const std::string& needle);
// Sets each NAME=VALUE item of env in this process's environment, and
// removes each lone NAME.
void apply_environment(const std::vector<std::string>& env);

// A tmpfs of size bytes ("64k", "1m") mounted on a new directory path (mode
// 0777) while the object lives, then detached. mounted is false when this
// process may not mount (not root, or no mount allowed here), with reason
// saying so: a test then skips.
// Fills the disk that holds dir with a file FILLER there, to its last byte.
void fill_disk(const std::string& dir);

// Skips the test when the small disk could not be mounted (not root, no
// tmpfs), saying why.
#define REQUIRE_MOUNTED(disk) \
  if (!(disk).mounted) GTEST_SKIP() << (disk).reason << "; fault test skipped"

struct SmallDisk {
  SmallDisk(const std::string& path, const std::string& size);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  std::string path;    // the mount point
  bool mounted;        // the tmpfs is mounted there
  std::string reason;  // why it is not, for the skip message
};

// Descriptors of this process that a started child takes as its standard
// input, output and error (-1: the child keeps this process's own), and one
// more it gets as its descriptor 3 (-1: none). The child has no other
// descriptor open.
struct ChildStreams {
  int input = -1;
  int output = -1;
  int error = -1;
  int extra = -1;
};

// Forks a child that goes to directory dir, applies env ("NAME=value" sets,
// "NAME" alone unsets), takes streams and runs argv (argv[0] found on PATH,
// or a path); it ends with 126 when it cannot go to dir or take its streams,
// 127 when argv[0] cannot be run. The child's pid; the caller waits for it.
pid_t start_child(const std::string& dir, const std::vector<std::string>& argv,
                  const std::vector<std::string>& env, const ChildStreams& streams);
// Opens path for a child's stream: for reading, or for writing (created or
// emptied). The descriptor (close-on-exec), or -1.
int open_for_child(const std::string& path, bool for_writing);

struct RunResult {
  int exit_code;             // the program's exit code (128 + signal when killed)
  std::string stderr_bytes;  // what it wrote to standard error, exactly
  std::string stdout_bytes;  // what it wrote to standard output
};

// Runs the zivra program built with the tests in directory dir, with the
// arguments args, the environment changes env ("NAME=value" sets,
// "NAME" alone unsets) and standard input from the bytes stdin_bytes (end of
// file after them). Standard error and output go to files. Every program the
// tests start (here, or inheriting the tests' environment) has the machine
// setting console=exact put before its own ZIVRA_MACHINE items.
RunResult run_zivra_program(const std::string& dir, const std::vector<std::string>& args,
                            const std::vector<std::string>& env = {},
                            const std::string& stdin_bytes = "");
// The same for any program: argv[0] is found on PATH (or is a path).
RunResult run_command(const std::string& dir, const std::vector<std::string>& argv,
                      const std::vector<std::string>& env = {},
                      const std::string& stdin_bytes = "");

// The code page 932 (Shift-JIS) bytes of a UTF-8 text, made with the host's
// converter, independently of the program's own tables.
std::string to_cp932(const std::string& utf8);
// text converted from the character set from to the character set to by the
// host's iconv; *whole (when given) true when all of it converted. Empty
// when there is no such converter.
std::string convert_text(const std::string& text, const char* from, const char* to,
                         bool* whole = nullptr);

// Descriptors this process has open (to show that nothing was left open).
int open_descriptor_count();

// Runs body in a forked child of the test program, with standard input from
// stdin_bytes and standard error and output captured as for the program;
// the exit code is that of the process (0 when body returns). For code that
// ends the process (fatal_exit, show_usage) or needs fresh run-wide state.
// The console there is set to console=exact, as for the program.
RunResult run_in_child(void (*body)(void* context), void* context,
                       const std::string& stdin_bytes = "");

// Makes the services of this process what a fresh run of the program finds:
// the machine setting read from ZIVRA_MACHINE (console=exact put first, as
// for a program the tests start), the far heap and the EMS
// manager anew, the console, screen, keyboard and system services as at the
// start, no fault or watch on the file service. For a run of the program
// inside a child of the test. False when the machine setting is refused.
bool fresh_run_state();
// The variables a test's run of the program starts without: the work
// directory's, the program's own and the machine setting.
extern const std::vector<std::string> kCleanEnvironment;

// In a child of the test: the working directory dir and the clean
// environment with changes (NAME=VALUE sets, NAME alone unsets); then
// fresh_run_state. False when a step fails.
bool enter_run_environment(const std::string& dir, const std::vector<std::string>& changes);
// Runs the program in this process with args after its name; its exit code.
int run_zivra_here(const std::vector<std::string>& args);

// The fixture of a test that changes, in this process, the services (the
// console's capture and state, the keys, the screen, the system services,
// the machine setting, the file service's faults, watch and clock), the
// environment, the working directory or the run-wide records (settings,
// state, the file in hand, progress, exit code). Each is taken as it was
// before the test and put back after it, also when an assertion ended the
// test early, so that the next test in this process finds them unchanged.
// (The vector levels of the cleaning and the check keep fixtures of their
// own.)
class RestoresProcessState : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};
