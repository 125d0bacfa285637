// The keyboard: keys from a terminal, a file and a pipe; the end of input;
// the Ctrl-C poll's cost.
#include "platform/keyboard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "platform/console_test_helper.h"
#include "tests/test_support.h"

namespace {

// The keys read until none is waiting, as text: a byte, 'none' or 'end'.
std::string read_keys(int count) {
  std::string seen;
  for (int i = 0; i < count; ++i) {
    int k = keyboard_read();
    seen += k == KEY_NONE ? "none " : k == KEY_END ? "end " : std::to_string(k) + " ";
  }
  return seen;
}

void keys_from_file(void*) {
  keyboard_reset_for_test();
  // The Ctrl-C poll and a flush leave the answers of a file alone.
  std::printf("poll %d; ", keyboard_poll());
  std::printf("polls %u; ", keyboard_polls(5));
  keyboard_flush();
  std::printf("%s", read_keys(4).c_str());
}

void keys_from_pipe(void*) {
  int p[2];
  if (pipe(p) != 0) return;
  dup2(p[0], 0);
  close(p[0]);
  keyboard_reset_for_test();
  std::printf("%s", read_keys(1).c_str());  // nothing yet, the writer is open
  if (write(p[1], "y", 1) != 1) return;
  std::printf("%s", read_keys(2).c_str());
  close(p[1]);
  std::printf("%s", read_keys(1).c_str());  // the writer is gone: no key can come
}

// Standard input becomes a terminal in raw mode, as during a run; returns
// the master side, where the test types.
int raw_terminal_input() {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  grantpt(master);
  unlockpt(master);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  struct termios t;
  tcgetattr(slave, &t);
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
  tcsetattr(slave, TCSANOW, &t);
  dup2(slave, 0);
  close(slave);
  keyboard_reset_for_test();
  return master;
}

// Waits until standard input (the terminal) holds count bytes typed at its
// other end: a poll for input, then its count.
void wait_for_typed(int count) {
  for (;;) {
    struct pollfd input = {0, POLLIN, 0};
    if (poll(&input, 1, -1) < 0) return;
    int waiting = 0;
    if (ioctl(0, FIONREAD, &waiting) != 0 || waiting >= count) return;
  }
}

void keys_from_terminal(void*) {
  int master = raw_terminal_input();
  // An arrow key is one key without a character, not an Escape.
  // LF from a terminal is the Enter key.
  if (write(master, "\x1b[Ay\x1b\n", 6) != 6) return;
  wait_for_typed(6);
  std::printf("%s", read_keys(5).c_str());
  // Typed ahead, then flushed.
  if (write(master, "abc", 3) != 3) return;
  wait_for_typed(3);
  keyboard_flush();
  std::printf("%s", read_keys(1).c_str());
  // The terminal hangs up: no key can come.
  close(master);
  std::printf("%s", read_keys(1).c_str());
}

}  // namespace

TEST(Keyboard, KeysOfEachSource) {
  RunResult file = run_in_child(keys_from_file, nullptr, "yn");
  EXPECT_EQ(file.stdout_bytes, "poll -1; polls 5; 121 110 end end ");
  RunResult pipe = run_in_child(keys_from_pipe, nullptr);
  EXPECT_EQ(pipe.stdout_bytes, "none 121 none end ");
  RunResult terminal = run_in_child(keys_from_terminal, nullptr);
  EXPECT_EQ(terminal.stdout_bytes, "0 121 27 13 none none end ");
}

namespace {
void closed_input(void*) {
  close(0);
  keyboard_reset_for_test();
  std::printf("%s", read_keys(1).c_str());
  int null_fd = open("/dev/null", O_RDONLY);
  if (null_fd != 0) return;
  keyboard_reset_for_test();
  std::printf("%s", read_keys(1).c_str());
}
}  // namespace

TEST(Keyboard, ClosedHandleAndNullDeviceGiveNoKey) {
  EXPECT_EQ(run_in_child(closed_input, nullptr).stdout_bytes, "end end ");
}

namespace {
// The Ctrl-C poll on a terminal under a clock the test moves: while the
// clock stands, a million polls never ask the terminal; it is asked again
// once KEYBOARD_POLL_MS have passed, not a millisecond before, and a key
// typed meanwhile is found at that look.
void poll_cost(void*) {
  int master = raw_terminal_input();
  keyboard_read();
  const long start = 1000;
  keyboard_clock_for_test(start);
  keyboard_poll();  // the first poll looks at the terminal
  uint64_t before = keyboard_host_calls_for_test();
  for (int i = 0; i < 1000000; ++i) keyboard_poll();
  std::printf("still %llu; ",
              static_cast<unsigned long long>(keyboard_host_calls_for_test() - before));
  keyboard_clock_for_test(start + KEYBOARD_POLL_MS - 1);
  keyboard_poll();
  std::printf("early %llu; ",
              static_cast<unsigned long long>(keyboard_host_calls_for_test() - before));
  keyboard_clock_for_test(start + KEYBOARD_POLL_MS);
  keyboard_poll();
  std::printf("%s; ", keyboard_host_calls_for_test() > before ? "asked" : "not asked");
  // Ctrl-C typed: not seen before the clock moves on, seen at the next look.
  if (write(master, "\x03", 1) != 1) return;
  wait_for_typed(1);
  std::printf("%d ", keyboard_poll());
  keyboard_clock_for_test(start + 2 * KEYBOARD_POLL_MS);
  std::printf("%d", keyboard_poll());
  close(master);
}
}  // namespace

namespace {
// n polls at once on a terminal: the keys read are handed out one per poll,
// up to the Ctrl-C; the keys after it stay for the next polls.
void polls_on_terminal(void*) {
  int master = raw_terminal_input();
  if (write(master, "ab\x03\x1b[Ad\x03", 9) != 9) return;
  wait_for_typed(9);
  std::printf("%u ", keyboard_polls(2));   // a, b
  std::printf("%u ", keyboard_polls(10));  // the Ctrl-C
  std::printf("%u ", keyboard_polls(2));   // the arrow key, d
  std::printf("%u ", keyboard_polls(10));  // the Ctrl-C
  uint64_t before = keyboard_host_calls_for_test();
  std::printf("%u ", keyboard_polls(1000000));  // none: the terminal asked at most once
  std::printf("%s", keyboard_host_calls_for_test() - before <= 2 ? "cheap" : "calls");
  close(master);
}
}  // namespace

TEST(Keyboard, PollsAtOnceTakeOneKeyPerPoll) {
  EXPECT_EQ(run_in_child(polls_on_terminal, nullptr).stdout_bytes, "2 0 2 0 1000000 cheap");
}

TEST(Keyboard, CtrlCPollMakesNoSystemCallPerCall) {
  EXPECT_EQ(run_in_child(poll_cost, nullptr).stdout_bytes, "still 0; early 0; asked; -1 3");
}
