// The work directory and the temporary file's name.
#pragma once
#include <cstdint>

// Mode 0: ".\"; 1: TMP, else TEMP; 2: text. On success the work path holds
// the directory with a trailing backslash; on failure it is unchanged.
bool set_work_dir(uint16_t mode, const char* text);
// True when the directory (a path ending in a backslash) exists.
bool dir_exists(const char* path);
// buffer ends in "?.??": writes the first free name A.AA .. Z.ZZ there that
// names nothing and is not the output name. False when all are taken.
bool make_temp_name(char* buffer, const char* output_name);
