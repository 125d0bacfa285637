// The run-wide values of the run sequence: the exit code and the line every
// message is formatted into.
#include "records/run_values.h"

uint16_t exit_code = 0;
char message_buffer[MESSAGE_BUFFER_SIZE];
uint32_t files_unchecked = 0;
bool filter_run = false;
