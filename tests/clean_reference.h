// The cleaning rules written the plain way, for the tests to compare the
// program against: the parity count from a byte back, the pair scan of option
// z, the strip one blank or pair at a time, lines and the empty-line limit
// over a whole file; and byte strings shown in hexadecimal.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// Option z: every 0x81 0x40 whose 0x81 begins a character becomes two spaces,
// scanning from the first byte.
inline std::string reference_convert(std::string s) {
  for (size_t j = 1; j < s.size(); ++j) {
    if (s[j] == '\x40' && s[j - 1] == '\x81' && reference_starts_character(s, j - 1)) {
      s[j - 1] = ' ';
      s[j] = ' ';
    }
  }
  return s;
}

// The length of the content s once its trailing blanks (space, tab and
// full-width space) are stripped.
inline size_t reference_strip(const std::string& s) {
  size_t len = s.size();
  for (;;) {
    if (len > 0 && (s[len - 1] == ' ' || s[len - 1] == '\t')) {
      --len;
    } else if (len >= 2 && s[len - 1] == '\x40' && s[len - 2] == '\x81' &&
               reference_starts_character(s.substr(0, len), len - 2)) {
      len -= 2;
    } else {
      return len;
    }
  }
}

// One line cleaned: its content stripped, its terminator (CR LF, LF, or none
// for the last line of a file) kept.
inline std::string reference_clean_line(const std::string& line) {
  size_t terminator = 0;
  if (!line.empty() && line.back() == '\n') {
    terminator = line.size() >= 2 && line[line.size() - 2] == '\r' ? 2 : 1;
  }
  const std::string content = line.substr(0, line.size() - terminator);
  return content.substr(0, reference_strip(content)) + line.substr(line.size() - terminator);
}

// A cleaned line that is nothing but its terminator.
inline bool reference_empty_line(const std::string& cleaned) {
  return cleaned == "\n" || cleaned == "\r\n";
}

// A whole file cleaned: option z over it when z, then line by line, at most
// limit empty lines in a row staying; the last line without LF stripped, and
// dropped when nothing is left of it.
inline std::string reference_clean(const std::string& file, bool z, uint16_t limit) {
  const std::string text = z ? reference_convert(file) : file;
  std::string out;
  uint32_t run = 0;
  size_t start = 0;
  for (size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1) {
    const std::string cleaned = reference_clean_line(text.substr(start, lf + 1 - start));
    if (!reference_empty_line(cleaned)) {
      run = 0;
    } else if (run >= limit) {
      continue;
    } else {
      ++run;
    }
    out += cleaned;
  }
  return out + reference_clean_line(text.substr(start));
}
