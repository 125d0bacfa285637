// Standard input and standard output as the text of a filter: whole reads
// and writes over descriptors 0 and 1, waiting in poll so that an abort
// signal is seen while the other end of a pipe is silent.
#include "platform/standard_streams.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system.h"

namespace {

// How long one wait for a stream lasts before the abort flag is looked at
// again: poll returns at once on a signal, and this bounds the wait when the
// signal came just before it.
constexpr int PX_STREAM_WAIT_MS = 200;

// Waits until descriptor fd is ready for events (POLLIN or POLLOUT), or has
// hung up or failed (the read or write then says so). False when an abort
// signal is pending first.
bool px_wait_stream(int fd, short events) {
  for (;;) {
    if (abort_signal_pending()) return false;
    pollfd entry{fd, events, 0};
    const int ready = poll(&entry, 1, PX_STREAM_WAIT_MS);
    if (ready > 0) return true;
    // A descriptor poll cannot wait on is read or written straight away.
    if (ready < 0 && errno != EINTR && errno != EAGAIN) return true;
  }
}

}  // namespace

bool standard_input_is_terminal() {
  return isatty(STDIN_FILENO) == 1;
}

int32_t standard_input_read(void* buffer, uint16_t count) {
  uint8_t* into = static_cast<uint8_t*>(buffer);
  uint16_t done = 0;
  while (done < count) {
    if (!px_wait_stream(STDIN_FILENO, POLLIN)) return STREAM_ABORTED;
    const ssize_t got = read(STDIN_FILENO, into + done, count - done);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return STREAM_FAILED;
    }
    done = static_cast<uint16_t>(done + got);
  }
  return done;
}

int32_t standard_output_write(const void* buffer, uint16_t count) {
  const uint8_t* from = static_cast<const uint8_t*>(buffer);
  uint16_t done = 0;
  while (done < count) {
    if (!px_wait_stream(STDOUT_FILENO, POLLOUT)) return STREAM_ABORTED;
    // A signal interrupts a write that waits for room in a pipe (the rest is
    // written on the next turn, or the abort is seen).
    abort_signals_interrupt_waits(true);
    const ssize_t put = write(STDOUT_FILENO, from + done, count - done);
    const int error = errno;
    abort_signals_interrupt_waits(false);
    if (put < 0) {
      if (error == EINTR || error == EAGAIN) continue;
      return error == ENOSPC || error == EDQUOT ? STREAM_FULL : STREAM_FAILED;
    }
    done = static_cast<uint16_t>(done + put);
  }
  return count;
}
