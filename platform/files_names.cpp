// The host file service, its names: the rules of names. The DOS view of a
// host name (code page 932 or the name's own bytes) and back, ASCII case
// folding, and the wild cards of a search.
//
// Sections: code page 932 and case; wild cards; the service's name operations.
#include <iconv.h>

#include <cstring>
#include <vector>

#include "platform/files_host.h"

// ---- code page 932 and case ----------------------------------------------

namespace {

bool px_is_lead(uint8_t b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

bool px_is_ascii(const std::string& text) {
  for (char c : text) {
    if (static_cast<uint8_t>(c) >= 0x80) return false;
  }
  return true;
}

// Converts text with descriptor cd; false when any byte does not convert.
bool px_convert(iconv_t cd, const std::string& text, std::string* out) {
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::vector<char> buffer(text.size() * 4 + 8);
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size();
  char* to = buffer.data();
  size_t to_left = buffer.size();
  if (iconv(cd, &in, &in_left, &to, &to_left) == static_cast<size_t>(-1) || in_left != 0) {
    return false;
  }
  out->assign(buffer.data(), buffer.size() - to_left);
  return true;
}

iconv_t px_to_dos() {
  static iconv_t cd = iconv_open("CP932", "UTF-8");
  return cd;
}

iconv_t px_to_host() {
  static iconv_t cd = iconv_open("UTF-8", "CP932");
  return cd;
}

}  // namespace

// Bytes of the character that begins at text[i] (1 or 2).
size_t px_char_size(const std::string& text, size_t i) {
  return px_is_lead(static_cast<uint8_t>(text[i])) && i + 1 < text.size() ? 2 : 1;
}

char px_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// ASCII letters outside double-byte characters in capitals.
std::string px_fold(const std::string& text) {
  std::string out = text;
  for (size_t i = 0; i < out.size();) {
    size_t n = px_char_size(out, i);
    if (n == 1) out[i] = px_upper(out[i]);
    i += n;
  }
  return out;
}

// True when text holds a backslash that is not the second byte of a
// double-byte character (such a name cannot be written as a DOS path).
bool px_has_separator(const std::string& text) {
  for (size_t i = 0; i < text.size(); i += px_char_size(text, i)) {
    if (text[i] == '\\') return true;
  }
  return false;
}

std::string px_dos_name(const std::string& host) {
  if (px_is_ascii(host)) return host;
  std::string dos;
  std::string back;
  if (px_convert(px_to_dos(), host, &dos) && px_convert(px_to_host(), dos, &back) && back == host) {
    return dos;
  }
  return host;
}

std::string px_host_name(const std::string& dos) {
  if (px_is_ascii(dos)) return dos;
  std::string host;
  std::string back;
  if (px_convert(px_to_host(), dos, &host) && px_convert(px_to_dos(), host, &back) && back == dos) {
    return host;
  }
  return dos;
}

// ---- wild cards -----------------------------------------------------------

namespace {

// Splits a name at its last dot into name part and extension part.
void px_split_name(const std::string& name, std::string* base, std::string* extension) {
  size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) {
    *base = name;
    extension->clear();
  } else {
    *base = name.substr(0, dot);
    *extension = name.substr(dot + 1);
  }
}

// One part of a pattern against one part of a name; width is the DOS field's.
bool px_part_matches(const std::string& pattern, const std::string& name, size_t width) {
  if (!pattern.empty() && pattern.find_first_not_of('?') == std::string::npos &&
      pattern.size() >= width) {
    return true;
  }
  size_t i = 0;
  size_t j = 0;
  while (i < pattern.size()) {
    if (pattern[i] == '*') return true;
    if (pattern[i] == '?') {
      if (j < name.size()) j += px_char_size(name, j);
      i++;
      continue;
    }
    if (j >= name.size()) return false;
    size_t p = px_char_size(pattern, i);
    size_t n = px_char_size(name, j);
    if (p != n) return false;
    if (p == 1) {
      if (px_upper(pattern[i]) != px_upper(name[j])) return false;
    } else if (pattern.compare(i, 2, name, j, 2) != 0) {
      return false;
    }
    i += p;
    j += n;
  }
  return j == name.size();
}

}  // namespace

bool px_name_matches(const std::string& pattern, const std::string& name) {
  if (pattern.empty()) return false;
  std::string pattern_base, pattern_extension, base, extension;
  px_split_name(pattern, &pattern_base, &pattern_extension);
  px_split_name(name, &base, &extension);
  return px_part_matches(pattern_base, base, 8) && px_part_matches(pattern_extension, extension, 3);
}

// ---- the service's name operations ----------------------------------------

std::string files_dos_name(const std::string& host_name) {
  return px_dos_name(host_name);
}
std::string files_host_name(const std::string& dos_name) {
  return px_host_name(dos_name);
}

bool files_name_matches(const char* pattern, const char* name) {
  return px_name_matches(pattern, name);
}
