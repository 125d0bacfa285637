// System services of the host: the DOS version, the environment, the end of
// the process, DOS break checking and the interrupt vectors of the run's
// handlers, which on the host decide what SIGINT, SIGTERM and SIGHUP do.
#pragma once
#include <cstdint>

// DOS version as function 30h reports it: major in the high byte, minor in
// the low byte (0x031F is 3.31). Taken from the machine setting.
uint16_t dos_version();

// Value of the environment variable name; null when it is not set.
const char* env_value(const char* name);

// Ends the process with code, after the language's own clean-up (exit).
[[noreturn]] void process_exit(int code);

// Prepares the host process for a run: a write into a closed pipe (SIGPIPE)
// never ends it, the write fails instead; a standard handle (0, 1, 2) that
// is closed is opened on /dev/null, so that no file the run opens takes its
// number and receives console text. Called once by the program's entry.
void system_startup();

// DOS break checking (function 3302h): sets the state (0 off, 1 on) and
// returns the state it replaced. On the host the state is a setting of the
// process only (DOS starts with it off); it changes nothing else.
uint8_t swap_break_check(uint8_t state);
// DOS function 3301h: sets the break checking state (0 off, 1 on).
void set_break_check(uint8_t state);

// Interrupt vectors (DOS functions 35h and 25h) of the four interrupts that
// the console set-up takes over.
inline constexpr uint8_t INT_COPY_KEY = 0x05;        // PC-98 COPY key (hard copy)
inline constexpr uint8_t INT_STOP_KEY = 0x06;        // PC-98 STOP key
inline constexpr uint8_t INT_CTRL_C = 0x23;          // Ctrl-C seen by DOS
inline constexpr uint8_t INT_CRITICAL_ERROR = 0x24;  // DOS critical error

// A vector is a segment:offset value. Two values name the program's own
// handlers; every other value is one that was found (the machine's own
// handler) and can only be put back.
using InterruptVector = uint32_t;
inline constexpr InterruptVector IGNORE_INTERRUPT = 0xF0000001;     // returns at once
inline constexpr InterruptVector FAIL_CRITICAL_ERROR = 0xF0000002;  // fails the DOS call

// The vector of interrupt number as it stands now.
InterruptVector get_interrupt_vector(uint8_t number);
// Points interrupt number at vector. On the host:
// - INT_CTRL_C at IGNORE_INTERRUPT: SIGINT, SIGTERM and SIGHUP no longer end
//   the process; each is noted (abort_signal_pending) and the run notices it
//   at its next keyboard poll or while a question waits. The handler is
//   installed with SA_RESTART, so a write of a file in progress finishes
//   first; a console write that cannot go on gives up once one is noted
//   (console_device_write). SIGTSTP gives the terminal its cooked state and
//   cursor before the process stops, and SIGCONT puts the run's raw mode and
//   cursor back (console_device_stop, console_device_continue). A signal
//   that was ignored when the process started (nohup, a background job)
//   stays ignored. Any other vector gives the signals their start
//   dispositions back.
// - INT_COPY_KEY, INT_STOP_KEY, INT_CRITICAL_ERROR: only recorded. The host
//   has no COPY or STOP key, and a failing host call returns -1 and never
//   prompts, which is what FAIL_CRITICAL_ERROR asks for.
void set_interrupt_vector(uint8_t number, InterruptVector vector);

// True once SIGINT, SIGTERM or SIGHUP has arrived while INT_CTRL_C pointed
// at IGNORE_INTERRUPT. Reads one flag: no system call.
bool abort_signal_pending();

// Host side only, for the console device: while on, the abort signals are
// noted without SA_RESTART, so that a write waiting for room (a full pipe)
// returns when one arrives; off gives SA_RESTART back. Nothing while the
// run's handlers are not installed.
void abort_signals_interrupt_waits(bool on);
