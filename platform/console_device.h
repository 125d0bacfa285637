// The console device behind handle 2: standard error and, when it is one,
// the terminal behind it. Stands in for DOS device information (4400h and
// 4401h), the write of handle 2 (40h) and the PC-98 bell (INT DCh).
#pragma once
#include <cstdint>

// Device information bits of handle 2.
inline constexpr uint16_t DEVICE_CONSOLE_IN = 0x0001;   // the console input device
inline constexpr uint16_t DEVICE_CONSOLE_OUT = 0x0002;  // the console output device
inline constexpr uint16_t DEVICE_RAW = 0x0020;          // raw (binary) mode of a character device
inline constexpr uint16_t DEVICE_CHARACTER = 0x0080;    // a character device, not a file
// The bits that 4401h sets (its DL); the high byte is given as 0.
inline constexpr uint16_t DEVICE_INFO_SETTABLE = 0x00FF;

// Device information word of handle 2 (4400h). A terminal is a character
// device (console in and out) whose raw bit tells the mode it is in now; a
// file or a pipe reports a file on drive C: (0x0002).
uint16_t console_device_info();

// Writes the device information of handle 2 (4401h). The raw bit chooses
// the mode of the terminals the run uses: the one behind standard error and
// the one of standard input (the keyboard), whatever standard error is. Set,
// raw: the start state without canonical input, echo, signal keys, flow
// control and CR-to-LF mapping, so Ctrl-C, Ctrl-Z and Ctrl-S arrive as keys
// and Enter as CR; on the terminal behind standard error, when standard input
// is not that terminal, Ctrl-C stays a signal, so that it still ends the run.
// Clear, cooked: exactly the state each terminal had when the device was
// first used. Without a terminal it does nothing.
void set_console_device_info(uint16_t info);

// Writes count bytes to handle 2 (40h) and returns count, or -1 when the
// write failed or was given up. The screen follows the bytes first
// (screen_follow_output). The text reaches the user in the character set of
// the locale (setlocale of LC_CTYPE, then nl_langinfo of CODESET): as it is
// (Shift-JIS) when that is Shift-JIS or code page 932, else in UTF-8 (a byte
// that is no character of code page 932 is shown as U+FFFD). The form:
// - A terminal: "\x1b[>5h" becomes "\x1b[?25l" (hide the cursor) and
//   "\x1b[>5l" becomes "\x1b[?25h" (show it), other escape sequences pass
//   unchanged, except the colours (ESC [...m) when NO_COLOR is set and not
//   empty. With TERM=dumb, the form of a log.
// - A file or a pipe: the form of a log, what a terminal would have shown,
//   line by line: no escape sequence, no bell, LF line ends, a line that the
//   console overwrote (the cursor back to column 0 by CR or ESC [80D, ESC [K,
//   ESC [s and ESC [u) written once in its final form when LF ends it. A line
//   on which a key is awaited is written then (console_device_before_key),
//   and again only when it changes; one that no LF ends is written at the exit.
// - The machine setting console=exact: to a file or a pipe the bytes exactly
//   as given; to a terminal its form, colours kept and TERM not looked at.
// The bytes go out in one write when they can. A write that cannot go on (a
// full pipe) waits, and is given up with all later console text once an
// abort signal (abort_signal_pending) is pending, so that the run can end.
int console_device_write(const char* bytes, uint16_t count);

// True when the console's text goes out in the form of a log (standard error
// a file or a pipe, or a terminal with TERM=dumb; not console=exact): lines
// that a reader finds by what they name rather than by where they stand. A
// test's capture is never a log.
bool console_device_is_log();

// Sounds the bell (INT DCh, CL 10h, AH 00h, DL 07h): a BEL to the terminal
// behind standard error; nothing for a log (a file, a pipe, TERM=dumb).
void console_device_bell();

// Host side only, for the keyboard: a key is about to be awaited, so the log
// form writes the line so far (the question waiting on it), once.
void console_device_before_key();

// Host side only, for the PC-98 screen: the descriptor on which it shows
// its cells, 2 when standard error is a terminal shown as one, -1 when it is
// a file or a pipe or shown as a log (TERM=dumb).
int console_device_screen_fd();

// Host side only, for the system's signal handlers; both are
// async-signal-safe. console_device_stop (SIGTSTP, before the process stops)
// gives the terminals their cooked state and shows a cursor the run hid;
// console_device_continue (SIGCONT) puts the run's raw mode and hidden
// cursor back.
void console_device_stop();
void console_device_continue();
