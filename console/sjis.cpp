// Stand-in: the Shift-JIS helpers are being built.
#include "console/sjis.h"

#include <cstring>

bool is_lead_byte(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool is_trail_byte(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }
int byte_class_at(const char*, uint16_t) { return 0; }
char* sjis_copy_bounded(char* dst, const char* src, uint16_t n) {
  size_t len = std::strlen(src);
  if (len > n) len = n;
  std::memcpy(dst, src, len);
  dst[len] = 0;
  return dst;
}
char* sjis_upper(char* text) { return text; }
uint16_t text_length(const char* text) { return static_cast<uint16_t>(std::strlen(text)); }
char* text_copy(char* dst, const char* src) { return std::strcpy(dst, src); }
char* text_copy_padded(char* dst, const char* src, uint16_t n) { return std::strncpy(dst, src, n); }
char* text_append(char* dst, const char* src) { return std::strcat(dst, src); }
int is_ascii_letter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
uint16_t to_upper_ascii(uint16_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint16_t>(c - 0x20) : c; }
char* to_slashes(char* text) { return text; }
char* to_backslashes(char* text) { return text; }
void cut_file_name(char*, char*) {}
