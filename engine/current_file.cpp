// Stand-in: the release of a file's resources is being built.
#include "engine/current_file.h"

uint16_t run_state = 0;
CurrentFile current_file{};

void release_file_resources() { run_state &= RUN_BITS_KEPT; }
