// Option tokens: apply_option changes one run setting per token; the value
// checks it uses (decimal numbers, the extension of option e).
#include "driver/options.h"

#include <cstdio>
#include <cstring>

#include "console/messages.h"
#include "console/sjis.h"
#include "platform/command_line.h"
#include "records/run_settings.h"
#include "storage/work_dir.h"

namespace {

// Refused in a file-name extension (besides the blank and control bytes).
const char invalid_name_chars[] = "\x22*+,./:;<=>?[\\]`|";

// True when text is exactly one character c.
bool is_only(const char* text, char c) {
  return text[0] == c && text[1] == 0;
}

// Option a, t, f, z or c: empty or "0" clears bit, "1" sets it.
bool apply_switch(const char* value, uint16_t bit) {
  if (value[0] == 0 || is_only(value, '0')) {
    run_settings.flags = static_cast<uint16_t>(run_settings.flags & ~bit);
  } else if (is_only(value, '1')) {
    run_settings.flags = static_cast<uint16_t>(run_settings.flags | bit);
  } else {
    return false;
  }
  return true;
}

// Option m or n: empty or one digit from 0 to highest.
bool apply_level(const char* value, char highest, uint8_t* setting) {
  if (value[0] == 0) {
    *setting = 0;
    return true;
  }
  if (value[1] != 0 || value[0] < '0' || value[0] > highest) return false;
  *setting = static_cast<uint8_t>(value[0] - '0');
  return true;
}

bool apply_extension(const char* value) {
  if (value[0] == 0 || is_only(value, '0')) {
    run_settings.flags = static_cast<uint16_t>(run_settings.flags & ~NEW_EXTENSION);
    return true;
  }
  if (is_only(value, '1')) {
    if (run_settings.extension[0] == 0) text_copy(run_settings.extension, ".");
  } else if (!set_extension(value)) {
    return false;
  }
  run_settings.flags |= NEW_EXTENSION;
  return true;
}

bool apply_work_dir(const char* value) {
  if (value[0] == 0 || is_only(value, '0')) return set_work_dir(0, value);
  if (is_only(value, '1')) return set_work_dir(1, value);
  return set_work_dir(2, value);
}

// Option j: empty or "0" Shift-JIS (UTF-8 text refused), "1" decided per
// file, "S", "E" or "U" (either case) Shift-JIS, EUC-JP or UTF-8 for every
// file.
bool apply_text_encoding(const char* value) {
  uint8_t mode = TEXT_SJIS_DEFAULT;
  if (value[0] != 0 && value[1] != 0) return false;
  switch (to_upper_ascii(static_cast<uint8_t>(value[0]))) {
    case 0:
    case '0':
      mode = TEXT_SJIS_DEFAULT;
      break;
    case '1':
      mode = TEXT_DECIDED;
      break;
    case 'S':
      mode = TEXT_SJIS;
      break;
    case 'E':
      mode = TEXT_EUC;
      break;
    case 'U':
      mode = TEXT_UTF8;
      break;
    default:
      return false;
  }
  run_settings.text_encoding = mode;
  return true;
}

// True when the option was valid and applied.
bool apply_letter(uint16_t letter, const char* value) {
  uint32_t number = 0;
  switch (letter) {
    case 'A':
      return apply_switch(value, KEEP_ATTRIBUTES);
    case 'T':
      return apply_switch(value, KEEP_TIMESTAMP);
    case 'F':
      return apply_switch(value, CHECK_SPACE);
    case 'Z':
      return apply_switch(value, CONVERT_FULLWIDTH);
    case 'C':
      return apply_switch(value, SHOW_BAR);
    case 'K':
      // 0 off; 1 check; 2 and 3 check and list the lines that would change.
      if (!apply_level(value, '3', &run_settings.check_level)) return false;
      if (run_settings.check_level != 0) {
        run_settings.flags |= CHECK_ONLY;
      } else {
        run_settings.flags = static_cast<uint16_t>(run_settings.flags & ~CHECK_ONLY);
      }
      return true;
    case 'L':
      if (!parse_decimal(value, 65535, &number)) return false;
      run_settings.blank_limit = static_cast<uint16_t>(number);
      return true;
    case 'X':
      if (!parse_decimal(value, 0x7FFFFFFF, &number)) return false;
      run_settings.dot_step = number;
      if (number != 0) {
        run_settings.flags |= DOT_STEP_SET;
      } else {
        run_settings.flags = static_cast<uint16_t>(run_settings.flags & ~DOT_STEP_SET);
      }
      return true;
    case 'M':
      return apply_level(value, '2', &run_settings.answer_mode);
    case 'N':
      return apply_level(value, '3', &run_settings.message_level);
    case 'E':
      return apply_extension(value);
    case 'W':
      return apply_work_dir(value);
    case 'J':
      return apply_text_encoding(value);
    case 'O':
      if (value[0] == 0) return false;
      sjis_copy_bounded(run_settings.output_name, value, PATH_BUFFER - 1);
      run_settings.flags |= OUTPUT_NAMED;
      return true;
    case '-':
      if (value[0] != 0) return false;
      run_settings.flags ^= DASH_OFF;
      return true;
    default:
      return false;
  }
}

}  // namespace

