// System services: the process prepared for a run, and the signal
// dispositions that stand for the Ctrl-C vector.
#include "platform/system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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
