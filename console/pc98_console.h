// Console control: every console byte of ZIVRA goes through here, with the
// set-up and restore of the console, the cursor, the bell and the keyboard.
#pragma once
#include <cstdint>

// Writes the text's bytes to the standard error handle in one write.
void console_write(const char* text);
// 0: the console device in cooked mode; 1: in raw mode.
void set_console_raw(uint16_t mode);
// Prepares the console for the run: raw mode, break checking off, handlers.
void console_setup();
// Undoes what console_setup changed.
void console_restore();
// 0 hides the cursor, 1 shows it, 2 gives it the state found at the first call.
void set_cursor_mode(uint16_t mode);
// True when the console is shown as a log (standard error a file or a pipe,
// or TERM=dumb; not console=exact): a file's lines then name it by the path
// the user gave rather than by its 12-column name.
bool console_is_log();
// Sounds the console bell.
void console_beep();
// Discards every keystroke waiting.
void flush_keyboard();
// What read_answer_key read.
enum class AnswerKey {
  NO,      // n, N or a blank; or no key can ever come
  YES,     // y, Y or Return
  ESCAPE,  // Escape, or a signal that asks the run to end
};
// Waits for an answer key and says which it was; every other key is dropped.
AnswerKey read_answer_key();
// Reads at most one waiting keystroke; true when it was Ctrl-C (or a signal
// asked the run to end).
bool user_abort_pending();
// The answer of n calls of user_abort_pending in a row, stopping at the first
// that answers true: the number of calls before it, n when none does. 0 when
// a signal has asked the run to end; else the waiting keystrokes are read one
// per call, as user_abort_pending reads them, until a Ctrl-C.
uint32_t user_abort_polls(uint32_t n);

// Tests only: forgets what console_setup changed and the cursor state found,
// as when the program is loaded.
void console_state_reset_for_test();
