// Test-only settings of the console device, the keyboard and the system
// services: keys to be typed, the console output captured, the break state.
// The DOS version is set through machine_for_test() (machine_test_helper.h).
// Change them before the operation under test runs.
#pragma once
#include <cstdint>
#include <string>

// The keyboard reads these keys instead of standard input: ahead are waiting
// already (typed before the operation; a flush discards them), later arrive
// one per wait of the keyboard (typed while a question waits). When both are
// used up no key can ever come.
void keyboard_keys_for_test(const std::string& ahead, const std::string& later);
// The keyboard goes back to standard input (asked again at its next use) and
// to the real clock.
void keyboard_reset_for_test();
// From now on the coarse clock of the Ctrl-C poll reads ms milliseconds; -1
// gives the real clock back.
void keyboard_clock_for_test(long ms);
// System calls (poll, read) the keyboard has made on standard input so far.
uint64_t keyboard_host_calls_for_test();

// When capture is not null, every console write appends the program's bytes
// to it and nothing reaches standard error; the bell appends "\a". Null: the
// device goes back to standard error, whose kind is asked again.
void console_capture_for_test(std::string* capture);

// DOS break checking state as it stands (0 off, 1 on).
uint8_t break_check_for_test();
// System services as the process started: vectors, break state, signal flag.
void system_reset_for_test();
