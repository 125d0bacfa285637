// The console device behind handle 2 on the host (see console_device.h):
// termios of the terminal behind standard error, one write per console
// write, Shift-JIS shown in UTF-8 on a UTF-8 terminal.
#include "platform/console_device.h"

#include <iconv.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console_test_helper.h"
#include "platform/screen.h"

namespace {

struct PxConsole {
  bool known;             // the kind of standard error has been asked
  bool terminal;          // standard error is a terminal
  bool utf8;              // the terminal's locale is UTF-8
  bool raw;               // the terminal (or the captured device) is in raw mode
  bool keys_here;         // standard input is this same terminal
  struct termios cooked;  // the terminal's state when first used
  iconv_t to_utf8;        // CP932 to UTF-8, (iconv_t)-1 when not available
  std::string* capture;   // test capture of the console bytes, or null
  std::string out;        // the translated bytes of one write
};

PxConsole px_console{false,   false, false, false, false, {}, reinterpret_cast<iconv_t>(-1),
                     nullptr, {}};

const unsigned PX_RAW_CLEARED_LFLAG = ICANON | ECHO | ISIG;
// ICRNL too, so that Enter arrives as CR (0x0D), the key DOS reads for it.
const unsigned PX_RAW_CLEARED_IFLAG = IXON | ICRNL;

// True when the locale of the character type names UTF-8.
bool px_locale_is_utf8() {
  const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    std::string v(value);
    for (char& c : v) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return v.find("utf-8") != std::string::npos || v.find("utf8") != std::string::npos;
  }
  return false;
}

// Asks once what standard error is and keeps the terminal's start state.
void px_know_device() {
  if (px_console.known) return;
  px_console.known = true;
  px_console.terminal = isatty(2) && tcgetattr(2, &px_console.cooked) == 0;
  if (!px_console.terminal) return;
  px_console.raw = (px_console.cooked.c_lflag & PX_RAW_CLEARED_LFLAG) == 0 &&
                   (px_console.cooked.c_iflag & PX_RAW_CLEARED_IFLAG) == 0;
  struct stat in_stat, err_stat;
  px_console.keys_here = isatty(0) && fstat(0, &in_stat) == 0 && fstat(2, &err_stat) == 0 &&
                         in_stat.st_rdev == err_stat.st_rdev;
  px_console.utf8 = px_locale_is_utf8();
  if (px_console.utf8 && px_console.to_utf8 == reinterpret_cast<iconv_t>(-1)) {
    px_console.to_utf8 = iconv_open("UTF-8", "CP932");
  }
}

// Writes all count bytes to standard error, going on after an interruption.
int px_write_all(const char* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = write(2, bytes + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

bool px_is_trail(uint8_t b) {
  return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}

bool px_is_lead(uint8_t b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// Appends the UTF-8 form of one code page 932 character of length 1 or 2.
void px_append_converted(const char* ch, size_t length) {
  if (px_console.to_utf8 == reinterpret_cast<iconv_t>(-1)) {
    px_console.out.append(ch, length);
    return;
  }
  char in[2] = {ch[0], length > 1 ? ch[1] : '\0'};
  char result[8];
  char* in_p = in;
  size_t in_left = length;
  char* out_p = result;
  size_t out_left = sizeof result;
  iconv(px_console.to_utf8, nullptr, nullptr, nullptr, nullptr);
  if (iconv(px_console.to_utf8, &in_p, &in_left, &out_p, &out_left) == static_cast<size_t>(-1) ||
      in_left != 0) {
    px_console.out += "\xEF\xBF\xBD";
    return;
  }
  px_console.out.append(result, sizeof result - out_left);
}

// The terminal's form of the program's bytes, in px_console.out.
void px_translate(const char* bytes, size_t count) {
  px_console.out.clear();
  size_t i = 0;
  while (i < count) {
    uint8_t b = static_cast<uint8_t>(bytes[i]);
    if (b == 0x1B && count - i >= 5 && std::memcmp(bytes + i + 1, "[>5", 3) == 0 &&
        (bytes[i + 4] == 'h' || bytes[i + 4] == 'l')) {
      px_console.out += bytes[i + 4] == 'h' ? "\x1b[?25l" : "\x1b[?25h";
      i += 5;
    } else if (b < 0x80 || !px_console.utf8) {
      px_console.out += static_cast<char>(b);
      ++i;
    } else if (px_is_lead(b) && i + 1 < count && px_is_trail(static_cast<uint8_t>(bytes[i + 1]))) {
      px_append_converted(bytes + i, 2);
      i += 2;
    } else {
      px_append_converted(bytes + i, 1);
      ++i;
    }
  }
}

}  // namespace

uint16_t console_device_info() {
  if (px_console.capture) {
    return DEVICE_CHARACTER | DEVICE_CONSOLE_IN | DEVICE_CONSOLE_OUT |
           (px_console.raw ? DEVICE_RAW : 0);
  }
  px_know_device();
  if (!px_console.terminal) return 0x0002;
  return DEVICE_CHARACTER | DEVICE_CONSOLE_IN | DEVICE_CONSOLE_OUT |
         (px_console.raw ? DEVICE_RAW : 0);
}

void set_console_device_info(uint16_t info) {
  bool raw = (info & DEVICE_RAW) != 0;
  if (px_console.capture) {
    px_console.raw = raw;
    return;
  }
  px_know_device();
  if (!px_console.terminal) return;
  struct termios state = px_console.cooked;
  if (raw) {
    state.c_lflag &= ~static_cast<tcflag_t>(PX_RAW_CLEARED_LFLAG);
    // Keys are read from standard input. When that is not this terminal
    // (a file or a pipe), Ctrl-C typed here would reach nobody as a key:
    // it stays a signal, which the run notices like the key.
    if (!px_console.keys_here) state.c_lflag |= px_console.cooked.c_lflag & ISIG;
    state.c_iflag &= ~static_cast<tcflag_t>(PX_RAW_CLEARED_IFLAG);
    state.c_cc[VMIN] = 1;
    state.c_cc[VTIME] = 0;
  }
  while (tcsetattr(2, TCSADRAIN, &state) != 0 && errno == EINTR) {
  }
  px_console.raw = raw;
}

int console_device_write(const char* bytes, uint16_t count) {
  screen_follow_output(bytes, count);
  if (px_console.capture) {
    px_console.capture->append(bytes, count);
    return count;
  }
  px_know_device();
  if (!px_console.terminal) return px_write_all(bytes, count) == 0 ? count : -1;
  px_translate(bytes, count);
  return px_write_all(px_console.out.data(), px_console.out.size()) == 0 ? count : -1;
}

void console_device_bell() {
  if (px_console.capture) {
    px_console.capture->append("\a");
    return;
  }
  px_know_device();
  if (px_console.terminal) px_write_all("\a", 1);
}

void console_capture_for_test(std::string* capture) {
  px_console.capture = capture;
  px_console.raw = false;
  px_console.known = false;
}
