// Line cleaning: the byte-exact transformation of one chunk, in place in the
// work buffer: full-width spaces converted, trailing blanks stripped, runs of
// empty lines limited.
#pragma once
#include <cstdint>

struct CleanResult {
  uint16_t consumed;  // bytes of the line with its terminator; 0 when no LF is left
  uint16_t produced;  // bytes of the cleaned line with its terminator (stripped length without LF)
};

extern uint16_t empty_run;  // consecutive empty lines that have stayed so far in the file

// Overwrites every full-width space 0x81 0x40 whose 0x81 is a lead byte with
// two spaces; sets current_file.content_changed when one was changed.
void convert_fullwidth_spaces(uint8_t* chunk, uint16_t length);
// Cleans the line at source into destination (REQUIRES: destination at least
// 2 bytes before source, or equal to it). Runs progress_step first.
CleanResult clean_line(const uint8_t* source, uint8_t* destination, uint16_t remaining);
// The stay-or-drop rule of option l for a cleaned line of produced bytes at
// cleaned: 1 when it stays (the destination advances by produced), 0 dropped.
uint16_t line_stays(const uint8_t* cleaned, uint16_t produced);
