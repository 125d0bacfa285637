// Stand-in: the PC-98 screen is being built; the cursor counts as shown and
// screen stores go nowhere.
#include "platform/screen.h"

uint8_t work_area_byte(uint16_t offset) { return offset == WORK_AREA_CURSOR_SHOWN ? 1 : 0; }
uint16_t work_area_word(uint16_t offset) { return offset == WORK_AREA_SCREEN_SEGMENT ? 0xA000 : 0; }
void set_work_area_byte(uint16_t, uint8_t) {}
void text_screen_store(uint16_t, uint16_t, const void*, uint16_t) {}
void screen_follow_output(const char*, size_t) {}
void screen_flush() {}
