// System services of the host (see system.h): POSIX signals stand in for
// the interrupt vectors of Ctrl-C; the rest are plain process calls.
#include "platform/system.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "platform/console_test_helper.h"
#include "platform/machine.h"

namespace {

struct PxSystem {
  uint8_t break_check;                   // DOS break checking state (0 off)
  InterruptVector vectors[256];          // vectors as the program set them (0: never set)
  bool start_dispositions_kept;          // px_start_actions holds the dispositions found
  struct sigaction px_start_actions[3];  // SIGINT, SIGTERM, SIGHUP as the process found them
};

PxSystem px_system{};
volatile sig_atomic_t px_abort_signal = 0;  // set by the handler of the three signals
const int px_abort_signals[3] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void px_note_abort_signal(int) {
  px_abort_signal = 1;
}

// Records the dispositions the process was started with, once.
void px_keep_start_dispositions() {
  if (px_system.start_dispositions_kept) return;
  for (int i = 0; i < 3; ++i)
    sigaction(px_abort_signals[i], nullptr, &px_system.px_start_actions[i]);
  px_system.start_dispositions_kept = true;
}

// The three abort signals are noted instead of ending the process.
void px_catch_abort_signals() {
  px_keep_start_dispositions();
  struct sigaction action {};
  action.sa_handler = px_note_abort_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < 3; ++i) {
    if (px_system.px_start_actions[i].sa_handler == SIG_IGN) continue;
    sigaction(px_abort_signals[i], &action, nullptr);
  }
}

void px_restore_abort_signals() {
  if (!px_system.start_dispositions_kept) return;
  for (int i = 0; i < 3; ++i)
    sigaction(px_abort_signals[i], &px_system.px_start_actions[i], nullptr);
}

}  // namespace

uint16_t dos_version() {
  return machine().dos_version;
}

const char* env_value(const char* name) {
  return std::getenv(name);
}

void process_exit(int code) {
  std::exit(code);
}

void system_startup() {
  signal(SIGPIPE, SIG_IGN);
  // A standard handle that was closed would be taken by the next file the
  // program opens, and console text or keys would go to that file: each
  // closed one is opened on /dev/null instead, which takes its number.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int null_fd = open("/dev/null", O_RDWR);
      if (null_fd >= 0 && null_fd != fd) close(null_fd);
    }
  }
}

uint8_t swap_break_check(uint8_t state) {
  uint8_t old = px_system.break_check;
  px_system.break_check = state ? 1 : 0;
  return old;
}

void set_break_check(uint8_t state) {
  px_system.break_check = state ? 1 : 0;
}

// A vector never set points at the machine's own handler: a segment:offset
// in the BIOS area, different for every interrupt.
InterruptVector get_interrupt_vector(uint8_t number) {
  if (px_system.vectors[number] != 0) return px_system.vectors[number];
  return 0xFD800000u | (static_cast<InterruptVector>(number) * 4u);
}

void set_interrupt_vector(uint8_t number, InterruptVector vector) {
  px_system.vectors[number] = vector;
  if (number != INT_CTRL_C) return;
  if (vector == IGNORE_INTERRUPT) {
    px_catch_abort_signals();
  } else {
    px_restore_abort_signals();
  }
}

bool abort_signal_pending() {
  return px_abort_signal != 0;
}

uint8_t break_check_for_test() {
  return px_system.break_check;
}

void system_reset_for_test() {
  px_restore_abort_signals();
  px_system = PxSystem{};
  px_abort_signal = 0;
}
