// Shift-JIS byte tests and the string and path helpers: every byte that could
// be the second half of a double-byte character is classed before it is
// treated as a separator or a letter.
#include "console/sjis.h"

bool is_lead_byte(uint8_t b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

bool is_trail_byte(uint8_t b) {
  return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}

ByteClass byte_class_at(const char* text, uint16_t i) {
  // The run of lead-range bytes just before i: a byte outside that range always
  // ends a character, so the parity of the run tells whether i starts one.
  uint16_t run = 0;
  for (uint16_t k = i; k > 0 && is_lead_byte(static_cast<uint8_t>(text[k - 1])); --k) ++run;
  const uint8_t b = static_cast<uint8_t>(text[i]);
  if (run % 2 == 0) return is_lead_byte(b) ? ByteClass::FIRST : ByteClass::SINGLE;
  return is_trail_byte(b) ? ByteClass::SECOND : ByteClass::STRAY;
}

// True when the bytes at s are a lead byte and a trail byte.
static bool pair_at(const char* s) {
  return is_lead_byte(static_cast<uint8_t>(s[0])) && is_trail_byte(static_cast<uint8_t>(s[1]));
}

char* sjis_copy_bounded(char* dst, const char* src, uint16_t n) {
  uint16_t out = 0;
  while (n != 0 && src[out] != 0) {
    if (pair_at(src + out)) {
      if (n == 1) break;  // the pair does not fit: never half of it
      dst[out] = src[out];
      dst[out + 1] = src[out + 1];
      out = static_cast<uint16_t>(out + 2);
      n = static_cast<uint16_t>(n - 2);
    } else {
      dst[out] = src[out];
      ++out;
      --n;
    }
  }
  dst[out] = 0;
  return dst;
}

char* sjis_upper(char* text) {
  char* p = text;
  while (*p != 0) {
    if (pair_at(p)) {
      p += 2;
      continue;
    }
    const uint8_t b = static_cast<uint8_t>(*p);
    if (b >= 0x61 && b <= 0x7A) *p = static_cast<char>(b - 0x20);
    ++p;
  }
  return text;
}

char* sjis_make_visible(char* text) {
  char* p = text;
  while (*p != 0) {
    if (pair_at(p)) {
      p += 2;
      continue;
    }
    // A byte of its own: a control byte of the C0 set, DEL, or one of the C1
    // set, which a terminal reading eight-bit controls takes as ESC and a
    // letter (0x9B opens a control sequence, 0x9D a window title).
    const uint8_t b = static_cast<uint8_t>(*p);
    if (b < 0x20 || b == 0x7F || (b >= 0x80 && b <= 0x9F)) *p = SHOWN_STAND_IN;
    ++p;
  }
  return text;
}

uint16_t text_length(const char* text) {
  uint16_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

char* text_copy(char* dst, const char* src) {
  uint16_t i = 0;
  do {
    dst[i] = src[i];
  } while (src[i++] != 0);
  return dst;
}

char* text_copy_padded(char* dst, const char* src, uint16_t n) {
  uint16_t i = 0;
  while (i < n && src[i] != 0) {
    dst[i] = src[i];
    ++i;
  }
  while (i < n) dst[i++] = 0;
  return dst;
}

char* text_append(char* dst, const char* src) {
  text_copy(dst + text_length(dst), src);
  return dst;
}

bool is_ascii_letter(uint8_t c) {
  return (c >= 0x41 && c <= 0x5A) || (c >= 0x61 && c <= 0x7A);
}

uint16_t to_upper_ascii(uint16_t c) {
  return (c >= 0x61 && c <= 0x7A) ? static_cast<uint16_t>(c - 0x20) : c;
}

char* to_slashes(char* text) {
  for (uint16_t i = 0; text[i] != 0; ++i) {
    if (text[i] == '\\' && byte_class_at(text, i) != ByteClass::SECOND) text[i] = '/';
  }
  return text;
}

char* to_backslashes(char* text) {
  for (char* p = text; *p != 0; ++p) {
    if (*p == '/') *p = '\\';
  }
  return text;
}

void cut_file_name(char* path, char* name) {
  if (path[0] == 0) {  // nothing to cut; the callers never pass this
    if (name != nullptr) name[0] = 0;
    return;
  }
  to_slashes(path);
  uint16_t last = 0;
  for (uint16_t i = 0; path[i] != 0; ++i) {
    if (path[i] == '/') last = i;
  }
  if (name != nullptr) text_copy(name, path + last + 1);
  path[last + 1] = 0;
  to_backslashes(path);
}
