// Command-line expansion: the ZIVRA variable and the arguments joined into one
// text, '@' references replaced by the lines of their response files, and the
// tokens cut out of that text in place.
#include "driver/cmdline.h"

#include <cstdlib>
#include <cstring>

#include "console/sjis.h"
#include "engine/file_tests.h"
#include "platform/command_line.h"
#include "platform/system.h"
#include "storage/dos_files.h"

char* expanded_command_line = nullptr;

namespace {

constexpr uint32_t TEXT_LIMIT = 65536;      // the expanded text must stay below this many bytes
constexpr uint32_t ARGUMENTS_SIZE = 65536;  // buffer of the joined arguments (and terminator)
constexpr uint16_t PIECE_LIMIT = 511;       // longest piece of a response file's text
constexpr uint16_t READ_SIZE = 4096;        // bytes asked of DOS per read of a response file
constexpr uint16_t NAME_SIZE = 126;         // a response-file name and its terminator
constexpr uint16_t TOKEN_SIZE = 1024;       // longest response-file token given its DOS form
constexpr uint16_t LINE_SIZE = 1024;        // longest response-file line tested as one name

// The arguments joined with one blank between each two. The host allows far
// longer command lines than DOS's 127 characters; any that does not fit here
// could not fit the expanded text either.
char joined_arguments[ARGUMENTS_SIZE];
// The ZIVRA variable in its DOS form (dos_tokens); one that does not fit is
// too long to expand.
char variable_text[ARGUMENTS_SIZE];

// Where the bytes of one expansion go: written at destination (when not null)
// and counted either way. The count saturates, so a gigantic response file
// can never make it wrap below the limit. A response file that grows between
// the two passes must not write past the block that the first pass sized:
// bytes beyond end (when set) are dropped.
struct ExpansionOutput {
  char* destination;  // next byte to write; null while only measuring
  char* end;          // first byte that may not be written, or null for no bound
  uint32_t count;     // bytes produced so far, saturating at 0xFFFFFFFF
  bool check_lines;   // each line of a response file is tested as one name (split_line)
};

// The first line of a response file found (while lines are checked) that
// holds a blank or a tab and yet names an existing file: its tokens would be
// names the user never gave.
struct SplitLine {
  bool found;
  char list[NAME_SIZE];      // the response file's name as referenced
  char line[LINE_SIZE + 1];  // the line as the file holds it, terminated
};
SplitLine split_line;

void put_byte(ExpansionOutput* out, char b) {
  if (out->destination && (!out->end || out->destination < out->end)) *out->destination++ = b;
  if (out->count != 0xFFFFFFFF) ++out->count;
}

// Copies a response-file name (the bytes from name up to a blank or the
// end) into buffer. False when it is empty or longer than a DOS path.
bool take_name(const char* name, char* buffer) {
  uint16_t i = 0;
  while (name[i] != 0 && name[i] != ' ') {
    if (i + 1 >= NAME_SIZE) return false;
    buffer[i] = name[i];
    ++i;
  }
  buffer[i] = 0;
  return i != 0;
}

// True when the open response file holds a NUL byte anywhere: its text would
// end there, so it counts as a binary file. The position is back at the
// start afterwards.
bool holds_nul(uint16_t handle) {
  uint8_t block[READ_SIZE];
  bool found = false;
  for (;;) {
    uint16_t got = fs_read(handle, block, READ_SIZE);
    if (got == FS_FAIL || got == 0) break;
    if (std::memchr(block, 0, got) != nullptr) {
      found = true;
      break;
    }
  }
  fs_seek(handle, 0, 0);
  return found;
}

// The line being put from a response file: the bytes of its current piece
// and the token being gathered, so that each token is put in its DOS form.
struct ResponseLine {
  uint16_t piece;              // bytes of the current piece put so far
  uint16_t token_length;       // bytes gathered in token
  bool token_raw;              // the token outgrew token: the rest goes as it is
  char token[TOKEN_SIZE];      // the token so far, as the file holds it
  char converted[TOKEN_SIZE];  // its DOS form
  // The whole line, kept only while lines are checked.
  uint16_t line_length;          // bytes gathered in text
  bool line_blank;               // the line holds a blank or a tab
  bool line_long;                // the line outgrew text: no name is that long
  char text[LINE_SIZE + 1];      // the line so far, as the file holds it
  char name[LINE_SIZE + 1];      // a part of it, terminated, to be looked up
  char dos_name[LINE_SIZE + 1];  // that part in its DOS form
};

// Puts one byte of a line: after 511 bytes the piece ends with an added blank.
void put_line_byte(ExpansionOutput* out, ResponseLine* line, char b) {
  put_byte(out, b);
  if (++line->piece == PIECE_LIMIT) {
    put_byte(out, ' ');
    line->piece = 0;
  }
}

// Puts the gathered token in its DOS form (a UTF-8 name in code page 932).
void put_token(ExpansionOutput* out, ResponseLine* line) {
  if (!line->token_raw && line->token_length != 0) {
    size_t n = host_text_to_dos(line->token, line->token_length, line->converted);
    for (size_t i = 0; i < n; ++i) put_line_byte(out, line, line->converted[i]);
  }
  line->token_length = 0;
  line->token_raw = false;
}

// Takes one byte of a token: gathered while it fits, else the token so far
// and the byte go as they are (no DOS name is that long).
void take_token_byte(ExpansionOutput* out, ResponseLine* line, char b) {
  if (line->token_raw) {
    put_line_byte(out, line, b);
    return;
  }
  if (line->token_length < TOKEN_SIZE) {
    line->token[line->token_length++] = b;
    return;
  }
  for (uint16_t i = 0; i < line->token_length; ++i) put_line_byte(out, line, line->token[i]);
  line->token_raw = true;
  put_line_byte(out, line, b);
}

// Writes source at destination (room for its length and a terminator) with
// each run of bytes other than blanks and tabs in its DOS form: a name typed
// in UTF-8 in code page 932, as the arguments reach the program.
void dos_tokens(const char* source, char* destination) {
  size_t out = 0;
  size_t i = 0;
  while (source[i] != 0) {
    if (source[i] == ' ' || source[i] == '\t') {
      destination[out++] = source[i++];
      continue;
    }
    size_t end = i;
    while (source[end] != 0 && source[end] != ' ' && source[end] != '\t') ++end;
    out += host_text_to_dos(source + i, end - i, destination + out);
    i = end;
  }
  destination[out] = 0;
}

// True when text (length bytes, REQUIRES: length <= LINE_SIZE), given its DOS
// form token by token as the expansion gives it, names an existing file or
// directory.
bool names_existing(ResponseLine* line, const char* text, uint16_t length) {
  std::memcpy(line->name, text, length);
  line->name[length] = 0;
  dos_tokens(line->name, line->dos_name);
  return fs_get_attr(line->dos_name) != FS_FAIL;
}

// Ends the line gathered so far: while lines are checked and none was found
// yet, a line holding a blank or a tab that names an existing file, as it is
// or without the blanks and tabs around it, becomes split_line.
void end_line(const ExpansionOutput* out, ResponseLine* line, const char* list) {
  const bool test = out->check_lines && !split_line.found && line->line_blank && !line->line_long;
  const uint16_t length = line->line_length;
  line->line_length = 0;
  line->line_blank = false;
  line->line_long = false;
  if (!test) return;
  const char* text = line->text;
  uint16_t first = 0;
  uint16_t end = length;
  while (first < end && (text[first] == ' ' || text[first] == '\t')) ++first;
  while (end > first && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  bool inner_blank = false;
  for (uint16_t i = first; i < end; ++i) {
    if (text[i] == ' ' || text[i] == '\t') inner_blank = true;
  }
  const bool trimmed = first != 0 || end != length;
  if (!names_existing(line, text, length) &&
      !(trimmed && inner_blank && names_existing(line, text + first, end - first))) {
    return;
  }
  split_line.found = true;
  text_copy(split_line.list, list);
  std::memcpy(split_line.line, text, length);
  split_line.line[length] = 0;
}

// Keeps byte b of the line while lines are checked.
void keep_line_byte(const ExpansionOutput* out, ResponseLine* line, char b) {
  if (!out->check_lines || line->line_long) return;
  if (line->line_length == LINE_SIZE) {
    line->line_long = true;
    return;
  }
  line->text[line->line_length++] = b;
  if (b == ' ' || b == '\t') line->line_blank = true;
}

// Puts the text of the open response file handle, read as DOS text mode does
// (CR dropped, Ctrl-Z or a read error ends it), each token in its DOS form,
// as pieces of at most 511 bytes: a piece that ends with its line feed gets a
// blank instead, any other piece is followed by an added blank. While only
// measuring, the reading stops as soon as the count is past the limit: the
// text cannot be built then anyway. While lines are checked, each line of
// the file named list is tested as end_line says.
void put_response_text(ExpansionOutput* out, uint16_t handle, const char* list) {
  uint8_t block[READ_SIZE];
  ResponseLine line;
  line.piece = 0;
  line.token_length = 0;
  line.token_raw = false;
  line.line_length = 0;
  line.line_blank = false;
  line.line_long = false;
  for (;;) {
    if (!out->destination && out->count >= TEXT_LIMIT) return;
    uint16_t got = fs_read(handle, block, READ_SIZE);
    if (got == FS_FAIL || got == 0) break;
    for (uint16_t i = 0; i < got; ++i) {
      uint8_t b = block[i];
      if (b == 0x0D) continue;
      if (b == 0x1A) {
        got = 0;
        break;
      }
      if (b == '\n') {
        end_line(out, &line, list);
        put_token(out, &line);
        put_byte(out, ' ');
        line.piece = 0;
        continue;
      }
      keep_line_byte(out, &line, static_cast<char>(b));
      if (b == ' ' || b == '\t') {
        put_token(out, &line);
        put_line_byte(out, &line, static_cast<char>(b));
        continue;
      }
      take_token_byte(out, &line, static_cast<char>(b));
    }
    if (got == 0) break;
  }
  end_line(out, &line, list);
  put_token(out, &line);
  if (line.piece != 0) put_byte(out, ' ');
}

// The expansion of one source, shared by both passes so that the measure is
// always exactly what is written. Updates *state at every toggle.
void expand_source(ExpansionOutput* out, const char* source, uint8_t* state) {
  char name[NAME_SIZE];
  uint32_t i = 0;
  while (source[i] != 0) {
    char b = source[i];
    char next = source[i + 1];
    bool is_toggle = (b == '/' || (b == '-' && *state == 1)) && next == '-' &&
                     (source[i + 2] == ' ' || source[i + 2] == 0);
    if (is_toggle) {
      *state = *state ? 0 : 1;
    } else if (b == '@' && *state == 1 && (i == 0 || source[i - 1] == ' ')) {
      const char* after = source + i + 1;
      if (take_name(after, name) && !is_binary_file(name)) {
        uint16_t handle = fs_open(name, 0);
        // Once the count is past the limit the text is too long whatever
        // the file holds: it need not be read through for a NUL.
        bool measured_out = !out->destination && out->count >= TEXT_LIMIT;
        if (handle != FS_FAIL && !measured_out && holds_nul(handle)) {
          fs_close(handle);
          handle = FS_FAIL;
        }
        if (handle != FS_FAIL) {
          put_response_text(out, handle, name);
          fs_close(handle);
          // Go on with the byte that ended the name.
          uint32_t end = i + 1;
          while (source[end] != 0 && source[end] != ' ') ++end;
          i = end;
          continue;
        }
      }
    }
    put_byte(out, b);
    ++i;
  }
}

// Writes the expansion of source at destination and a terminator, never at
// or beyond end (when not null; REQUIRES: end > destination).
void write_bounded(char* destination, char* end, const char* source, uint8_t* state) {
  ExpansionOutput out{destination, end ? end - 1 : nullptr, 0, false};
  expand_source(&out, source, state);
  *out.destination = 0;
}

// Joins the arguments into joined_arguments and gives the ZIVRA variable its
// DOS form in variable_text: true with *variable at that text (null when the
// variable is not set); false when either does not fit, which is too long to
// expand.
bool join_sources(int argc, char** argv, const char** variable) {
  uint32_t joined = 0;
  joined_arguments[0] = 0;
  for (int a = 1; a < argc; ++a) {
    if (a > 1) {
      if (joined + 1 >= ARGUMENTS_SIZE) return false;
      joined_arguments[joined++] = ' ';
    }
    for (const char* p = argv[a]; *p != 0; ++p) {
      if (joined + 1 >= ARGUMENTS_SIZE) return false;
      joined_arguments[joined++] = *p;
    }
  }
  joined_arguments[joined] = 0;

  *variable = env_value("ZIVRA");
  if (*variable) {
    if (std::strlen(*variable) >= ARGUMENTS_SIZE) return false;
    dos_tokens(*variable, variable_text);
    *variable = variable_text;
  }
  return true;
}

}  // namespace

uint32_t measure_expansion(const char* source, uint8_t* state) {
  ExpansionOutput out{nullptr, nullptr, 0, false};
  expand_source(&out, source, state);
  return out.count;
}

void write_expansion(char* destination, const char* source, uint8_t* state) {
  write_bounded(destination, nullptr, source, state);
}

Expansion expand_command_line(int argc, char** argv) {
  const char* variable = nullptr;
  if (!join_sources(argc, argv, &variable)) return Expansion::TOO_LONG;
  uint8_t state = 1;
  uint64_t first = variable ? measure_expansion(variable, &state) : 0;
  uint64_t second = argc > 1 ? measure_expansion(joined_arguments, &state) : 0;
  if (first + second + 2 >= TEXT_LIMIT) return Expansion::TOO_LONG;

  const size_t size = static_cast<size_t>(first + second + 2);
  char* text = static_cast<char*>(std::malloc(size));
  if (!text) return Expansion::NO_MEMORY;
  char* end = text + size;
  // All zero, so that a response file that shrank between the passes leaves
  // no unset bytes behind its text.
  std::memset(text, 0, size);
  state = 1;
  if (first != 0) {
    // Room for the blank and the arguments' part stays reserved.
    write_bounded(text, end - 1 - second, variable, &state);
    text[first] = ' ';
    text[first + 1] = 0;
    ++first;
  }
  if (second != 0) write_bounded(text + first, end, joined_arguments, &state);
  expanded_command_line = text;
  return Expansion::DONE;
}

bool response_line_splits_a_name(int argc, char** argv, char* message, size_t size) {
  const char* variable = nullptr;
  if (!join_sources(argc, argv, &variable)) return false;
  split_line.found = false;
  // Read as the measuring pass reads, through the same toggles; one count
  // for both sources stops the reading no later than the run's own measure.
  ExpansionOutput out{nullptr, nullptr, 0, true};
  uint8_t state = 1;
  if (variable) expand_source(&out, variable, &state);
  if (argc > 1) expand_source(&out, joined_arguments, &state);
  if (!split_line.found) return false;
  split_line_message(split_line.list, split_line.line, message, size);
  return true;
}

bool next_token(char* text, uint16_t length, uint16_t* position) {
  uint32_t i = 0;
  if (*position != BEFORE_FIRST_TOKEN) {
    i = *position;
    while (i < length && text[i] != 0) ++i;
    ++i;
  }
  while (i < length && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i >= length) return false;
  *position = static_cast<uint16_t>(i);
  while (i < length && text[i] != ' ' && text[i] != '\t' && text[i] != 0) ++i;
  text[i] = 0;
  return true;
}

void release_command_line() {
  std::free(expanded_command_line);
  expanded_command_line = nullptr;
}

StandardInputUse standard_input_use(const char* text) {
  uint32_t filters = 0;
  uint32_t others = 0;
  bool dash_off = false;
  for (uint32_t i = 0; text[i] != 0;) {
    if (text[i] == ' ' || text[i] == '\t') {
      ++i;
      continue;
    }
    uint32_t length = 0;
    while (text[i + length] != 0 && text[i + length] != ' ' && text[i + length] != '\t') ++length;
    const char* token = text + i;
    i += length;
    const bool option = token[0] == '/' || (token[0] == '-' && !dash_off);
    if (!option) {
      ++others;
    } else if (token[0] == '-' && length == 1) {
      ++filters;
    } else if (length == 2 && token[1] == '-') {
      dash_off = !dash_off;  // the toggle -- or /-
    }
  }
  if (filters == 0) return StandardInputUse::NONE;
  return filters == 1 && others == 0 ? StandardInputUse::FILTER : StandardInputUse::AMONG_OTHERS;
}
