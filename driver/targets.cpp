// Stand-in: target expansion is being built; a target matches nothing.
#include "driver/targets.h"

uint16_t expand_target(const char*) { return 1; }
const char* make_display_name(const char* found_name) { return found_name; }
char* make_full_path(const char*, const char*) { return nullptr; }
