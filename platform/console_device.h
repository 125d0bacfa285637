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

// Device information word of handle 2 (4400h). A terminal is a character
// device (console in and out) whose raw bit tells the mode it is in now; a
// file or a pipe reports a file on drive C: (0x0002).
uint16_t console_device_info();

// Writes the device information of handle 2 (4401h). On a terminal the raw
// bit chooses the mode of the terminal behind standard error: set, raw (the
// start state without canonical input, echo, signal keys, flow control and
// CR-to-LF mapping, so Ctrl-C, Ctrl-Z and Ctrl-S arrive as keys and Enter as
// CR; when standard input is not this terminal, Ctrl-C stays a signal, so
// that it still ends the run); clear, cooked (exactly the
// state the terminal had when the device was first used). On a file or a
// pipe it does nothing.
void set_console_device_info(uint16_t info);

// Writes count bytes to handle 2 (40h) and returns count, or -1 when the
// write failed. The screen follows the bytes first (screen_follow_output).
// To a file or a pipe the bytes go exactly as given, in one write. To a
// terminal, also in one write: "\x1b[>5h" becomes "\x1b[?25l" (hide the
// cursor) and "\x1b[>5l" becomes "\x1b[?25h" (show it), other escape
// sequences pass unchanged, and when the locale (LC_ALL, LC_CTYPE, LANG) is
// UTF-8 the Shift-JIS text is shown in UTF-8 (a byte that is no character of
// code page 932 is shown as U+FFFD). An interrupted write goes on (EINTR).
int console_device_write(const char* bytes, uint16_t count);

// Sounds the bell (INT DCh, CL 10h, AH 00h, DL 07h): a BEL to the terminal
// behind standard error; nothing when standard error is a file or a pipe.
void console_device_bell();
