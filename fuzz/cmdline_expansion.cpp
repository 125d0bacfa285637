// Fuzz target: the two passes of the command-line expansion against each
// other. measure_expansion must count exactly the bytes write_expansion
// writes (or, for a text too long to hold, say so truly), and both must leave
// the same state; expand_command_line must hold exactly the text the passes
// give for the ZIVRA variable and the arguments, or refuse one that is too
// long. The look for a response-file line that would split a name reads the
// same files first: its message stays within its buffer, and the expansion
// after it is unchanged.
//
// The input, cut at each pair of NUL bytes: the command line (its blanks
// separate the arguments), the text of response file A, that of response
// file B, and the ZIVRA variable (unset when the input has no fourth part).
// Each '%' of the command line and the variable stands for the scratch
// directory where the files lie and a '/', so "@%A" and "@%b" name them and
// "@%C" names none. The input runs in the scratch directory: a name without
// '%' ("@A", "@b", "@README.md") is looked up there too, so that no
// reference reads a file whose length the bound below does not know (the
// files of the directory the fuzzer was started in, for one).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/cmdline.h"
#include "fuzz/fuzz_support.h"
#include "platform/command_line.h"

namespace {

constexpr uint32_t TEXT_LIMIT = 65536;  // an expansion must stay below this many bytes

// The text up to its first NUL byte (what a C string of it holds), each '%'
// replaced by the scratch directory and a '/'.
std::string c_text(const std::string& text) {
  std::string out;
  for (char c : text.substr(0, text.find('\0'))) {
    if (c == '%') {
      out += fuzz_scratch_dir().string() + "/";
    } else {
      out += c;
    }
  }
  return out;
}

// The most bytes any expansion of source can produce: each '@' that may
// begin a reference (first, or after a blank) replaced by the longer response
// file, every byte of it once, a blank added per piece of 511 and one at the
// end.
size_t expansion_bound(const std::string& source, size_t longest_file) {
  size_t references = 0;
  for (size_t i = 0; i < source.size(); ++i) {
    if (source[i] == '@' && (i == 0 || source[i - 1] == ' ')) ++references;
  }
  return source.size() + references * (longest_file + longest_file / 511 + 2);
}

// The expansion of source from *state as write_expansion writes it into a
// block of exactly the measured size (so that one byte more is a heap
// overflow), checked against the measure (left at *measured); leaves *state
// as the passes do. A text of TEXT_LIMIT bytes or more is written into a
// block of bound bytes and must indeed be that long; it is returned empty.
std::string both_passes(const std::string& source, uint8_t* state, size_t bound,
                        uint32_t* measured_out) {
  uint8_t measured_state = *state;
  const uint32_t measured = measure_expansion(source.c_str(), &measured_state);
  *measured_out = measured;
  const size_t size = measured < TEXT_LIMIT ? measured + 1 : bound + 1;
  char* block = static_cast<char*>(std::malloc(size));
  fuzz_check(block != nullptr, "the block of the written text");
  write_expansion(block, source.c_str(), state);
  const size_t written = std::strlen(block);
  fuzz_check(*state == measured_state, "the measure leaves the state the write leaves");
  std::string text;
  if (measured < TEXT_LIMIT) {
    fuzz_check(written == measured, "the measure counts exactly the bytes written");
    text.assign(block, written);
  } else {
    fuzz_check(written >= TEXT_LIMIT, "a text measured as too long is too long");
  }
  std::free(block);
  return text;
}

// The ZIVRA variable in the form the expansion takes it: each run of bytes
// other than blanks and tabs in its DOS form.
std::string dos_form(const std::string& variable) {
  std::string out;
  size_t i = 0;
  while (i < variable.size()) {
    if (variable[i] == ' ' || variable[i] == '\t') {
      out += variable[i++];
      continue;
    }
    size_t end = i;
    while (end < variable.size() && variable[end] != ' ' && variable[end] != '\t') ++end;
    std::string converted(end - i, '\0');
    converted.resize(host_text_to_dos(variable.data() + i, end - i, converted.data()));
    out += converted;
    i = end;
  }
  return out;
}

// Runs expand_command_line on the arguments of line (cut at each blank, so
// that their join is line again) and the variable (when set), and checks the
// held text against the two passes run with the same flow of the state: the
// variable's expansion, a blank and the arguments' expansion (the variable's
// part and its blank only when it gives a byte), refused when it would need
// TEXT_LIMIT bytes or more with its blank and terminator.
void check_whole_line(const std::string& line, const std::string* variable, size_t longest_file) {
  std::vector<std::string> arguments{"zivra"};
  if (!line.empty()) {
    size_t start = 0;
    for (;;) {
      size_t blank = line.find(' ', start);
      arguments.push_back(line.substr(start, blank - start));
      if (blank == std::string::npos) break;
      start = blank + 1;
    }
  }
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (variable) {
    setenv("ZIVRA", variable->c_str(), 1);
  } else {
    unsetenv("ZIVRA");
  }

  uint8_t state = 1;
  uint64_t needed = 2;
  uint32_t measured = 0;
  std::string expected;
  if (variable) {
    const std::string source = dos_form(*variable);
    expected = both_passes(source, &state, expansion_bound(source, longest_file), &measured);
    needed += measured;
    if (!expected.empty()) expected += ' ';
  }
  if (arguments.size() > 1) {
    expected += both_passes(line, &state, expansion_bound(line, longest_file), &measured);
    needed += measured;
  }

  // A small buffer, so that a long line or list name is cut.
  char message[64];
  std::memset(message, '#', sizeof message);
  if (response_line_splits_a_name(static_cast<int>(argv.size() - 1), argv.data(), message,
                                  sizeof message)) {
    fuzz_check(std::memchr(message, 0, sizeof message) != nullptr,
               "the split line's message ends within its buffer");
  }

  const Expansion result = expand_command_line(static_cast<int>(argv.size() - 1), argv.data());
  if (needed >= TEXT_LIMIT) {
    fuzz_check(result == Expansion::TOO_LONG, "a command line too long to hold is refused");
    return;
  }
  fuzz_check(result == Expansion::DONE, "a command line that fits is held");
  char* text = expanded_command_line;
  fuzz_check(std::strlen(text) == expected.size() && expected == text,
             "the held text is the variable's expansion, a blank and the arguments' one");
  // The tokens are cut in place within the text.
  const uint16_t length = static_cast<uint16_t>(expected.size());
  uint16_t position = BEFORE_FIRST_TOKEN;
  while (next_token(text, length, &position)) fuzz_check(position < length, "a token in the text");
  release_command_line();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path before = fuzz_enter_scratch_dir();
  std::vector<std::string> parts = fuzz_sections(data, size, 4);
  const bool variable_set = parts.size() == 4;
  parts.resize(4);
  fuzz_write_file("A", parts[1]);
  fuzz_write_file("B", parts[2]);
  const std::string line = c_text(parts[0]);
  const size_t longest = std::max(parts[1].size(), parts[2].size());
  // From state 1, as a command line begins, in check_whole_line; here from
  // state 0, as after a toggle.
  uint8_t state = 0;
  uint32_t measured = 0;
  both_passes(line, &state, expansion_bound(line, longest), &measured);
  const std::string variable = c_text(parts[3]);
  check_whole_line(line, variable_set ? &variable : nullptr, longest);
  fuzz_leave_scratch_dir(before);
  return 0;
}