OptionResult apply_option(const char* token) {
  uint8_t raw_letter = static_cast<uint8_t>(token[1]);
  uint16_t letter = to_upper_ascii(raw_letter);
  if (raw_letter != 0 && apply_letter(letter, token + 2)) return OptionResult::APPLIED;
  // Invalid: question 1 shows the letter in capitals, a blank for '-' or '/'
  // alone; a control byte of the token is shown as a stand-in.
  char shown[2] = {raw_letter == 0 ? ' ' : static_cast<char>(letter), 0};
  sjis_make_visible(shown);
  return ask_user(QUESTION_INVALID_OPTION, static_cast<uint8_t>(shown[0])) == Answer::NO
             ? OptionResult::END_RUN
             : OptionResult::PASSED_OVER;
}

bool is_valid_option(const char* token) {
  // A valid option changes only the run settings: applied to them and then
  // put back as they were.
  const RunSettings saved = run_settings;
  const uint8_t raw_letter = static_cast<uint8_t>(token[1]);
  const bool valid = raw_letter != 0 && apply_letter(to_upper_ascii(raw_letter), token + 2);
  run_settings = saved;
  return valid;
}

bool slash_argument_is_path(const char* argument) {
  if (argument[0] != '/' || std::strchr(argument + 1, '/') == nullptr) return false;
  return !is_valid_option(argument);
}

bool parse_decimal(const char* text, uint32_t maximum, uint32_t* value) {
  uint32_t v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    uint32_t digit = static_cast<uint32_t>(*p - '0');
    if (digit > maximum) return false;
    // v * 10 + digit > maximum, tested without wrapping around.
    if (v > (maximum - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *value = v;
  return true;
}

bool set_extension(const char* text) {
  if (is_only(text, '.')) {
    text_copy(run_settings.extension, ".");
    return true;
  }
  uint16_t n = 0;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  while (p[n] != 0 && n <= 3) {
    if (is_lead_byte(p[n]) && is_trail_byte(p[n + 1])) {
      n = static_cast<uint16_t>(n + 2);
    } else if (is_name_char(p[n])) {
      ++n;
    } else {
      return false;
    }
  }
  if (n > 3) return false;
  run_settings.extension[0] = '.';
  for (uint16_t i = 0; i < n; ++i) run_settings.extension[i + 1] = text[i];
  run_settings.extension[n + 1] = 0;
  return true;
}

bool is_name_char(uint8_t b) {
  if (b >= 0xA1 && b <= 0xDF) return true;
  if (b < 0x21 || b > 0x7E) return false;
  for (const char* p = invalid_name_chars; *p; ++p) {
    if (static_cast<uint8_t>(*p) == b) return false;
  }
  return true;
}

namespace {

// The usage line before which the check option's line goes.
const char dash_option_line[] = "\r\n    -   ";
constexpr uint16_t HELP_SIZE = 4096;  // the help text and its terminator

}  // namespace

uint8_t host_request(int argc, char** argv) {
  if (argc != 2) return HOST_REQUEST_NONE;
  if (std::strcmp(argv[1], "--help") == 0) return HOST_REQUEST_HELP;
  if (std::strcmp(argv[1], "--version") == 0) return HOST_REQUEST_VERSION;
  return HOST_REQUEST_NONE;
}

bool take_long_options(int argc, char** argv, char* message, size_t size) {
  static char check_run[] = "-k1";
  if (host_request(argc, argv) != HOST_REQUEST_NONE) return true;
  for (int a = 1; a < argc; ++a) {
    const char* token = argv[a];
    if (std::strcmp(token, "--") == 0) return true;
    if (std::strncmp(token, "--", 2) != 0) continue;
    if (std::strcmp(token, "--check") == 0 || std::strcmp(token, "--dry-run") == 0) {
      argv[a] = check_run;
      continue;
    }
    // The token is outside text: its control bytes are shown as stand-ins.
    char shown[64];
    sjis_copy_bounded(shown, token, sizeof shown - 1);
    std::snprintf(message, size,
                  "unknown option \x22%s\x22 (the long options are --check, --dry-run, "
                  "--help and --version); nothing was done",
                  sjis_make_visible(shown));
    return false;
  }
  return true;
}

bool write_help(const char* usage) {
  char help[HELP_SIZE];
  const size_t usage_length = std::strlen(usage);
  const size_t line_length = std::strlen(check_option_line);
  const char* dash = std::strstr(usage, dash_option_line);
  if (!dash || usage_length + line_length >= HELP_SIZE) return output_write_plain(usage);
  const size_t head = static_cast<size_t>(dash - usage) + 2;  // up to the CR LF before it
  std::memcpy(help, usage, head);
  std::memcpy(help + head, check_option_line, line_length);
  std::memcpy(help + head + line_length, usage + head, usage_length - head + 1);
  return output_write_plain(help);
}
