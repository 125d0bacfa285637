// Helpers shared by the tests (see test_support.h).
#include "tests/test_support.h"

#include <iconv.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

ScratchDir::ScratchDir() {
  std::string base = std::filesystem::temp_directory_path().string() + "/zivra-test-XXXXXX";
  std::vector<char> name(base.begin(), base.end());
  name.push_back(0);
  if (!mkdtemp(name.data())) throw std::runtime_error("mkdtemp failed");
  path = name.data();
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Read-only files and directories made by a test must not stop the clean-up.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  for (auto& entry : std::filesystem::recursive_directory_iterator(path, ignored)) {
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add | std::filesystem::perm_options::nofollow,
                                 ignored);
  }
  std::filesystem::remove_all(path, ignored);
}

std::string ScratchDir::file(const std::string& name) const { return path + "/" + name; }

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

bool file_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

namespace {

// Waits for the child pid and gathers its exit code and what it wrote to the
// files of io.
RunResult wait_for_child(pid_t pid, const ScratchDir& io) {
  int status = 0;
  waitpid(pid, &status, 0);
  RunResult result;
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.stderr_bytes = read_file(io.file("stderr"));
  result.stdout_bytes = read_file(io.file("stdout"));
  return result;
}

// In a forked child: standard input from io's file "stdin", output and
// error to its files "stdout" and "stderr"; the child ends when one fails.
void redirect_standard_streams(const ScratchDir& io) {
    FILE* in = freopen(io.file("stdin").c_str(), "rb", stdin);
    FILE* out = freopen(io.file("stdout").c_str(), "wb", stdout);
    FILE* err = freopen(io.file("stderr").c_str(), "wb", stderr);
    if (!in || !out || !err) _exit(126);
}

}  // namespace

RunResult run_command(const std::string& dir, const std::vector<std::string>& argv,
                      const std::vector<std::string>& env, const std::string& stdin_bytes) {
  ScratchDir io;
  write_file(io.file("stdin"), stdin_bytes);
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    for (const std::string& item : env) {
      size_t eq = item.find('=');
      if (eq == std::string::npos) {
        unsetenv(item.c_str());
      } else {
        setenv(item.substr(0, eq).c_str(), item.substr(eq + 1).c_str(), 1);
      }
    }
    redirect_standard_streams(io);
    std::vector<std::string> copies(argv);
    std::vector<char*> args;
    for (std::string& a : copies) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return wait_for_child(pid, io);
}

RunResult run_zivra_program(const std::string& dir, const std::vector<std::string>& args,
                            const std::vector<std::string>& env, const std::string& stdin_bytes) {
  std::vector<std::string> argv{ZIVRA_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(dir, argv, env, stdin_bytes);
}

std::string to_cp932(const std::string& utf8) {
  iconv_t cd = iconv_open("CP932", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no CP932 converter");
  std::string in = utf8;
  std::string out(utf8.size() * 2 + 16, '\0');
  char* in_p = in.data();
  size_t in_left = in.size();
  char* out_p = out.data();
  size_t out_left = out.size();
  iconv(cd, &in_p, &in_left, &out_p, &out_left);
  iconv_close(cd);
  out.resize(out.size() - out_left);
  return out;
}

int open_descriptor_count() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

RunResult run_in_child(void (*body)(void* context), void* context, const std::string& stdin_bytes) {
  ScratchDir io;
  write_file(io.file("stdin"), stdin_bytes);
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    redirect_standard_streams(io);
    body(context);
    std::fflush(nullptr);
    _exit(0);
  }
  return wait_for_child(pid, io);
}
