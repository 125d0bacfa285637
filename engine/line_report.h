// The line report of a check run: for each line of a text, what cleaning
// with the given options would change in it and the first byte it would
// change, found in one pass over the text given chunk by chunk (a line may
// run across chunk edges), in memory that does not grow with the text; and
// the records of those lines written for a file or a stream.
#pragma once
#include <cstddef>
#include <cstdint>

#include "console/check_report.h"
#include "engine/clean/clean_options.h"

// One line that cleaning would change.
struct LineChange {
  uint64_t line;    // its number in the text before cleaning, from 1
  uint64_t column;  // the first byte of it that cleaning changes, in bytes from 1
  uint8_t kinds;    // CHANGE_* bits (console/check_report.h), not 0
};

// The state of the pass over one text: what the line in hand holds so far.
struct LineFinder {
  bool convert_fullwidth;  // option z
  uint16_t blank_limit;    // option l
  TextEncoding encoding;   // the text's encoding
  EncodingBytes bytes;     // its lead bytes and ideographic space
  uint64_t line;           // number of the line in hand, from 1
  uint64_t length;         // its bytes so far, a CR at its end included
  uint64_t kept;           // of those, the bytes left once trailing blanks are stripped
  uint64_t kept_before;    // the same for the line one byte shorter (before its last byte)
  uint64_t kept_before2;   // and for the line two bytes shorter
  uint64_t first_pair;     // offset of its first full-width space that z turns into
                           // spaces; NO_PAIR for none
  uint32_t lead_run;       // lead-range bytes in a row that end at its last byte
  uint16_t empty_run;      // empty lines in a row that stay, before the line in hand
  uint8_t space_done;      // bytes of a full-width space that begins a character which
                           // end at its last byte, while it lacks its last one; 0 none
  bool last_ss3;           // EUC-JP: its last byte is 0x8F, so the next begins no character
  bool last_cr;            // its last byte is CR
  bool first_cr;           // its first byte is CR
};

inline constexpr uint64_t NO_PAIR = ~static_cast<uint64_t>(0);

// Begins the pass over a text cleaned with options (z, l and the encoding
// are read; the progress fields are not).
void line_finder_start(LineFinder* finder, const CleanOptions& options);

// Takes bytes of the text, from where the last call stopped, up to the end
// of the first line among them that cleaning would change. True: that line
// ended (with its LF) within them, *change describes it, and *used bytes were
// taken (the LF is the last one); the caller calls again with the rest.
// False: all count bytes were taken (*used = count) and no line they end
// would change; the line in hand may go on in the next bytes.
bool line_finder_take(LineFinder* finder, const uint8_t* bytes, size_t count, size_t* used,
                      LineChange* change);

// The end of the text: true with *change when its last line, one that no LF
// ends, would change (stripped, or removed when nothing is left of it);
// false when there is none or it stays as it is.
bool line_finder_end(LineFinder* finder, LineChange* change);

// The records of a text given chunk by chunk, written under one path (the
// host's form of the name, "-" for standard input): line_report_start, then
// line_report_text for each chunk in order, then line_report_end, which also
// sends the records to standard output.
struct LineReport {
  LineFinder finder;  // the pass over the text
  const char* path;   // the name the records give; the caller keeps it
  uint64_t changed;   // lines reported so far
};
void line_report_start(LineReport* report, const CleanOptions& options, const char* path);
void line_report_text(LineReport* report, const uint8_t* bytes, size_t count);
// Returns the number of lines reported for the text.
uint64_t line_report_end(LineReport* report);

// The records of the file in hand (CurrentFile), read again from its start
// through its input handle (size bytes), under its shell path. Nothing is
// written to the file. Returns true when it was read to its end, false when
// a read failed (the records of the lines before are written).
bool report_current_file_lines(const CleanOptions& options, uint32_t size);
