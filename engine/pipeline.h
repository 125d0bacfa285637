// The file pipeline: one file from the binary probe to the last close.
#pragma once
#include <cstdint>

// Cleans the current file (its path and display name set, NAME_HELD set).
// attributes and size are those of its directory entry. 1: the file is
// finished in any way and released; 0: the user typed Ctrl-C while it was
// read (nothing released, nothing written).
uint16_t process_file(uint8_t attributes, uint32_t size);
// The pipeline's output_total_size and write_output live in
// engine/cleaned_text.h, beside the store of the cleaned text that they read,
// where the rescue of a failed rewrite writes it out as well.
