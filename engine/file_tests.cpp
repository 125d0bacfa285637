// Stand-in: the file tests are being built.
#include "engine/file_tests.h"

bool is_binary_file(const char*) { return false; }
bool same_file(const char*, const char*) { return true; }
bool build_output_name() { return false; }
