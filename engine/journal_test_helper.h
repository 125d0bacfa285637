// Fixtures of the journal's tests: dirty texts and their cleaned forms,
// runs of the program with a fault of the file service or a signal at a
// chosen write, and the journals a directory holds.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "console/messages.h"
#include "gtest/gtest.h"
#include "platform/files_test_helper.h"
#include "tests/clean_reference.h"
#include "tests/test_support.h"

namespace journal_fixtures {

inline const char* kSpill = "ZIVRA_MACHINE=mem=64K,ems=off";
// Rewrites flushed to the disk as they go, in memory and spilling.
inline const char* kSync = "ZIVRA_MACHINE=sync=on";
inline const char* kSyncSpill = "ZIVRA_MACHINE=mem=64K,ems=off,sync=on";

inline std::vector<std::string> journals_in(const std::string& dir) {
  std::vector<std::string> found;
  for (const std::string& name : names_in(dir)) {
    if (name.rfind("~ZJ", 0) == 0 && name.size() == 23) found.push_back(name);
  }
  return found;
}

// A text of several chunks with blanks to strip on most lines, and its
// cleaned form.
struct Text {
  std::string raw;
  std::string clean;
};

inline Text dirty_text(size_t size) {
  Text text;
  for (int i = 0; text.raw.size() < size; ++i) {
    char line[48];
    std::snprintf(line, sizeof line, "line %06d \x82\xa0\x95\x5c", i);
    text.raw += std::string(line) + (i % 3 ? "  \r\n" : "\t\x81\x40\r\n");
    text.clean += std::string(line) + "\r\n";
  }
  return text;
}

// One run of the program inside a child of the test, with a fault of the
// file service; the child prints the calls made of every operation on its
// standard output when the run returns.
struct FaultRun {
  std::string dir;
  std::vector<std::string> args;
  std::vector<std::string> env;
  FilesFault fault;
};

inline void run_with_fault(void* context) {
  FaultRun* run = static_cast<FaultRun*>(context);
  if (!enter_run_environment(run->dir, run->env)) _exit(125);
  files_fault_for_test() = run->fault;
  int code = run_zivra_here(run->args);
  for (int op = 0; op < FILES_OPERATION_COUNT; ++op) {
    std::printf("%u\n", files_calls_for_test(static_cast<FilesOperation>(op)));
  }
  std::fflush(stdout);
  std::exit(code);
}

inline RunResult zivra(const std::string& dir, const std::vector<std::string>& args,
                       const std::vector<std::string>& env = {}, const std::string& keys = "") {
  std::vector<std::string> all(kCleanEnvironment);
  all.insert(all.end(), env.begin(), env.end());
  return run_zivra_program(dir, args, all, keys);
}

inline bool names_a_refusal(const std::string& console) {
  for (int16_t code = 0; code <= static_cast<int16_t>(FILE_ERROR_LAST); ++code) {
    if (contains(console, pick_string(file_error_texts, static_cast<uint16_t>(code)))) return true;
  }
  return false;
}

// True when strace can trace and inject signals here (it needs ptrace).
inline bool strace_kills() {
  static int works = -1;
  if (works < 0) {
    works = std::system(
                "strace -o /dev/null -e inject=getpid:signal=SIGKILL:when=1000 true "
                ">/dev/null 2>&1") == 0
                ? 1
                : 0;
  }
  return works == 1;
}

// A text of several chunks in which few lines change: the cleaned text of
// most chunks reaches past the start of their own lines, so that the rewrite
// saves bytes of the file in the journal before nearly every chunk. Its
// empty lines come in runs of three.
inline std::string sparse_text(size_t size) {
  std::string raw;
  for (int i = 0; raw.size() < size; ++i) {
    char line[48];
    std::snprintf(line, sizeof line, "line %06d \x82\xa0\x95\x5c\x81\x40text", i);
    raw += line;
    raw += i % 700 == 5 ? " \t\r\n" : "\r\n";
    if (i % 900 == 7) raw += "\r\n\r\n\r\n";
  }
  return raw;
}

// A run of zivra with args in dir under strace, signal sent to it at its
// when-th write.
// The command that runs zivra with args under strace, with what inject
// says (signal=SIGKILL, delay_enter=...) done at its when-th write.
inline std::vector<std::string> write_injected_command(const std::string& inject, int when,
                                                       const std::vector<std::string>& args) {
  std::vector<std::string> command = {
      "strace",    "-f",          "-o", "/dev/null",
      "-e",        "trace=write", "-e", "inject=write:" + inject + ":when=" + std::to_string(when),
      ZIVRA_BINARY};
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

// The environment of such a command: the clean one, leaks not reported,
// and extra_env.
inline std::vector<std::string> traced_environment(const std::vector<std::string>& extra_env = {}) {
  std::vector<std::string> env(kCleanEnvironment);
  env.push_back("ASAN_OPTIONS=detect_leaks=0");
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  return env;
}

inline RunResult signalled_run(const std::string& dir, const char* signal, int when,
                               const std::vector<std::string>& args,
                               const std::vector<std::string>& extra_env = {}) {
  return run_command(dir, write_injected_command(std::string("signal=") + signal, when, args),
                     traced_environment(extra_env));
}

}  // namespace journal_fixtures

namespace journal_fixtures {

// The writes of a run with args over a file of text (BIG.TXT in a scratch
// directory with a work directory) at which a kill leaves the file torn:
// neither its text nor its cleaned text, with one journal.
inline std::vector<int> torn_writes(const std::string& raw, const std::string& clean,
                                    const std::vector<std::string>& args,
                                    const std::vector<std::string>& env = {}) {
  std::vector<int> torn;
  for (int when = 1; when < 60; ++when) {
    ScratchDir dir;
    std::filesystem::create_directory(dir.file("work"));
    write_file(dir.file("BIG.TXT"), raw);
    signalled_run(dir.path, "SIGKILL", when, args, env);
    const std::string now = read_file(dir.file("BIG.TXT"));
    if (now != raw && now != clean && journals_in(dir.path).size() == 1) torn.push_back(when);
  }
  return torn;
}

}  // namespace journal_fixtures
