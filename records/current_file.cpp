// The record of the file in hand and the RunState word: one of each for the
// whole run.
#include "records/current_file.h"

uint16_t run_state = 0;
CurrentFile current_file{};
