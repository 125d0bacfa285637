// Option tokens: apply_option and the value checks it uses.
#pragma once
#include <cstddef>
#include <cstdint>

// What became of an option token.
enum class OptionResult {
  APPLIED,      // the run settings changed as it says
  PASSED_OVER,  // not valid: question 1 was answered yes (or m1 said yes): the run goes on
  END_RUN,      // not valid: question 1 was answered no
};
// Applies one option token (it begins with '-' or '/'), or asks question 1
// about it when it is not valid.
OptionResult apply_option(const char* token);
// True when apply_option would apply token (it begins with '-' or '/') as a
// valid option as things stand (option w: its directory exists); the run
// settings are left as they were either way and nothing is asked.
bool is_valid_option(const char* token);
// True when an argument of the host's command line that stayed an option
// (it begins with '/') is taken for a path on drive C: after all: it holds a
// second '/' and is not a valid option, so it can only be a mistyped
// absolute path ("/home/me/no-such-dir/memo.txt"), which as an option passed
// over would leave the run without a target. False for every other text.
bool slash_argument_is_path(const char* argument);
// Decimal digits only, at most maximum. True with *value set; false leaves
// *value untouched. An empty text gives 0.
bool parse_decimal(const char* text, uint32_t maximum, uint32_t* value);
// Sets the extension of option e from text. False leaves it unchanged.
bool set_extension(const char* text);
// True for the bytes allowed in a file-name extension.
bool is_name_char(uint8_t b);

// The two requests of the host's own form, answered on standard output.
inline constexpr uint8_t HOST_REQUEST_NONE = 0;
inline constexpr uint8_t HOST_REQUEST_HELP = 1;     // a lone "--help"
inline constexpr uint8_t HOST_REQUEST_VERSION = 2;  // a lone "--version"
// Which request the arguments make: only a single argument that is exactly
// "--help" or "--version" makes one (the ZIVRA variable plays no part);
// HOST_REQUEST_NONE for every other command line.
uint8_t host_request(int argc, char** argv);
// Long options, as a Linux user writes them: before the first "--" (after
// it every token is a name), "--check" and "--dry-run" become "-k1" (a check
// run: nothing is written); any other token that begins with "--" (but "--"
// itself, and a lone --help or --version) is none of ZIVRA's: false, with a
// line naming it in message (size bytes), so that the run stops before it
// begins and touches nothing. True when every token is ZIVRA's.
bool take_long_options(int argc, char** argv, char* message, size_t size);
// Writes the answer to --help to standard output: the usage text with the
// line of the check option k before the line of option '-', as plain lines
// (LF line ends). True when all of it was written.
bool write_help(const char* usage);
