// The run sequence: start-up, the token loop and the end sequence.
#pragma once
#include <cstdint>

#include "records/run_values.h"

// The entry point of a run: argument count and strings (the first, the
// program's name, is not used). Returns the exit code.
int run_zivra(int argc, char** argv);
// True when a run on these arguments expands its command line: false when
// they ask for the usage text or for a host answer (--help, --version),
// which are given before any response file is read.
bool run_expands_command_line(int argc, char** argv);
// Writes the usage text and ends the process with exit code 0.
[[noreturn]] void show_usage();
// The last steps of every run that ends after its start-up (the normal end
// and fatal_exit): what the file in hand holds and the expanded command line
// released, the bell, the console restored, typeahead discarded, the cursor
// as it was found.
// fatal_exit (console/messages) calls it from below: a fatal error ends the
// run from any depth, and this is the one call that reaches up a layer.
void release_run();
