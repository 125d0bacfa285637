// Shift-JIS byte tests and the string and path helpers every part of ZIVRA
// uses on names, paths, option values and messages (terminated byte strings in
// code page 932). Nothing here allocates; the caller gives every buffer.
#pragma once
#include <cstdint>

// True for the lead bytes 0x81..0x9F and 0xE0..0xFC.
bool is_lead_byte(uint8_t b);
// True for the trail bytes 0x40..0x7E and 0x80..0xFC.
bool is_trail_byte(uint8_t b);
// What a byte of a text is.
enum class ByteClass {
  SINGLE,  // a one-byte character
  FIRST,   // the first byte of a double-byte character
  SECOND,  // its second byte
  STRAY,   // a byte after a first byte that is not in the trail range
};
// Class of the byte at index i (0 .. length of text).
ByteClass byte_class_at(const char* text, uint16_t i);
// Copies at most n bytes of src, never half of a double-byte character, and a
// terminator. REQUIRES: dst has room for n + 1 bytes. Returns dst.
char* sjis_copy_bounded(char* dst, const char* src, uint16_t n);
// In place: ASCII a..z outside double-byte characters become capitals.
char* sjis_upper(char* text);
// Bytes before the terminator.
uint16_t text_length(const char* text);
// Copies src with its terminator. Returns dst.
char* text_copy(char* dst, const char* src);
// Writes exactly n bytes: src up to its terminator (at most n bytes), then
// zero bytes. With n or more bytes in src, no terminator is written.
char* text_copy_padded(char* dst, const char* src, uint16_t n);
// Copies src with its terminator over the terminator of dst. Returns dst.
char* text_append(char* dst, const char* src);
// True for A..Z and a..z.
bool is_ascii_letter(uint8_t c);
// 0x61..0x7A become 0x41..0x5A; every other value is returned unchanged.
uint16_t to_upper_ascii(uint16_t c);
// In place: every backslash that is not the second byte of a double-byte
// character becomes '/'. Returns text.
char* to_slashes(char* text);
// In place: every '/' becomes a backslash. Returns text.
char* to_backslashes(char* text);
// The byte that stands in the console for a byte of outside text that the
// console would take as a control character.
inline constexpr char SHOWN_STAND_IN = '?';
// In place, for outside text (a file name, a token, a variable) before it is
// put into a console line: every byte that the console would take as a
// control character becomes SHOWN_STAND_IN. Those are 0x01..0x1F, 0x7F, and
// a byte 0x80..0x9F that does not begin a double-byte character (a byte that
// is no lead byte, or a lead byte not followed by a trail byte, the
// terminator included). A double-byte character stays whole, also when its
// trail byte lies in 0x80..0x9F. One byte is replaced by one byte, so the
// text keeps its length and its columns. Returns text.
char* sjis_make_visible(char* text);
// Cuts path after its last separator, in place; copies the part cut off into
// name when name is not null. REQUIRES: path holds a separator.
void cut_file_name(char* path, char* name);
