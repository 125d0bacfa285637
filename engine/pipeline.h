// The file pipeline: one file from the binary probe to the last close.
#pragma once
#include <cstdint>

// What became of a file handed to the pipeline.
enum class FileOutcome {
  RELEASED,  // finished in any way (cleaned, left as it was, refused) and released
  ABORTED,   // the user typed Ctrl-C while it was read: nothing released, nothing written
};
// Cleans the current file (its path and display name set, NAME_HELD set).
// attributes and size are those of its directory entry.
// With option k (a check run) the file is read and tested, but nothing is
// written and no question that guards a write is asked; a file that cleaning
// would change is counted in files_would_change. A file whose whole text is
// UTF-8 with a multi-byte character is refused (FileError::UTF8), untouched.
FileOutcome process_file(uint8_t attributes, uint32_t size);
// Files of the run that a check run (option k) found cleaning would change;
// the run sequence sets it to 0 at the start and ends with EXIT_WOULD_CHANGE
// when it is not 0.
extern uint32_t files_would_change;
// The pipeline's output_total_size and write_output live in
// engine/cleaned_text.h, beside the store of the cleaned text that they read,
// where the rescue of a failed rewrite writes it out as well.
