// The work directory and the temporary file's name.
#pragma once
#include <cstdint>

// Mode 0: ".\"; 1: TMP, else TEMP; 2: text. On success the work path holds
// the directory with a trailing backslash; on failure it is unchanged. Fails
// when the directory does not exist (modes 1 and 2), and in every mode when
// it is so deep that no temporary name under it has a canonical name.
bool set_work_dir(uint16_t mode, const char* text);
// The work directory at start-up: TMP's, else TEMP's, else the current
// directory; where none of them can hold a temporary name, C:\TMP\ (the
// host's /tmp) if it exists and can, else ".\" all the same.
void set_default_work_dir();
// True when the directory (a path ending in a backslash) exists.
bool dir_exists(const char* path);
// buffer ends in "?.??": writes the first free name A.AA .. Z.ZZ there that
// names nothing and is not the output name. False when all are taken.
bool make_temp_name(char* buffer, const char* output_name);

// create_temp_file's answer when every name A.AA .. Z.ZZ is taken.
inline constexpr uint16_t TEMP_NO_NAME = 0xFFFE;
// buffer ends in "?.??": creates the temporary file, readable by its owner
// alone, under the first name A.AA .. Z.ZZ that names nothing, is not the
// output name and can be created new; a name that turns out to exist (taken
// by another run since the search, or a dangling link) is passed over and
// never followed. Returns the handle, the name in buffer; FS_FAIL when the
// file cannot be created for another reason (buffer holds the name tried);
// TEMP_NO_NAME when every name is taken (buffer holds Z.ZZ).
uint16_t create_temp_file(char* buffer, const char* output_name);
