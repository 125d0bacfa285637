// The keyboard on the host (see keyboard.h): standard input through poll and
// read, the typed-ahead bytes of a terminal kept in a small buffer.
#include "platform/keyboard.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/console_device.h"
#include "platform/console_test_helper.h"

namespace {

enum PxSource {
  PX_UNKNOWN,   // not asked yet
  PX_TERMINAL,  // standard input is a terminal
  PX_STREAM,    // a file, a pipe or a device other than a terminal
  PX_CLOSED,    // no standard input, or its end was reached
  PX_TEST,      // keys given by a test
};

struct PxKeyboard {
  PxSource source;         // where keys come from
  unsigned char held[64];  // bytes read from the terminal, not yet handed out
  int held_start;          // first byte of held not handed out
  int held_end;            // end of the bytes in held
  long last_poll_ms;       // coarse clock at the last look at the terminal
  std::string test_ahead;  // test keys waiting now
  std::string test_later;  // test keys that arrive one per idle
  uint64_t host_calls;     // poll and read calls made on standard input
};

PxKeyboard px_keyboard{PX_UNKNOWN, {}, 0, 0, -1000000, {}, {}, 0};

void px_know_source() {
  if (px_keyboard.source != PX_UNKNOWN) return;
  struct pollfd p = {0, POLLIN, 0};
  ++px_keyboard.host_calls;
  if (poll(&p, 1, 0) == 1 && (p.revents & POLLNVAL)) {
    px_keyboard.source = PX_CLOSED;
  } else {
    px_keyboard.source = isatty(0) ? PX_TERMINAL : PX_STREAM;
  }
}

// The clock a test set (keyboard_clock_for_test), or -1: the real one.
long px_test_clock_ms = -1;

long px_coarse_ms() {
  if (px_test_clock_ms >= 0) return px_test_clock_ms;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// True when standard input can be read without waiting (or is at its end).
bool px_readable() {
  struct pollfd p = {0, POLLIN, 0};
  int n;
  do {
    ++px_keyboard.host_calls;
    n = poll(&p, 1, 0);
  } while (n < 0 && errno == EINTR);
  return n == 1;
}

// Hands out one key of the bytes held from the terminal: an escape
// sequence of a function key is one key without a character.
int px_take_held() {
  unsigned char* b = px_keyboard.held;
  int i = px_keyboard.held_start;
  int end = px_keyboard.held_end;
  if (b[i] == 0x1B && i + 1 < end && (b[i + 1] == '[' || b[i + 1] == 'O')) {
    int j = i + 2;
    if (b[i + 1] == '[') {
      while (j < end && b[j] >= 0x20 && b[j] <= 0x3F) ++j;
    }
    px_keyboard.held_start = j < end ? j + 1 : end;
    return 0;
  }
  px_keyboard.held_start = i + 1;
  // A terminal in canonical mode (one the run has not made raw, such as a
  // question asked before the set-up) delivers Enter as LF: it is the Enter
  // key all the same.
  return b[i] == 0x0A ? 0x0D : b[i];
}

int px_read_terminal() {
  if (px_keyboard.held_start < px_keyboard.held_end) return px_take_held();
  if (!px_readable()) return KEY_NONE;
  ssize_t n;
  do {
    ++px_keyboard.host_calls;
    n = read(0, px_keyboard.held, sizeof px_keyboard.held);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return KEY_NONE;
  if (n <= 0) {
    px_keyboard.source = PX_CLOSED;
    return KEY_END;
  }
  px_keyboard.held_start = 0;
  px_keyboard.held_end = static_cast<int>(n);
  return px_take_held();
}

int px_read_stream() {
  if (!px_readable()) return KEY_NONE;
  unsigned char c;
  ssize_t n;
  do {
    ++px_keyboard.host_calls;
    n = read(0, &c, 1);
  } while (n < 0 && errno == EINTR);
  if (n == 1) return c;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return KEY_NONE;
  px_keyboard.source = PX_CLOSED;
  return KEY_END;
}

int px_read_test() {
  if (px_keyboard.test_ahead.empty()) return px_keyboard.test_later.empty() ? KEY_END : KEY_NONE;
  int key = static_cast<unsigned char>(px_keyboard.test_ahead[0]);
  px_keyboard.test_ahead.erase(0, 1);
  return key;
}

}  // namespace

int keyboard_read() {
  // A question is shown before its key is read, also in a log.
  console_device_before_key();
  px_know_source();
  switch (px_keyboard.source) {
    case PX_TERMINAL:
      return px_read_terminal();
    case PX_STREAM:
      return px_read_stream();
    case PX_TEST:
      return px_read_test();
    default:
      return KEY_END;
  }
}

int keyboard_poll() {
  px_know_source();
  if (px_keyboard.source == PX_TEST) {
    return px_keyboard.test_ahead.empty() ? KEY_NONE : px_read_test();
  }
  if (px_keyboard.source != PX_TERMINAL) return KEY_NONE;
  if (px_keyboard.held_start < px_keyboard.held_end) return px_take_held();
  long now = px_coarse_ms();
  if (now - px_keyboard.last_poll_ms < KEYBOARD_POLL_MS) return KEY_NONE;
  px_keyboard.last_poll_ms = now;
  int key = px_read_terminal();
  return key == KEY_END ? KEY_NONE : key;
}

unsigned keyboard_polls(unsigned n) {
  px_know_source();
  if (px_keyboard.source == PX_TEST) {
    for (unsigned i = 0; i < n && !px_keyboard.test_ahead.empty(); ++i) {
      if (px_read_test() == 0x03) return i;
    }
    return n;
  }
  if (px_keyboard.source != PX_TERMINAL) return n;
  bool asked = false;
  for (unsigned i = 0; i < n; ++i) {
    int key;
    if (px_keyboard.held_start < px_keyboard.held_end) {
      key = px_take_held();
    } else {
      // Once the terminal has been asked, the next call of keyboard_poll
      // would find the clock too close to ask again: no key for the rest.
      if (asked) return n;
      asked = true;
      const long now = px_coarse_ms();
      if (now - px_keyboard.last_poll_ms < KEYBOARD_POLL_MS) return n;
      px_keyboard.last_poll_ms = now;
      key = px_read_terminal();
    }
    if (key == 0x03) return i;
    if (key < 0) return n;  // none waiting now, or none can ever come
  }
  return n;
}

void keyboard_flush() {
  px_know_source();
  if (px_keyboard.source == PX_TEST) {
    px_keyboard.test_ahead.clear();
    return;
  }
  if (px_keyboard.source != PX_TERMINAL) return;
  while (px_read_terminal() >= 0) {
  }
}

void keyboard_idle() {
  px_know_source();
  if (px_keyboard.source == PX_TEST) {
    if (!px_keyboard.test_later.empty()) {
      px_keyboard.test_ahead += px_keyboard.test_later[0];
      px_keyboard.test_later.erase(0, 1);
    }
    return;
  }
  struct pollfd p = {0, POLLIN, 0};
  ++px_keyboard.host_calls;
  if (px_keyboard.source == PX_CLOSED) {
    poll(nullptr, 0, 50);
  } else {
    poll(&p, 1, 50);
  }
}

void keyboard_keys_for_test(const std::string& ahead, const std::string& later) {
  px_keyboard = PxKeyboard{PX_TEST, {}, 0, 0, -1000000, ahead, later, 0};
}

void keyboard_reset_for_test() {
  px_keyboard = PxKeyboard{PX_UNKNOWN, {}, 0, 0, -1000000, {}, {}, 0};
  px_test_clock_ms = -1;
}

void keyboard_clock_for_test(long ms) {
  px_test_clock_ms = ms < 0 ? -1 : ms;
}

uint64_t keyboard_host_calls_for_test() {
  return px_keyboard.host_calls;
}
