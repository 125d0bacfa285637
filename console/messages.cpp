// Stand-in: messages and questions are being built.
#include "console/messages.h"

#include <cstdlib>

const char fatal_texts[] = "User abort!\0";
const char question_texts[] = "\0";
const char file_error_texts[] = "\0";
char fatal_note[256];

void fatal_exit(uint16_t) { std::exit(1); }
void report_file_error(int16_t, const char*) {}
uint16_t ask_user(uint16_t, uint8_t) { return 0; }
const char* pick_string(const char* table, uint16_t) { return table; }
