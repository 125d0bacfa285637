// Console control: the set-up and restore of the console, the cursor state
// given back, the Ctrl-C poll and the signals that end a run like Ctrl-C.
#include "console/pc98_console.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "platform/console_device.h"
#include "platform/console_test_helper.h"
#include "platform/screen.h"
#include "platform/system.h"
#include "tests/test_support.h"

namespace {

// A captured console and fresh system services for one in-process test.
struct CapturedConsole {
  CapturedConsole() {
    system_reset_for_test();
    console_capture_for_test(&bytes);
  }
  ~CapturedConsole() {
    console_capture_for_test(nullptr);
    keyboard_reset_for_test();
    system_reset_for_test();
  }
  std::string bytes;
};

bool device_raw() {
  return (console_device_info() & DEVICE_RAW) != 0;
}

}  // namespace

TEST(Pc98Console, SetupAndRestoreGiveBackWhatWasFound) {
  struct Case {
    bool raw_before;       // the device was in raw mode before the run
    uint8_t break_before;  // break checking before the run
  } cases[] = {{false, 0}, {false, 1}, {true, 0}, {true, 1}};
  for (const Case& c : cases) {
    CapturedConsole console;
    set_console_device_info(c.raw_before ? DEVICE_RAW : 0);
    set_break_check(c.break_before);
    InterruptVector copy = get_interrupt_vector(INT_COPY_KEY);
    InterruptVector stop = get_interrupt_vector(INT_STOP_KEY);

    console_setup();
    EXPECT_TRUE(device_raw());
    EXPECT_EQ(break_check_for_test(), 0);
    EXPECT_EQ(get_interrupt_vector(INT_COPY_KEY), IGNORE_INTERRUPT);
    EXPECT_EQ(get_interrupt_vector(INT_STOP_KEY), IGNORE_INTERRUPT);
    EXPECT_EQ(get_interrupt_vector(INT_CTRL_C), IGNORE_INTERRUPT);
    EXPECT_EQ(get_interrupt_vector(INT_CRITICAL_ERROR), FAIL_CRITICAL_ERROR);
    // A line in cooked mode between the two switches leaves raw mode behind.
    set_console_raw(0);
    EXPECT_FALSE(device_raw());
    set_console_raw(1);

    console_restore();
    EXPECT_EQ(device_raw(), c.raw_before);
    EXPECT_EQ(break_check_for_test(), c.break_before);
    EXPECT_EQ(get_interrupt_vector(INT_COPY_KEY), copy);
    EXPECT_EQ(get_interrupt_vector(INT_STOP_KEY), stop);
    EXPECT_EQ(console.bytes, "");
  }
}

namespace {
void cursor_in_child(void* shown_at_start) {
  console_capture_for_test(nullptr);
  console_state_reset_for_test();
  set_work_area_byte(WORK_AREA_CURSOR_SHOWN, *static_cast<uint8_t*>(shown_at_start));
  set_cursor_mode(0);
  set_cursor_mode(1);
  set_cursor_mode(0);
  set_cursor_mode(2);
}
}  // namespace

TEST(Pc98Console, CursorGetsTheStateFoundAtTheFirstCall) {
  uint8_t shown = 1;
  EXPECT_EQ(run_in_child(cursor_in_child, &shown).stderr_bytes, "\x1b[>5h\x1b[>5l\x1b[>5h\x1b[>5l");
  uint8_t hidden = 0;
  EXPECT_EQ(run_in_child(cursor_in_child, &hidden).stderr_bytes,
            "\x1b[>5h\x1b[>5l\x1b[>5h\x1b[>5h");
}

TEST(Pc98Console, AbortPollTakesOneKeyPerCall) {
  CapturedConsole console;
  // Other keys are taken and lost; Ctrl-C after them is found by a later poll.
  keyboard_keys_for_test("a\x1b\x03z", "");
  EXPECT_EQ(user_abort_pending(), 0);
  EXPECT_EQ(user_abort_pending(), 0);
  EXPECT_NE(user_abort_pending(), 0);
  EXPECT_EQ(user_abort_pending(), 0);
  EXPECT_EQ(user_abort_pending(), 0);
  // Keys typed ahead of the end are discarded.
  keyboard_keys_for_test("\x03", "");
  flush_keyboard();
  EXPECT_EQ(user_abort_pending(), 0);
}

// n polls at once answer as n polls one by one: the same number of polls
// before the one that finds Ctrl-C, the same keys left for the polls after.
TEST(Pc98Console, AbortPollsAtOnceAnswerAsOneByOne) {
  CapturedConsole console;
  for (const char* keys : {"", "\x03", "ab", "a\x03",
                           "ab\x03"
                           "cd\x03",
                           "\x03\x03x"}) {
    for (uint32_t n : {0u, 1u, 2u, 3u, 7u}) {
      keyboard_keys_for_test(keys, "");
      uint32_t one_by_one = 0;
      while (one_by_one < n && user_abort_pending() == 0) ++one_by_one;
      std::string left;
      for (int i = 0; i < 8; ++i) left += user_abort_pending() != 0 ? 'C' : '.';
      keyboard_keys_for_test(keys, "");
      EXPECT_EQ(user_abort_polls(n), one_by_one) << keys << " n " << n;
      std::string left_after_batch;
      for (int i = 0; i < 8; ++i) left_after_batch += user_abort_pending() != 0 ? 'C' : '.';
      EXPECT_EQ(left_after_batch, left) << keys << " n " << n;
    }
  }
}

TEST(Pc98Console, SignalsEndTheRunLikeCtrlC) {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    CapturedConsole console;
    keyboard_keys_for_test("", "");
    console_setup();
    EXPECT_EQ(user_abort_pending(), 0);
    // The process lives on; the poll and a waiting question notice the signal.
    std::raise(signal_number);
    EXPECT_NE(user_abort_pending(), 0) << signal_number;
    EXPECT_EQ(user_abort_polls(5), 0u) << signal_number;
    keyboard_keys_for_test("", "yyy");
    EXPECT_EQ(read_answer_key(), AnswerKey::ESCAPE) << signal_number;
    console_restore();
  }
}
