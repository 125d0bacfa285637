// System services of the host (see system.h): POSIX signals stand in for
// the interrupt vectors of Ctrl-C; the rest are plain process calls.
#include "platform/system.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "platform/console_device.h"
#include "platform/console_test_helper.h"
#include "platform/machine.h"

namespace {

// The signals whose dispositions the run changes: the three abort signals,
// then the stop of a job and its continuation.
const int PX_SIGNAL_COUNT = 5;
const int px_run_signals[PX_SIGNAL_COUNT] = {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT};
const int PX_ABORT_SIGNAL_COUNT = 3;

struct PxSystem {
  uint8_t break_check;           // DOS break checking state (0 off)
  InterruptVector vectors[256];  // vectors as the program set them (0: never set)
  bool start_dispositions_kept;  // px_start_actions holds the dispositions found
  struct sigaction px_start_actions[PX_SIGNAL_COUNT];  // px_run_signals as the process found them
  bool catching;  // the run's handlers are installed (INT_CTRL_C at IGNORE_INTERRUPT)
};

PxSystem px_system{};
volatile sig_atomic_t px_abort_signal = 0;  // set by the handler of the three signals

extern "C" void px_note_abort_signal(int) {
  px_abort_signal = 1;
}

extern "C" void px_stop_for_signal(int);

// The handler of sig: flags give SA_RESTART or not.
void px_catch(int sig, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(sig, &action, nullptr);
}

// SIGTSTP (kill -TSTP, or Ctrl-Z where it is a signal): the terminal gets its
// cooked state and its cursor back, then the process stops as it would have;
// SIGCONT (fg, bg) runs px_continue_after_stop, and the handler comes back.
extern "C" void px_stop_for_signal(int) {
  int saved_errno = errno;
  console_device_stop();
  px_catch(SIGTSTP, SIG_DFL, 0);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);  // the process stops here until SIGCONT
  px_catch(SIGTSTP, px_stop_for_signal, SA_RESTART);
  // Also when the stop did not happen (an orphaned process group is not
  // stopped by SIGTSTP), the run goes on in its own terminal state.
  console_device_continue();
  errno = saved_errno;
}

// SIGCONT: the run's raw mode and hidden cursor come back, also after a stop
// that no handler saw (SIGSTOP).
extern "C" void px_continue_after_stop(int) {
  int saved_errno = errno;
  console_device_continue();
  errno = saved_errno;
}

// Records the dispositions the process was started with, once.
void px_keep_start_dispositions() {
  if (px_system.start_dispositions_kept) return;
  for (int i = 0; i < PX_SIGNAL_COUNT; ++i)
    sigaction(px_run_signals[i], nullptr, &px_system.px_start_actions[i]);
  px_system.start_dispositions_kept = true;
}

// The three abort signals are noted instead of ending the process; a stop
// and a continuation leave and restore the run's terminal state.
void px_catch_run_signals() {
  px_keep_start_dispositions();
  px_system.catching = true;
  for (int i = 0; i < PX_SIGNAL_COUNT; ++i) {
    int sig = px_run_signals[i];
    if (px_system.px_start_actions[i].sa_handler == SIG_IGN) continue;
    if (i < PX_ABORT_SIGNAL_COUNT) {
      px_catch(sig, px_note_abort_signal, SA_RESTART);
    } else {
      px_catch(sig, sig == SIGTSTP ? px_stop_for_signal : px_continue_after_stop, SA_RESTART);
    }
  }
}

// The three abort signals' handler, with SA_RESTART or (interrupting)
// without it, where it is installed.
void px_set_abort_restart(bool restart) {
  if (!px_system.catching) return;
  for (int i = 0; i < PX_ABORT_SIGNAL_COUNT; ++i) {
    if (px_system.px_start_actions[i].sa_handler == SIG_IGN) continue;
    px_catch(px_run_signals[i], px_note_abort_signal, restart ? SA_RESTART : 0);
  }
}

void px_restore_run_signals() {
  px_system.catching = false;
  if (!px_system.start_dispositions_kept) return;
  for (int i = 0; i < PX_SIGNAL_COUNT; ++i)
    sigaction(px_run_signals[i], &px_system.px_start_actions[i], nullptr);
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
    px_catch_run_signals();
  } else {
    px_restore_run_signals();
  }
}

bool abort_signal_pending() {
  return px_abort_signal != 0;
}

void abort_signals_interrupt_waits(bool on) {
  px_set_abort_restart(!on);
}

uint8_t break_check_for_test() {
  return px_system.break_check;
}

void system_reset_for_test() {
  px_restore_run_signals();
  px_system = PxSystem{};
  px_abort_signal = 0;
}
