// The PC-98 screen: the DOS work-area bytes that describe the console cursor,
// and the text screen's character memory, kept as a shadow that reaches the
// terminal (when standard error is one) at most about 20 times a second and
// always before the next console write.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr uint16_t WORK_AREA_SCREEN_SEGMENT = 0x0632;  // word: segment of the character memory
inline constexpr uint16_t WORK_AREA_CURSOR_ROW = 0x0710;      // byte: cursor row
inline constexpr uint16_t WORK_AREA_CURSOR_SHOWN = 0x071B;    // byte: not 0 while the cursor is shown
inline constexpr uint16_t WORK_AREA_CURSOR_COLUMN = 0x071C;   // byte: cursor column

// Byte / word of the DOS work area in segment 0.
uint8_t work_area_byte(uint16_t offset);
uint16_t work_area_word(uint16_t offset);
// Stores a byte in the work area; a store into the cursor column (or row)
// moves the terminal's cursor before the next console output.
void set_work_area_byte(uint16_t offset, uint8_t value);
// Stores count bytes of text-screen cells at segment:offset of the character
// memory (80 x 25 cells of two bytes at A000:0000; bytes outside it are
// dropped). Cells that differ from what the terminal shows reach it, relative
// to the cursor, when the last showing is 50 ms old, else with the next
// console write or screen_flush. Costs a few nanoseconds and no system call.
void text_screen_store(uint16_t segment, uint16_t offset, const void* bytes, uint16_t count);
// Called by the console device with every byte string it is about to write
// (before translation): shows pending screen cells first, then follows the
// characters, CR, LF and cursor sequences to keep the cursor row and column
// (and the cursor display flag, from "\x1b[>5h" / "\x1b[>5l"), and puts the
// characters into the character memory.
void screen_follow_output(const char* bytes, size_t count);
// Shows the changed cells now when a terminal is behind standard error.
void screen_flush();
