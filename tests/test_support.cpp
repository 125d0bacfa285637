// Helpers shared by the tests (see test_support.h).
#include "tests/test_support.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "console/pc98_console.h"
#include "driver/run.h"
#include "engine/pipeline.h"
#include "engine/progress.h"
#include "platform/console_test_helper.h"
#include "platform/ems_test_helper.h"
#include "platform/files_test_helper.h"
#include "platform/machine.h"
#include "platform/machine_test_helper.h"
#include "platform/memory_test_helper.h"
#include "platform/screen_test_helper.h"
#include "records/current_file.h"
#include "records/run_settings.h"
#include "records/run_values.h"

// Gives the tests scratch space, files to read and write, text conversion, and several ways to run
// code apart from the test itself. Work in other programs goes through start_child, which forks,
// sets up directory, environment and descriptors, then executes; run_command wraps it with files
// for the streams and collects the result. run_in_child forks without executing, so the child
// keeps a copy of the test's memory. Two objects built at program start change the environment
// that all these runs inherit. RestoresProcessState saves process-wide state before a test and
// puts it back afterwards.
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
  // The iterator enters a directory only when it advances, after the body has run for it, so a
  // directory made unreadable gets its permissions back just before its contents are listed.
  for (auto& entry : std::filesystem::recursive_directory_iterator(path, ignored)) {
    // With nofollow, a symbolic link in the tree does not pass the change on to its target, which
    // may lie outside the scratch directory.
    std::filesystem::permissions(
        entry.path(), std::filesystem::perms::owner_all,
        std::filesystem::perm_options::add | std::filesystem::perm_options::nofollow, ignored);
  }
  std::filesystem::remove_all(path, ignored);
}

std::string ScratchDir::file(const std::string& name) const {
  return path + "/" + name;
}

