// File tests before a file is read: the binary probe, the same-file test and
// the output name.
#pragma once
#include <cstdint>

// same_file lives in storage, below the engine, because the work directory's
// temporary-name search needs it too; it is offered here with the others.
#include "storage/same_file.h"

// True when the first 500 bytes of path hold a byte of binary_bytes. An
// empty or unopenable file is not binary.
bool is_binary_file(const char* path);

// The same probe through handle, the input just opened (so the file is
// opened once for the probe and the reading): the first 500 bytes of the
// file, read at its start, the handle's position unchanged. A read that
// fails finds no binary byte, as for is_binary_file.
bool is_binary_input(uint16_t handle);
// The same probe of a text in memory (standard input's first bytes): true
// when the first 500 of the count bytes at bytes (all when fewer) hold a
// byte of binary_bytes.
bool is_binary_start(const uint8_t* bytes, uint32_t count);
// Fills run_settings.output_name for the current file: its own path in
// place, option o's name (with option e's extension when its last part has
// none), or the path with the extension of its file name (from the first '.'
// that does not open the name) replaced by option e's; for a file found by a
// symbolic link, the link's path (current_file.link_path) so replaced. False when the name
// does not fit the 126-byte buffer (the buffer then holds no usable name).
bool build_output_name();
