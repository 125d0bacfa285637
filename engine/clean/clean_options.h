// The options of the cleaning, as one value that the caller passes to every
// procedure that cleans or checks text: the cleaning reads nothing of the
// run's settings, so that a pass with other options (a journal's finishing
// pass) needs no change to them.
#pragma once
#include <cstdint>

#include "engine/clean/byte_classes.h"

struct CleanOptions {
  bool convert_fullwidth;  // z: each ideographic space becomes two spaces
  uint16_t blank_limit;    // l: consecutive empty lines allowed to stay
  bool line_by_line;       // c: the line loop, line by line, so that the bar counts bytes
  bool show_progress;      // the counter and the bar move on with the lines; false: neither
                           // is touched (a pass that shows nothing, such as a journal's)
  TextEncoding encoding;   // the text's encoding
  // The user abort is polled before every line; false: never (a rewrite
  // under way, which finishes whatever is typed).
  bool polls_abort = true;
};

// The options of the run as the user gave them: option z, option l, option
// c, the progress shown, and the encoding of the file in hand
// (current_file.encoding, as option j settled it).
CleanOptions run_clean_options();
