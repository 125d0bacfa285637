// System services: the process prepared for a run, and the signal
// dispositions that stand for the Ctrl-C vector.
#include "platform/system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/console_test_helper.h"
#include "tests/test_support.h"

namespace {
void closed_handles(void*) {
  close(0);
  close(2);
  system_startup();
  // The next file opened must not take a standard handle.
  int fd = open("/dev/null", O_RDONLY);
  std::printf("%s %s", fd > 2 ? "file above 2" : "file on a standard handle",
              fcntl(0, F_GETFD) != -1 && fcntl(2, F_GETFD) != -1 ? "handles open" : "closed");
}
void closed_pipe(void*) {
  system_startup();
  int p[2];
  if (pipe(p) != 0) return;
  close(p[0]);
  ssize_t n = write(p[1], "x", 1);
  std::printf("%s", n == -1 && errno == EPIPE ? "write failed" : "?");
}
void ignored_at_start(void*) {
  system_reset_for_test();
  signal(SIGHUP, SIG_IGN);  // as under nohup
  set_interrupt_vector(INT_CTRL_C, IGNORE_INTERRUPT);
  raise(SIGHUP);
  std::printf("%s;", abort_signal_pending() ? "noticed" : "ignored");
  raise(SIGTERM);
  std::printf("%s", abort_signal_pending() ? "noticed" : "ignored");
}
}  // namespace

TEST(System, StartupGuardsStandardHandlesAndPipes) {
  EXPECT_EQ(run_in_child(closed_handles, nullptr).stdout_bytes, "file above 2 handles open");
  RunResult pipe_run = run_in_child(closed_pipe, nullptr);
  EXPECT_EQ(pipe_run.exit_code, 0);  // not ended by SIGPIPE
  EXPECT_EQ(pipe_run.stdout_bytes, "write failed");
}

TEST(System, SignalIgnoredAtStartStaysIgnored) {
  EXPECT_EQ(run_in_child(ignored_at_start, nullptr).stdout_bytes, "ignored;noticed");
}

namespace {

// Waits at most about ten seconds for pid to end; kills it when it does not.
// Returns its wait status, or -1 when it had to be killed.
int wait_bounded(pid_t pid) {
  int status = 0;
  for (int i = 0; i < 2000; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    usleep(5000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

}  // namespace

TEST(System, AbortSignalEndsARunBlockedOnTheConsole) {
  // Many names that match nothing: far more console lines than the pipe on
  // standard error holds, and nobody reads it.
  std::vector<std::string> args = {"zivra", "-n0"};
  for (int i = 0; i < 3000; ++i) args.push_back("NONE.TXT");
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    ScratchDir dir;
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    fcntl(p[1], F_SETPIPE_SZ, 4096);
    // Standard input is a terminal, so that its state after the run shows
    // that the restore ran.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    grantpt(master);
    unlockpt(master);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    struct termios before {};
    tcgetattr(slave, &before);
    pid_t pid = fork();
    if (pid == 0) {
      dup2(slave, 0);
      dup2(p[1], 2);
      close(p[0]);
      if (chdir(dir.path.c_str()) != 0) _exit(126);
      setenv("ZIVRA_MACHINE", "console=host", 1);
      unsetenv("ZIVRA");
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(ZIVRA_BINARY, argv.data());
      _exit(127);
    }
    close(p[1]);
    // Once the pipe holds far more than the banner, the run is past its
    // set-up; the signal is sent when its write waits for room that never
    // comes (where the host shows what a process waits in).
    int held = 0;
    std::string wchan = "/proc/" + std::to_string(pid) + "/wchan";
    for (int i = 0; i < 2000 && held < 2048; ++i) {
      ioctl(p[0], FIONREAD, &held);
      if (held < 2048) usleep(5000);
    }
    for (int i = 0; i < 400; ++i) {
      if (read_file(wchan).find("pipe_write") != std::string::npos) break;
      usleep(5000);
    }
    ASSERT_GE(held, 2048);
    auto start = std::chrono::steady_clock::now();
    kill(pid, signal_number);
    int status = wait_bounded(pid);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_NE(status, -1) << "the run did not end: " << signal_number;
    // The user abort's exit code: the run ended through its own end.
    ASSERT_TRUE(WIFEXITED(status)) << signal_number;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_LT(seconds, 5.0);
    struct termios after {};
    tcgetattr(slave, &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    close(p[0]);
    close(slave);
    close(master);
  }
}