void fill_disk(const std::string& dir) {
  int fd = open((dir + "/FILLER").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("cannot fill " + dir);
  // Whole blocks fill the disk quickly until a write fails; the single-byte loop then takes up any
  // space smaller than a block.
  std::string block(4096, 'x');
  while (write(fd, block.data(), block.size()) > 0) {
  }
  while (write(fd, block.data(), 1) > 0) {
  }
  close(fd);
}

SmallDisk::SmallDisk(const std::string& where, const std::string& size)
    : path(where), mounted(false) {
  // A directory that already exists is fine here; if the path is unusable, the mount fails and its
  // reason is recorded.
  std::error_code ignored;
  std::filesystem::create_directory(path, ignored);
  const std::string options = "size=" + size + ",mode=0777";
  mounted = mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
  if (!mounted) {
    reason = "cannot mount a tmpfs of " + size +
             " here (needs root and the right to mount): " + std::strerror(errno);
  }
}

SmallDisk::~SmallDisk() {
  // MNT_DETACH takes the mount out of the tree even while a file on it is still open. The
  // directory it was mounted on stays.
  if (mounted) umount2(path.c_str(), MNT_DETACH);
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened gives an empty string, the same as an empty file; use file_exists
// where the difference matters.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

bool file_exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no defined order, so sorting lets a test compare the result with a
  // fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

void apply_environment(const std::vector<std::string>& env) {
  for (const std::string& item : env) {
    // Only the first '=' separates, so "A=b=c" sets A to "b=c", and "A=" sets A to an empty value
    // instead of removing it.
    size_t eq = item.find('=');
    if (eq == std::string::npos) {
      unsetenv(item.c_str());
    } else {
      setenv(item.substr(0, eq).c_str(), item.substr(eq + 1).c_str(), 1);
    }
  }
}

namespace {

// The tests compare the console's bytes exactly as the program formats them:
// every program they start gets the machine setting console=exact before
// its own items (a test's console=host comes later and wins).
void console_exact_for_children() {
  // Existing items are kept behind the new one: "console=host" becomes
  // "console=exact,console=host". Each call prepends again, so calls in a parent and its child
  // repeat the item.
  const char* value = std::getenv("ZIVRA_MACHINE");
  std::string items = std::string("console=exact,") + (value ? value : "");
  setenv("ZIVRA_MACHINE", items.c_str(), 1);
}
// The initializer runs for its side effect while the program's static objects are built; the comma
// operator merely supplies a value to store.
const bool console_exact_set = (console_exact_for_children(), true);

// The user's own state place of every run the tests make (where journals go
// that cannot lie beside their files, and the entries that lead to them) is
// a scratch directory of the test process, never the user's own, removed
// when the process that made it ends (not its forked children).
struct StatePlace {
  // The member dir is destroyed after the destructor's body, so changing its path there is what
  // keeps a forked child that exits normally from deleting the directory its parent still uses.
  ScratchDir dir;
  pid_t owner;
  StatePlace() : owner(getpid()) { setenv("XDG_STATE_HOME", dir.path.c_str(), 1); }
  ~StatePlace() {
    if (getpid() != owner) dir.path = "/nonexistent-zivra-test-state";
  }
};
const StatePlace state_place;

// Waits for the child pid and gathers its exit code and what it wrote to the
// files of io.
RunResult wait_for_child(pid_t pid, const ScratchDir& io) {
  int status = 0;
  waitpid(pid, &status, 0);
  RunResult result;
  // An exit with 3 gives 3; a child killed by signal 9 gives 128 + 9 = 137. The output files are
  // read only after the wait, when the child has finished writing.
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

pid_t start_child(const std::string& dir, const std::vector<std::string>& argv,
                  const std::vector<std::string>& env, const ChildStreams& streams) {
  std::vector<std::string> copies(argv);
  std::vector<char*> args;
  for (std::string& a : copies) args.push_back(a.data());
  args.push_back(nullptr);
  // Buffered output would otherwise be copied into the child by fork and could be written twice.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid != 0) return pid;
  if (chdir(dir.c_str()) != 0) _exit(126);
  apply_environment(env);
  // Must follow apply_environment, since env may have replaced or removed ZIVRA_MACHINE, and the
  // exact setting has to come before the test's own items.
  console_exact_for_children();
  // The extra descriptor is moved out of the way of the standard ones first.
  int extra = streams.extra >= 0 ? fcntl(streams.extra, F_DUPFD, 10) : -1;
  const int wanted[3] = {streams.input, streams.output, streams.error};
  // A -1 leaves the inherited stream in place. A duplicate made by dup2 lacks the close-on-exec
  // flag, so descriptors from open_for_child survive the exec under their new numbers.
  for (int target = 0; target < 3; ++target) {
    if (wanted[target] >= 0 && dup2(wanted[target], target) != target) _exit(126);
  }
  if (extra >= 0 && dup2(extra, 3) != 3) _exit(126);
  // Closes everything from 4 up when descriptor 3 is in use, otherwise from 3 up. This includes
  // the high-numbered copy of extra and whatever the test process had open.
  close_range(extra >= 0 ? 4 : 3, ~0U, 0);
  // Returns only on failure, which leads to the exit code 127 below.
  execvp(args[0], args.data());
  _exit(127);
}

int open_for_child(const std::string& path, bool for_writing) {
  return for_writing ? open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
                     : open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

RunResult run_command(const std::string& dir, const std::vector<std::string>& argv,
                      const std::vector<std::string>& env, const std::string& stdin_bytes) {
  // Files instead of pipes let the child write any amount without the parent having to read
  // meanwhile. The directory lives until the result has been gathered.
  ScratchDir io;
  write_file(io.file("stdin"), stdin_bytes);
  ChildStreams streams;
  streams.input = open_for_child(io.file("stdin"), false);
  streams.output = open_for_child(io.file("stdout"), true);
  streams.error = open_for_child(io.file("stderr"), true);
  if (streams.input < 0 || streams.output < 0 || streams.error < 0) {
    throw std::runtime_error("cannot open the streams of a child");
  }
  pid_t pid = start_child(dir, argv, env, streams);
  // The child holds its own copies after the fork, so the parent can drop these before waiting.
  close(streams.input);
  close(streams.output);
  close(streams.error);
  return wait_for_child(pid, io);
}

RunResult run_zivra_program(const std::string& dir, const std::vector<std::string>& args,
                            const std::vector<std::string>& env, const std::string& stdin_bytes) {
  std::vector<std::string> argv{ZIVRA_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(dir, argv, env, stdin_bytes);
}

std::string convert_text(const std::string& text, const char* from, const char* to, bool* whole) {
  if (whole) *whole = false;
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return "";
  // Room for four output bytes per input byte, plus a little for short texts; the unused end is
  // cut off after the conversion.
  std::string out(text.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size();
  char* at = out.data();
  size_t out_left = out.size();
  const size_t done = iconv(cd, &in, &in_left, &at, &out_left);
  iconv_close(cd);
  // iconv stops at input it cannot convert and returns -1; the part converted so far is still
  // returned, so only whole tells the caller that the text is cut short.
  if (whole) *whole = done != static_cast<size_t>(-1) && in_left == 0;
  out.resize(out.size() - out_left);
  return out;
}

std::string to_cp932(const std::string& utf8) {
  iconv_t cd = iconv_open("CP932", "UTF-8");
  // A missing converter throws here, whereas convert_text returns an empty string.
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
  // The count includes the descriptor that the iteration itself holds on the directory, so compare
  // two results of this function instead of expecting an absolute number.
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
    // No new program is executed here, so the setting is made directly in the child's copy of the
    // machine record.
    machine_for_test().console_exact = 1;
    body(context);
    // _exit skips the test program's exit handlers and static destructors, and with them the usual
    // flush, so the output is flushed by hand.
    std::fflush(nullptr);
    _exit(0);
  }
  return wait_for_child(pid, io);
}

bool fresh_run_state() {
  machine_reset_for_test();
  // Has to come before machine_load, which is given the variable's value just below.
  console_exact_for_children();  // as for a program the tests start
  char message[256];
  if (machine_load(std::getenv(MACHINE_VARIABLE), message, sizeof message) != 0) return false;
  far_heap_reset_for_test();
  emm_reset_for_test();
  console_capture_for_test(nullptr);
  console_state_reset_for_test();
  screen_reset_for_test(SCREEN_ASK_STANDARD_ERROR);
  system_reset_for_test();
  keyboard_reset_for_test();
  files_reset_for_test();
  return true;
}

// Names without '=' make apply_environment remove these variables.
const std::vector<std::string> kCleanEnvironment = {"TMP", "TEMP", "ZIVRA", "ZIVRA_MACHINE"};

bool enter_run_environment(const std::string& dir, const std::vector<std::string>& changes) {
  if (chdir(dir.c_str()) != 0) return false;
  std::vector<std::string> env(kCleanEnvironment);
  // The changes come after the removals, so a test can set a variable that the clean list has just
  // unset.
  env.insert(env.end(), changes.begin(), changes.end());
  apply_environment(env);
  return fresh_run_state();
}

int run_zivra_here(const std::vector<std::string>& args) {
  std::vector<std::string> copies = {"zivra"};
  copies.insert(copies.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer into copies, which must not grow from here on. For two arguments argc is 3
  // and argv has four entries, the last one null.
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  return run_zivra(static_cast<int>(copies.size()), argv.data());
}

namespace {

// What RestoresProcessState puts back: one test runs at a time.
struct SavedProcessState {
  std::vector<std::string> environment;  // NAME=VALUE items
  std::string directory;
  RunSettings settings;
  uint16_t state;
  CurrentFile file;
  ProgressState progress;
  uint16_t exit;
  uint32_t would_change;
};
SavedProcessState saved_process_state;

}  // namespace

void RestoresProcessState::SetUp() {
  SavedProcessState& saved = saved_process_state;
  // The record is shared by every test using the fixture, so items saved for an earlier test are
  // dropped first.
  saved.environment.clear();
  for (char** item = environ; *item; ++item) saved.environment.push_back(*item);
  saved.directory = std::filesystem::current_path().string();
  saved.settings = run_settings;
  saved.state = run_state;
  saved.file = current_file;
  saved.progress = progress_state;
  saved.exit = exit_code;
  saved.would_change = files_would_change;
}

void RestoresProcessState::TearDown() {
  const SavedProcessState& saved = saved_process_state;
  console_capture_for_test(nullptr);
  console_state_reset_for_test();
  keyboard_reset_for_test();
  screen_reset_for_test(SCREEN_ASK_STANDARD_ERROR);
  system_reset_for_test();
  files_reset_for_test();
  machine_reset_for_test();
  // Emptying the environment first also removes variables the test added, which setting the saved
  // items alone would leave behind.
  clearenv();
  for (const std::string& item : saved.environment) {
    const size_t eq = item.find('=');
    if (eq != std::string::npos) setenv(item.substr(0, eq).c_str(), item.c_str() + eq + 1, 1);
  }
  // EXPECT rather than ASSERT: after a failure here the run-wide records below are still restored.
  EXPECT_EQ(chdir(saved.directory.c_str()), 0) << saved.directory;
  // Restored after the service resets above, so the saved values stand whatever those resets did
  // to these records.
  run_settings = saved.settings;
  run_state = saved.state;
  current_file = saved.file;
  progress_state = saved.progress;
  exit_code = saved.exit;
  files_would_change = saved.would_change;
}
