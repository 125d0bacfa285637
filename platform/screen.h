// The PC-98 screen: the DOS work-area bytes that describe the console cursor,
// and the text screen's character memory, kept as a shadow that reaches the
// terminal (when standard error is one) at most about 20 times a second and
// always before the next console write.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

inline constexpr uint16_t WORK_AREA_SCREEN_SEGMENT =
    0x0632;                                                 // word: segment of the character memory
inline constexpr uint16_t WORK_AREA_CURSOR_ROW = 0x0710;    // byte: cursor row
inline constexpr uint16_t WORK_AREA_CURSOR_SHOWN = 0x071B;  // byte: not 0 while the cursor is shown
inline constexpr uint16_t WORK_AREA_CURSOR_COLUMN = 0x071C;  // byte: cursor column

// Byte / word of the DOS work area in segment 0.
uint8_t work_area_byte(uint16_t offset);
uint16_t work_area_word(uint16_t offset);
// Stores a byte in the work area; a store into the cursor column (or row)
// moves the terminal's cursor before the next console output.
void set_work_area_byte(uint16_t offset, uint8_t value);
// Where text_screen_store puts the cells, and how many stores may still pass
// before the screen looks at its clock. The screen's own: set by it alone.
struct TextScreenStores {
  uint8_t* memory;       // the character memory: 80 x 25 cells of two bytes at A000:0000
  uint16_t until_check;  // stores left before text_screen_check runs
};
extern TextScreenStores text_screen_stores;

// Stores count bytes of text-screen cells at segment:offset of the character
// memory (bytes outside it are dropped). Cells that differ from what the
// terminal shows reach it, relative to the cursor, when the last showing is
// 50 ms old, else with the next console write or screen_flush. The live line
// counter stores its cells on every line, so the usual store (a few cells in
// the memory) is written here in line, as cheap as the machine's own store
// into its text memory: no call and no system call.
void text_screen_store_elsewhere(uint16_t segment, uint16_t offset, const void* bytes,
                                 uint16_t count);
// The screen's look at its clock, every so many stores: shows the cells when
// the last showing is 50 ms old.
void text_screen_check();
inline void text_screen_store(uint16_t segment, uint16_t offset, const void* bytes,
                              uint16_t count) {
  if (segment == 0xA000 && count <= 16 && offset + count <= 4000) {
    std::memcpy(text_screen_stores.memory + offset, bytes, count);
    if (--text_screen_stores.until_check == 0) text_screen_check();
  } else {
    text_screen_store_elsewhere(segment, offset, bytes, count);
  }
}
// Called by the console device with every byte string it is about to write
// (before translation): shows pending screen cells first, then follows the
// characters, CR, LF and cursor sequences to keep the cursor row and column
// (and the cursor display flag, from "\x1b[>5h" / "\x1b[>5l"), and puts the
// characters into the character memory.
void screen_follow_output(const char* bytes, size_t count);
// Shows the changed cells now when a terminal is behind standard error.
void screen_flush();
