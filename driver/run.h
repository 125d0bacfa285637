// The run sequence: start-up, the token loop and the end sequence.
#pragma once
#include <cstdint>

inline constexpr uint16_t MESSAGE_BUFFER_SIZE = 176;

extern uint16_t exit_code;                        // 0 unless question 0 or 1 was answered no
extern char message_buffer[MESSAGE_BUFFER_SIZE];  // the line every message is formatted into

// The entry point of a run: argument count and strings (the first, the
// program's name, is not used). Returns the exit code.
int run_zivra(int argc, char** argv);
// Writes the usage text and ends the process with exit code 0.
[[noreturn]] void show_usage();
