// The records of a check run (options k2 and k3) on standard output: one for
// every line that cleaning would change, as "path:line:column: what" (k2) or
// as JSON Lines (k3), and at k3 one for every file with its result.
#pragma once
#include <cstddef>
#include <cstdint>

// What cleaning would do to a line (bits of a line record's kinds).
inline constexpr uint8_t CHANGE_TRAILING_BLANKS = 0x01;   // blanks at its end removed
inline constexpr uint8_t CHANGE_FULLWIDTH_SPACES = 0x02;  // a full-width space that stays
                                                          // becomes two spaces (option z)
inline constexpr uint8_t CHANGE_EMPTY_LINE = 0x04;        // an empty line beyond option l's limit,
                                                          // removed whole

// The words of each kind in a record, in the order they are listed.
extern const char trailing_blanks_words[];  // "trailing blanks"
extern const char fullwidth_words[];        // "full-width spaces"
extern const char empty_line_words[];       // "empty line beyond the limit"
// The result words of a file record (k3) besides a file error's text.
extern const char would_change_words[];  // "would change"
extern const char unchanged_words[];     // "unchanged"
extern const char no_match_words[];      // "no match" (a target that matched nothing)

// Writes the record of one line that cleaning would change, when the run's
// check level is 2 (text) or 3 (JSON); nothing at other levels. path is in
// the host's form (dos_path_to_host), line and column count from 1, column
// in bytes; kinds is not 0. Text form: "path:line:column: what" with the
// kinds' words joined by ", ", each byte of the path that is not part of a
// printable UTF-8 character (not UTF-8, a control byte, a C1 control) shown
// as '?'. JSON form: {"path":...,"line":N,"column":N,"what":[...]}, where
// '"' and '\\' are escaped, a control character (below 0x20, DEL, C1) is
// written \u00XX of its code, and a byte that is not UTF-8 \u00XX of the
// byte; every other character as its UTF-8 bytes.
void check_report_line(const char* path, uint64_t line, uint64_t column, uint8_t kinds);

// Writes, when the run's check level is 3, the record of one file's result:
// {"path":...,"result":"..."}, with result the words given (a final '.'
// left out). Nothing at other levels.
void check_report_file(const char* path, const char* result);

// The record of the file in hand's result at check level 3: its shell path
// in the host's form and the result words (as check_report_file).
void check_report_current_file(const char* result);

// The shell path of the file in hand (CurrentFile's) in the host's form,
// written at host (size bytes) and returned.
const char* current_host_path(char* host, size_t size);

// Sends the records that wait to standard output. True when everything
// given so far was written; false once a write failed (a closed pipe, a
// full disk), after which later records are dropped.
bool check_report_flush();
