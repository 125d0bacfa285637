// File tests before a file is read: the binary probe, the same-file test and
// the output name.
#pragma once
#include <cstdint>

// True when the first 500 bytes of path hold a byte of binary_bytes. An
// empty or unopenable file is not binary.
bool is_binary_file(const char* path);
// True when the two names lead to one file (also when the first has no
// canonical name); false when they differ or only the second has none.
bool same_file(const char* first, const char* second);
// Fills run_settings.output_name for the current file: its own path in
// place, option o's name (with option e's extension when its last part has
// none), or the path with the extension of its file name (from the first '.'
// that does not open the name) replaced by option e's. False when the name
// does not fit the 126-byte buffer (the buffer then holds no usable name).
bool build_output_name();
