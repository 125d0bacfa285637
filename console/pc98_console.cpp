// Console control of the run: the write of handle 2, cooked and raw mode,
// the set-up and restore of the console, the text cursor, the bell, the
// keyboard flush, the answer key of a question and the Ctrl-C poll.
#include "console/pc98_console.h"

#include "console/sjis.h"
#include "platform/console_device.h"
#include "platform/keyboard.h"
#include "platform/screen.h"
#include "platform/system.h"

namespace {

inline constexpr uint8_t RAW_SET_BY_SETUP = 0x01;  // console_setup switched handle 2 to raw mode
inline constexpr uint8_t BREAK_WAS_ON = 0x02;      // console_setup turned break checking off

// The keys the answer and the Ctrl-C poll look for.
constexpr int KEY_CTRL_C = 0x03;
constexpr int KEY_RETURN = 0x0D;
constexpr int KEY_ESCAPE = 0x1B;

// What the console set-up changed and the cursor state found at the start.
struct ConsoleState {
  uint8_t setup_changes;            // RAW_SET_BY_SETUP, BREAK_WAS_ON
  InterruptVector old_stop_vector;  // INT 06h as console_setup found it
  InterruptVector old_copy_vector;  // INT 05h as console_setup found it
  uint8_t cursor_state_read;        // 1 once set_cursor_mode has read the work area
  uint8_t cursor_was_shown;         // work-area cursor flag at that first call
};

ConsoleState console_state{};

const char CURSOR_HIDE[] = "\x1b[>5h";
const char CURSOR_SHOW[] = "\x1b[>5l";

}  // namespace

void console_write(const char* text) {
  console_device_write(text, text_length(text));
}

void set_console_raw(uint16_t mode) {
  uint16_t info = console_device_info();
  const uint16_t raw = (mode & 1) ? DEVICE_RAW : 0;
  info = static_cast<uint16_t>((info & DEVICE_INFO_SETTABLE & ~DEVICE_RAW) | raw);
  set_console_device_info(info);
}

void console_setup() {
  console_state.setup_changes = 0;
  uint16_t info = console_device_info();
  if ((info & DEVICE_RAW) == 0) {
    set_console_device_info(static_cast<uint16_t>((info | DEVICE_RAW) & DEVICE_INFO_SETTABLE));
    console_state.setup_changes |= RAW_SET_BY_SETUP;
  }
  if (swap_break_check(0) != 0) console_state.setup_changes |= BREAK_WAS_ON;
  console_state.old_copy_vector = get_interrupt_vector(INT_COPY_KEY);
  console_state.old_stop_vector = get_interrupt_vector(INT_STOP_KEY);
  set_interrupt_vector(INT_COPY_KEY, IGNORE_INTERRUPT);
  set_interrupt_vector(INT_STOP_KEY, IGNORE_INTERRUPT);
  set_interrupt_vector(INT_CTRL_C, IGNORE_INTERRUPT);
  set_interrupt_vector(INT_CRITICAL_ERROR, FAIL_CRITICAL_ERROR);
}

void console_restore() {
  set_interrupt_vector(INT_STOP_KEY, console_state.old_stop_vector);
  set_interrupt_vector(INT_COPY_KEY, console_state.old_copy_vector);
  if (console_state.setup_changes & BREAK_WAS_ON) set_break_check(1);
  if (console_state.setup_changes & RAW_SET_BY_SETUP) {
    const uint16_t info = console_device_info();
    set_console_device_info(static_cast<uint16_t>(info & DEVICE_INFO_SETTABLE & ~DEVICE_RAW));
  }
}

void set_cursor_mode(uint16_t mode) {
  if (console_state.cursor_state_read != 1) {
    console_state.cursor_state_read = 1;
    console_state.cursor_was_shown = work_area_byte(WORK_AREA_CURSOR_SHOWN);
  }
  bool show = (mode & 1) != 0;
  if (mode == 2) show = console_state.cursor_was_shown != 0;
  console_device_write(show ? CURSOR_SHOW : CURSOR_HIDE, 5);
}

bool console_is_log() {
  return console_device_is_log();
}

void console_beep() {
  console_device_bell();
}

void flush_keyboard() {
  keyboard_flush();
}

AnswerKey read_answer_key() {
  flush_keyboard();
  for (;;) {
    // A signal that asks the run to end answers like Escape.
    if (abort_signal_pending()) {
      flush_keyboard();
      return AnswerKey::ESCAPE;
    }
    int key = keyboard_read();
    if (key == KEY_END) return AnswerKey::NO;  // no key can ever come: the answer is no
    if (key == KEY_NONE) {
      keyboard_idle();
      continue;
    }
    switch (key) {
      case 'y':
      case 'Y':
      case KEY_RETURN:
        return AnswerKey::YES;
      case 'n':
      case 'N':
      case ' ':
        return AnswerKey::NO;
      case KEY_ESCAPE:
        flush_keyboard();
        return AnswerKey::ESCAPE;
      default:
        break;  // every other key, Ctrl-C among them, is dropped
    }
  }
}

bool user_abort_pending() {
  if (abort_signal_pending()) return true;
  return keyboard_poll() == KEY_CTRL_C;
}

uint32_t user_abort_polls(uint32_t n) {
  if (n == 0) return 0;
  if (abort_signal_pending()) return 0;
  return keyboard_polls(n);
}

void console_state_reset_for_test() {
  console_state = ConsoleState{};
}
