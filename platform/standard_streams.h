// Standard input and standard output as the text of a filter (DOS handles 0
// and 1): a lone '-' target cleans standard input to standard output. The
// keyboard never reads standard input while it is the text.
#pragma once
#include <cstdint>

// Results of the stream calls besides a count of bytes.
inline constexpr int32_t STREAM_FAILED = -1;   // the host refused (a read error; EPIPE, EIO)
inline constexpr int32_t STREAM_ABORTED = -2;  // an abort signal arrived while it waited
inline constexpr int32_t STREAM_FULL = -3;     // the disk or quota behind standard output is full

// True when standard input is a terminal (typed text, not a pipe or a file).
bool standard_input_is_terminal();

// Reads count bytes of standard input into buffer, waiting for them as long
// as they come: the bytes read, fewer than count only at the end of the
// input (0 there). STREAM_FAILED when a read fails (the bytes read before
// are then lost to the caller); STREAM_ABORTED when SIGINT, SIGTERM or SIGHUP
// is pending (abort_signal_pending) while it waits for bytes, so that a pipe
// that never ends does not hold the run.
int32_t standard_input_read(void* buffer, uint16_t count);

// Writes the count bytes at buffer to standard output, waiting for room as
// long as the reader takes them: count when all are written; STREAM_FULL
// when the disk or quota behind it is full (ENOSPC, EDQUOT), STREAM_FAILED
// when the host refuses otherwise (EPIPE: the reader has gone; SIGPIPE never
// ends the run), STREAM_ABORTED when an abort signal is pending while it
// waits for room. Bytes written before a failure stay written.
int32_t standard_output_write(const void* buffer, uint16_t count);
