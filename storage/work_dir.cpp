// Stand-in: the work directory is being built; no directory is accepted.
#include "storage/work_dir.h"

bool set_work_dir(uint16_t, const char*) { return false; }
bool dir_exists(const char*) { return false; }
bool make_temp_name(char*, const char*) { return false; }
