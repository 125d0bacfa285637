// The run sequence: banner, usage, the token loop and the ways out of a run.
#include <gtest/gtest.h>

#include "tests/test_support.h"
#include "tests/tmux_support.h"

TEST(TmuxSupport, RunsCommandAndReadsExitCode) {
  if (!tmux_available()) GTEST_SKIP() << "tmux is not installed";
  ScratchDir dir;
  TmuxSession session;
  ASSERT_TRUE(tmux_start(session, "read line; echo \"got $line\"; exit 3", dir.path));
  tmux_send_text(session, "hello");
  tmux_send_keys(session, {"Enter"});
  EXPECT_TRUE(tmux_wait_for_text(session, "got hello"));
  EXPECT_EQ(tmux_exit_code(session), 3);
}
