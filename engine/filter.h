// The filter: standard input cleaned to standard output (the lone target
// '-'), by the rules, refusals and options that clean a file. There is no
// file to name, keep or measure, so options o, e, a, t and f do nothing here.
#pragma once

// How the filter ended.
enum class FilterEnd {
  WRITTEN,       // the cleaned text is on standard output (the input itself where
                 // cleaning leaves it as it is)
  CLEAN,         // a check run (option k): cleaning would change nothing
  WOULD_CHANGE,  // a check run: cleaning would change the text
  REFUSED,       // binary, a line too long, UTF-8 text under j0, an encoding that j1
                 // leaves undecided, too large, or no room to keep it: its error
                 // line shown and, but in a check run, the input written to
                 // standard output as it came
  FAILED,        // standard input could not be read or standard output not written
                 // whole: its error line shown
  ABORTED,       // the user typed Ctrl-C (or a signal asked the run to end)
};

// Cleans standard input to standard output. Standard input is read once,
// into the chunk store and, when the store refuses, the temporary file, as
// the cleaned text of a file is kept; nothing is written before the whole
// input has been read and judged. Then the text is cleaned again from what
// was kept, straight to standard output, or, when cleaning leaves it as it
// is or it is refused, what was kept is written out as it is. The text is
// cleaned as option j says; under j1 the encoding is decided from the whole
// text, fed to the decision during the first pass, and when it is not
// Shift-JIS (as which the first pass judged it) the text is judged again from
// what was kept, so that a check run under j1 keeps the text too. A refusal
// found before the end of the input writes what was kept and passes the rest
// of the input through unread by the cleaning. A check run keeps nothing and
// writes nothing to standard output. The console gets error lines only
// (report_file_error with the current file's display name). What the run
// holds for it is recorded in run_state (BUFFER_HELD, SPILLING, TEMP_OPEN,
// TEMP_EXISTS) and released by release_file_resources, which the caller
// runs after it; a fatal error (no work memory, no temporary name, a failed
// write to the temporary file or to standard output) ends the run inside.
FilterEnd clean_standard_input();
