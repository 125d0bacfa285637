// The run-wide values of the run sequence: the exit code and the message
// buffer. Any unit may read them; exit_code is set only by ask_user (and the
// run sequence that starts it), and the message operations of
// console/messages format their lines into the buffer.
#pragma once
#include <cstdint>

inline constexpr uint16_t MESSAGE_BUFFER_SIZE = 176;

extern uint16_t exit_code;  // EXIT_DONE unless question 0 or 1 was answered no
extern char message_buffer[MESSAGE_BUFFER_SIZE];  // the line every message is formatted into
// Targets and files a check run (option k) could not check: a target that
// matched nothing, a file refused for a reason other than being binary or
// UTF-8 text (counted by report_file_error; the run ends with
// EXIT_NOT_CHECKED when nothing would change but one was not checked).
extern uint32_t files_unchecked;
// A filter run: its one target is standard input, a lone '-', cleaned to
// standard output. Standard input is the text, so no key is read: a
// question that option m does not answer is answered no without being
// shown; and the console shows errors only (no banner, cursor, bell,
// progress or result line).
extern bool filter_run;
