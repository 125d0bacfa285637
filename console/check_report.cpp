// The records of a check run on standard output (see check_report.h): the
// text form for problem matchers and editors, and JSON Lines. The JSON is
// written here rather than by a JSON library: a path may hold bytes that are
// not UTF-8, which the libraries at hand can only refuse, drop or replace
// with U+FFFD, while a record must say which byte it was (as \u00XX).
#include "console/check_report.h"

#include <cstdio>
#include <cstring>

#include "platform/command_line.h"
#include "records/current_file.h"
#include "records/run_settings.h"

const char trailing_blanks_words[] = "trailing blanks";
const char fullwidth_words[] = "full-width spaces";
const char empty_line_words[] = "empty line beyond the limit";
const char would_change_words[] = "would change";
const char unchanged_words[] = "unchanged";
const char no_match_words[] = "no match";

namespace {

// Records wait here and go out when it is nearly full, and at the end of each
// file (check_report_flush).
constexpr size_t OUT_SIZE = 8192;
char out[OUT_SIZE];
size_t out_used = 0;
bool out_failed = false;  // a write failed: later records are dropped

void put(const char* bytes, size_t count) {
  while (count > 0) {
    if (out_used == OUT_SIZE && !check_report_flush()) return;
    const size_t room = OUT_SIZE - out_used;
    const size_t n = count < room ? count : room;
    std::memcpy(out + out_used, bytes, n);
    out_used += n;
    bytes += n;
    count -= n;
  }
}

void put_text(const char* text) {
  put(text, std::strlen(text));
}

void put_number(uint64_t value) {
  char digits[24];
  std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(value));
  put_text(digits);
}

// The length of the UTF-8 character at text (2 to 4 bytes) when it is well
// formed, and its code at *code; 0 when the byte begins none. ASCII is not
// asked here.
size_t utf8_character(const unsigned char* text, uint32_t* code) {
  const unsigned char b = text[0];
  size_t n = 0;
  uint32_t c = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
    c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    c = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    c = b & 0x07;
  } else {
    return 0;
  }
  for (size_t k = 1; k < n; ++k) {
    if ((text[k] & 0xC0) != 0x80) return 0;  // also stops at the terminator
    c = (c << 6) | (text[k] & 0x3F);
  }
  const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < least[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *code = c;
  return n;
}

bool is_control(uint32_t code) {
  return code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F);
}

// The path of the text form: a byte that is no part of a printable UTF-8
// character becomes '?'.
void put_text_path(const char* path) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(path);
  for (size_t i = 0; p[i] != 0;) {
    uint32_t code = p[i];
    size_t n = p[i] < 0x80 ? 1 : utf8_character(p + i, &code);
    if (n == 0 || is_control(code)) {
      // Each byte of a C1 control stands in by itself, as a stray byte does.
      const size_t bytes = n == 0 ? 1 : n;
      for (size_t k = 0; k < bytes; ++k) put("?", 1);
      i += bytes;
      continue;
    }
    put(path + i, n);
    i += n;
  }
}

void put_escape(uint32_t value) {
  char escape[8];
  std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(value));
  put_text(escape);
}

// A JSON string of text: '"' and '\\' escaped, control characters and bytes
// that are not UTF-8 as \u00XX, the rest as it is.
void put_json_string(const char* text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  put("\"", 1);
  for (size_t i = 0; p[i] != 0;) {
    uint32_t code = p[i];
    size_t n = p[i] < 0x80 ? 1 : utf8_character(p + i, &code);
    if (n == 0) {
      put_escape(p[i]);  // a byte that is not UTF-8: its value
      ++i;
    } else if (is_control(code)) {
      put_escape(code);
      i += n;
    } else {
      if (code == '"' || code == '\\') put("\\", 1);
      put(text + i, n);
      i += n;
    }
  }
  put("\"", 1);
}

// The words of kinds, in the text form (joined by ", ") or as a JSON list.
void put_kinds(uint8_t kinds, bool json) {
  const uint8_t bits[] = {CHANGE_TRAILING_BLANKS, CHANGE_FULLWIDTH_SPACES, CHANGE_EMPTY_LINE};
  const char* words[] = {trailing_blanks_words, fullwidth_words, empty_line_words};
  bool first = true;
  if (json) put("[", 1);
  for (size_t k = 0; k < sizeof bits; ++k) {
    if ((kinds & bits[k]) == 0) continue;
    if (!first) put_text(json ? "," : ", ");
    first = false;
    if (json) {
      put_json_string(words[k]);
    } else {
      put_text(words[k]);
    }
  }
  if (json) put("]", 1);
}

}  // namespace

void check_report_line(const char* path, uint64_t line, uint64_t column, uint8_t kinds) {
  if (run_settings.check_level == 2) {
    put_text_path(path);
    put(":", 1);
    put_number(line);
    put(":", 1);
    put_number(column);
    put(": ", 2);
    put_kinds(kinds, false);
    put("\n", 1);
  } else if (run_settings.check_level == 3) {
    put_text("{\"path\":");
    put_json_string(path);
    put_text(",\"line\":");
    put_number(line);
    put_text(",\"column\":");
    put_number(column);
    put_text(",\"what\":");
    put_kinds(kinds, true);
    put_text("}\n");
  }
}

void check_report_file(const char* path, const char* result) {
  if (run_settings.check_level != 3) return;
  // The result words without the final '.' of an error's text.
  char words[96];
  std::snprintf(words, sizeof words, "%s", result);
  const size_t length = std::strlen(words);
  if (length > 0 && words[length - 1] == '.') words[length - 1] = 0;
  put_text("{\"path\":");
  put_json_string(path);
  put_text(",\"result\":");
  put_json_string(words);
  put_text("}\n");
  check_report_flush();
}

const char* current_host_path(char* host, size_t size) {
  dos_path_to_host(current_file.shell_path, host, size);
  return host;
}

void check_report_current_file(const char* result) {
  if (run_settings.check_level != 3) return;
  char host[SHELL_PATH_BUFFER * 3];
  check_report_file(current_host_path(host, sizeof host), result);
}

bool check_report_flush() {
  if (out_used != 0 && !out_failed) out_failed = !output_write_bytes(out, out_used);
  out_used = 0;
  return !out_failed;
}
