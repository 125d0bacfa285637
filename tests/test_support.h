// Helpers shared by the tests: a scratch directory per test, whole-file
// reads and writes, and a run of the zivra program with its standard error
// captured byte for byte.
#pragma once
#include <string>
#include <vector>

// A fresh directory under the system's temporary directory, removed with its
// contents when the object goes.
struct ScratchDir {
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string path;                                   // absolute host path, no trailing '/'
  std::string file(const std::string& name) const;    // path + "/" + name
};

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

struct RunResult {
  int exit_code;        // the program's exit code (128 + signal when killed)
  std::string stderr_bytes;  // what it wrote to standard error, exactly
  std::string stdout_bytes;  // what it wrote to standard output
};

// Runs the zivra program built with the tests in directory dir, with the
// arguments args, the environment changes env ("NAME=value" sets,
// "NAME" alone unsets) and standard input from the bytes stdin_bytes (end of
// file after them). Standard error and output go to files.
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

// Descriptors this process has open (to show that nothing was left open).
int open_descriptor_count();

// Runs body in a forked child of the test program, with standard input from
// stdin_bytes and standard error and output captured as for the program;
// the exit code is that of the process (0 when body returns). For code that
// ends the process (fatal_exit, show_usage) or needs fresh run-wide state.
RunResult run_in_child(void (*body)(void* context), void* context,
                       const std::string& stdin_bytes = "");
