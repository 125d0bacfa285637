// Stand-in: the run sequence is being built.
#include "driver/run.h"

#include <cstdlib>

uint16_t exit_code = 0;
char message_buffer[MESSAGE_BUFFER_SIZE];

int run_zivra(int, char**) { return 0; }
void show_usage() { std::exit(0); }
