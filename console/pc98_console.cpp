// Stand-in: console control is being built; text goes to standard error.
#include "console/pc98_console.h"

#include <cstdio>
#include <cstring>

void console_write(const char* text) { std::fwrite(text, 1, std::strlen(text), stderr); }
void set_console_raw(uint16_t) {}
void console_setup() {}
void console_restore() {}
void set_cursor_mode(uint16_t) {}
void console_beep() {}
void flush_keyboard() {}
uint16_t read_answer_key() { return 0; }
uint16_t user_abort_pending() { return 0; }
