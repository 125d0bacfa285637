// Target expansion: one target token searched, every file found handed to
// the file pipeline with its canonical path and 12-column display name.
#pragma once
#include <cstdint>

#include "engine/filter.h"
#include "engine/pipeline.h"

// Searches token and hands every file found to the file pipeline: RELEASED
// when every file found was processed (or none matched), ABORTED when the
// user typed Ctrl-C while a file was read.
FileOutcome expand_target(const char* token);
// Lays out the found name in 12 columns in the run's display-name buffer.
const char* make_display_name(const char* found_name);
// New heap string: the directory part of the pattern's canonical name and
// the found name, in capitals with backslashes. Null when the heap refuses.
char* make_full_path(const char* pattern, const char* found_name);
// The target '-' of a filter run: standard input cleaned to standard output
// (clean_standard_input), named "-" (its path and display name), and what
// it held released. How the filter ended.
FilterEnd expand_standard_input();
