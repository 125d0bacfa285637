// RunSettings: everything the options decide for the run. The options of
// driver/ set it; every folder reads it.
#pragma once
#include <cstdint>

// flags bits.
inline constexpr uint16_t KEEP_ATTRIBUTES = 0x0001;    // a: attributes back after in-place write
inline constexpr uint16_t KEEP_TIMESTAMP = 0x0002;     // t: date and time kept in place
inline constexpr uint16_t CHECK_SPACE = 0x0004;        // f: room tested before writing elsewhere
inline constexpr uint16_t CONVERT_FULLWIDTH = 0x0008;  // z: full-width spaces become two spaces
inline constexpr uint16_t SHOW_BAR = 0x0010;           // c: a bar of marks instead of the counter
inline constexpr uint16_t DOT_STEP_SET = 0x0020;       // x: dot_step is not 0
inline constexpr uint16_t NEW_EXTENSION = 0x0040;      // e: result goes to the name with extension
inline constexpr uint16_t OUTPUT_NAMED = 0x0080;       // o: next target's first file to output_name
inline constexpr uint16_t DASH_OFF = 0x0100;           // -: a token beginning with '-' is a target
inline constexpr uint16_t CHECK_ONLY = 0x0200;         // k: files read and tested, nothing written
// The flags of a run before its options: f, z and x on.
inline constexpr uint16_t DEFAULT_FLAGS = CHECK_SPACE | CONVERT_FULLWIDTH | DOT_STEP_SET;

// Exit codes of a run.
inline constexpr int EXIT_DONE = 0;    // the run went to its end; the usage text; a host answer
inline constexpr int EXIT_FAILED = 1;  // question 0 or 1 answered no, a fatal error, or a
                                       // host answer that standard output refused
// The exit code of a check run (option k) that found a file cleaning would
// change (a no to question 0 or 1, EXIT_FAILED, goes before it).
inline constexpr int EXIT_WOULD_CHANGE = 3;
// A check run that would change nothing, but where a target matched nothing
// or a file could not be checked (files_unchecked): a CI never passes a tree
// it did not read.
inline constexpr int EXIT_NOT_CHECKED = 4;

// text_encoding values (option j): how the encoding of each file's text is had.
inline constexpr uint8_t TEXT_SJIS_DEFAULT = 0;  // j0, j: Shift-JIS, and UTF-8 text refused
inline constexpr uint8_t TEXT_DECIDED = 1;       // j1: decided per file from its whole text
inline constexpr uint8_t TEXT_SJIS = 2;          // jS: Shift-JIS for every file, nothing refused
inline constexpr uint8_t TEXT_EUC = 3;           // jE: EUC-JP for every file
inline constexpr uint8_t TEXT_UTF8 = 4;          // jU: UTF-8 for every file

// Buffers of names and paths: 125 bytes and the terminator.
inline constexpr uint16_t PATH_BUFFER = 126;

struct RunSettings {
  uint16_t flags;                 // option bits above
  uint16_t blank_limit;           // l: consecutive empty lines allowed to stay
  uint8_t answer_mode;            // m: 0 ask, 1 yes unasked, 2 no unasked
  uint8_t message_level;          // n: 0 most messages .. 3 fewest
  uint8_t check_level;            // k: 0 off, 1 check, 2 and lines to change on standard
                                  // output, 3 the same as JSON Lines (CHECK_ONLY when not 0)
  uint32_t dot_step;              // x: input bytes per mark; 0 derives it from the size
  char work_path[PATH_BUFFER];    // work directory with trailing backslash (+ temporary name)
  char output_name[PATH_BUFFER];  // option o's name; the output name of the file in hand
  char extension[5];              // e: '.' and 0..3 bytes
  uint8_t text_encoding;          // j: TEXT_* above; TEXT_SJIS_DEFAULT by default
};

extern RunSettings run_settings;
