// The cleaning rules written the plain way, for the tests to compare the
// program against, in each encoding: the parity count from a byte back, the
// pair scan of option z, the strip one blank or ideographic space at a time,
// lines and the empty-line limit over a whole file; and byte strings shown in
// hexadecimal. The byte values are written out here, apart from the
// program's own table of them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/clean/byte_classes.h"

inline std::vector<uint8_t> bytes_of(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

// The bytes of s as hexadecimal pairs separated by spaces.
inline std::string hex(const std::string& s) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// True when the byte at k of s begins a character: the run of lead-range bytes
// that ends at k, counted back to the start of s, is odd.
inline bool reference_starts_character(const std::string& s, size_t k) {
  size_t run = 0;
  for (size_t i = k + 1; i > 0; --i) {
    const unsigned char b = static_cast<unsigned char>(s[i - 1]);
    if (!((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC))) break;
    ++run;
  }
  return run % 2 == 1;
}

// EUC-JP: true when the byte at k of s begins a character. The bytes
// 0xA1..0xFE and 0x8E before k, counted back to the first other byte, pair up
// from the first; the first byte after a 0x8F is the first of its two.
inline bool reference_euc_starts_character(const std::string& s, size_t k) {
  const auto in_run = [](unsigned char b) { return (b >= 0xA1 && b <= 0xFE) || b == 0x8E; };
  size_t before = 0;
  while (before < k && in_run(static_cast<unsigned char>(s[k - before - 1]))) ++before;
  if (before % 2 == 1) return false;
  return !(before == 0 && k > 0 && static_cast<unsigned char>(s[k - 1]) == 0x8F);
}

// The bytes of the ideographic space that begins at j of s in encoding, when
// one begins there and begins a character (s from a line start); 0 when none.
inline size_t reference_space_at(TextEncoding encoding, const std::string& s, size_t j) {
  const auto at = [&s](size_t i, unsigned char b) {
    return i < s.size() && static_cast<unsigned char>(s[i]) == b;
  };
  switch (encoding) {
    case TextEncoding::SHIFT_JIS:
      return at(j, 0x81) && at(j + 1, 0x40) && reference_starts_character(s, j) ? 2 : 0;
    case TextEncoding::EUC_JP:
      return at(j, 0xA1) && at(j + 1, 0xA1) && reference_euc_starts_character(s, j) ? 2 : 0;
    case TextEncoding::UTF_8:
      return at(j, 0xE3) && at(j + 1, 0x80) && at(j + 2, 0x80) ? 3 : 0;
  }
  return 0;
}

// Option z in encoding: every ideographic space that begins a character
// becomes two spaces (in UTF-8 the text is one byte shorter for each), the
// decisions taken on the text as it was.
inline std::string reference_convert(TextEncoding encoding, const std::string& s) {
  std::string out;
  for (size_t j = 0; j < s.size();) {
    const size_t n = reference_space_at(encoding, s, j);
    if (n != 0) {
      out += "  ";
      j += n;
    } else {
      out += s[j++];
    }
  }
  return out;
}

// The length of the content s once its trailing blanks (space, tab and the
// ideographic space of encoding) are stripped.
inline size_t reference_strip(TextEncoding encoding, const std::string& s) {
  size_t len = s.size();
  for (;;) {
    if (len > 0 && (s[len - 1] == ' ' || s[len - 1] == '\t')) {
      --len;
    } else if (len >= 2 && reference_space_at(encoding, s, len - 2) == 2) {
      len -= 2;
    } else if (len >= 3 && reference_space_at(encoding, s, len - 3) == 3) {
      len -= 3;
    } else {
      return len;
    }
  }
}

// One line cleaned: its content stripped, its terminator (CR LF, LF, or none
// for the last line of a file) kept.
inline std::string reference_clean_line(TextEncoding encoding, const std::string& line) {
  size_t terminator = 0;
  if (!line.empty() && line.back() == '\n') {
    terminator = line.size() >= 2 && line[line.size() - 2] == '\r' ? 2 : 1;
  }
  const std::string content = line.substr(0, line.size() - terminator);
  return content.substr(0, reference_strip(encoding, content)) +
         line.substr(line.size() - terminator);
}

// A cleaned line that is nothing but its terminator.
inline bool reference_empty_line(const std::string& cleaned) {
  return cleaned == "\n" || cleaned == "\r\n";
}

// A whole file in encoding cleaned: option z over it when z, then line by
// line, at most limit empty lines in a row staying; the last line without LF
// stripped, and dropped when nothing is left of it.
inline std::string reference_clean(TextEncoding encoding, const std::string& file, bool z,
                                   uint16_t limit) {
  const std::string text = z ? reference_convert(encoding, file) : file;
  std::string out;
  uint32_t run = 0;
  size_t start = 0;
  for (size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1) {
    const std::string cleaned = reference_clean_line(encoding, text.substr(start, lf + 1 - start));
    if (!reference_empty_line(cleaned)) {
      run = 0;
    } else if (run >= limit) {
      continue;
    } else {
      ++run;
    }
    out += cleaned;
  }
  return out + reference_clean_line(encoding, text.substr(start));
}

// The same rules in Shift-JIS, as most tests use them.
inline std::string reference_convert(const std::string& s) {
  return reference_convert(TextEncoding::SHIFT_JIS, s);
}
inline size_t reference_strip(const std::string& s) {
  return reference_strip(TextEncoding::SHIFT_JIS, s);
}
inline std::string reference_clean_line(const std::string& line) {
  return reference_clean_line(TextEncoding::SHIFT_JIS, line);
}
inline std::string reference_clean(const std::string& file, bool z, uint16_t limit) {
  return reference_clean(TextEncoding::SHIFT_JIS, file, z, limit);
}
