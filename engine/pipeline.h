// The file pipeline: one file from the binary probe to the last close.
#pragma once
#include <cstdint>

// Cleans the current file (its path and display name set, NAME_HELD set).
// attributes and size are those of its directory entry. 1: the file is
// finished in any way and released; 0: the user typed Ctrl-C while it was
// read (nothing released, nothing written).
uint16_t process_file(uint8_t attributes, uint32_t size);
// Bytes of the cleaned file (stored chunks and the temporary file), or
// 0xFFFFFFFF when the temporary file's size cannot be had.
uint32_t output_total_size();
// Writes the stored chunks, then the temporary file, to the output. 0 done,
// 1 a write wrote fewer bytes than asked, 2 a read or write failed.
uint16_t write_output(uint16_t piece_size);
