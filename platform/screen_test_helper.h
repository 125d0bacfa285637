// Test-only settings of the PC-98 screen: where its terminal output goes, a
// clock the test moves by hand, and a look into the character memory.
#pragma once
#include <cstdint>

inline constexpr int SCREEN_ASK_STANDARD_ERROR = -2;

// Starts the screen afresh (work area and character memory as at the start of
// a run) with terminal as the descriptor its output goes to, -1 for none, or
// SCREEN_ASK_STANDARD_ERROR to ask isatty of standard error as a run does.
// Call before the operation under test.
void screen_reset_for_test(int terminal);
// From now on the screen's clock reads milliseconds, and every store reads it
// (the real clock is read only every so many stores); -1 gives the real clock back.
void screen_set_clock_for_test(int64_t milliseconds);
// Byte offset of the character memory (segment A000h), as the program stored it.
uint8_t text_screen_byte_for_test(uint16_t offset);
