// The keyboard: standard input read as DOS direct console input (06h) reads
// it, and the DOS idle interrupt (28h) while a question waits.
//
// On a terminal, keys are read without waiting (poll, then read); the
// console device puts it in raw mode for the run (set_console_device_info),
// whatever standard error is. A function key's escape sequence that arrives
// in one piece counts as one key without a character (0), so an arrow key is
// never taken for Escape, and LF (Enter on a terminal in canonical mode)
// counts as CR, the Enter key. From a file or a pipe its bytes are the keys,
// one at a time; they are answers prepared in advance, so a flush keeps them
// and the Ctrl-C poll leaves them alone. When no key can ever come (end of a
// file or a pipe, /dev/null, a closed handle, a terminal hung up) the
// keyboard says so, and a question is answered no.
#pragma once

inline constexpr int KEY_NONE = -1;  // no key waiting now
inline constexpr int KEY_END = -2;   // no key can ever come

// The next waiting key (a byte 0..255; 0 for a function key), KEY_NONE when
// none is waiting, KEY_END when none can ever come. Never waits. The console
// first writes a line that a log holds back (console_device_before_key): the
// question that waits for the key.
int keyboard_read();

// The Ctrl-C poll's read: a waiting key of the terminal, or KEY_NONE. It
// makes no system call unless a key may be waiting: keys already read are
// handed out first, and the terminal itself is asked at most once every
// KEYBOARD_POLL_MS milliseconds of a coarse clock that is read without a
// system call (CLOCK_MONOTONIC_COARSE, served by the vDSO), so a Ctrl-C is
// seen within about that time however slow or fast the lines go. (A SIGIO
// flag would need O_ASYNC on the terminal's open file, which the shell
// shares; a count of calls alone would look too seldom when calls are slow.)
// From a file or a pipe: always KEY_NONE.
int keyboard_poll();
inline constexpr int KEYBOARD_POLL_MS = 10;

// The answer of n calls of keyboard_poll in a row, stopping at the first that
// reads Ctrl-C (0x03): the number of calls before it, n when none reads it.
// The keys before it are taken one per call, as keyboard_poll hands them out;
// the coarse clock is read and the terminal asked at most once in all, when
// the keys already read run out. From a file or a pipe: n, with no call of
// the host.
unsigned keyboard_polls(unsigned n);

// Discards the keys typed ahead on a terminal; keeps those of a file or a
// pipe.
void keyboard_flush();

// The idle interrupt of a waiting question: sleeps until a key may be
// waiting, a signal arrives or 50 ms have passed. Never spins.
void keyboard_idle();
