// The console device on a real terminal (a pseudo-terminal): the bytes the
// terminal gets for the program's bytes, raw and cooked mode, the bell.
#include "platform/console_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "platform/console_test_helper.h"
#include "platform/machine_test_helper.h"
#include "platform/screen_test_helper.h"
#include "tests/test_support.h"

namespace {

// A pseudo-terminal whose slave side passes output unchanged (no CR added).
struct Pty {
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master);
    unlockpt(master);
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    struct termios t;
    tcgetattr(slave, &t);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(slave, TCSANOW, &t);
  }
  ~Pty() {
    close(slave);
    close(master);
  }
  // Everything written to the terminal so far.
  std::string output() const {
    std::string bytes;
    char buffer[4096];
    struct pollfd p = {master, POLLIN, 0};
    while (poll(&p, 1, 10) == 1 && (p.revents & POLLIN)) {
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
  }
  int master;
  int slave;
};

struct WriteCase {
  const char* lang;
  const char* term;      // TERM
  const char* no_color;  // NO_COLOR, or null for unset
  std::string program;   // bytes the program writes
  std::string terminal;  // bytes the terminal gets
};

struct WriteRun {
  const Pty* pty;
  const WriteCase* c;
};

void write_on_terminal(void* context) {
  WriteRun* run = static_cast<WriteRun*>(context);
  dup2(run->pty->slave, 2);
  setenv("LANG", run->c->lang, 1);
  unsetenv("LC_ALL");
  unsetenv("LC_CTYPE");
  setenv("TERM", run->c->term, 1);
  if (run->c->no_color) {
    setenv("NO_COLOR", run->c->no_color, 1);
  } else {
    unsetenv("NO_COLOR");
  }
  machine_for_test().console_exact = 0;
  screen_reset_for_test(-1);
  console_capture_for_test(nullptr);
  const std::string& b = run->c->program;
  console_device_write(b.data(), static_cast<uint16_t>(b.size()));
  console_device_bell();
}

}  // namespace

TEST(ConsoleDevice, TerminalGetsItsOwnBytes) {
  const std::string bad = "\xEF\xBF\xBD";  // U+FFFD
  const std::string bell = "\a";
  WriteCase cases[] = {
      // The PC-98 cursor sequences become the terminal's; others pass unchanged.
      {"C.UTF-8", "xterm", nullptr, "\x1b[>5h\x1b[36mA\x1b[m\x1b[>5l",
       "\x1b[?25l\x1b[36mA\x1b[m\x1b[?25h" + bell},
      {"C", "xterm", nullptr, "\x1b[>5hA\x1b[>5l", "\x1b[?25lA\x1b[?25h" + bell},
      // Shift-JIS in UTF-8 on a UTF-8 terminal: double-byte, half-width katakana.
      {"C.UTF-8", "xterm", nullptr, "\x1b[80DERROR(3): \x8d\xec\x8b\xc6\xb1.",
       "\x1b[80DERROR(3): 作業ｱ." + bell},
      {"ja_JP.utf8", "xterm", nullptr, "\x82\xa0", "あ" + bell},
      // Bytes that are no character, and a lead byte without its trail.
      {"C.UTF-8", "xterm", nullptr,
       "a\x80"
       "b\xff"
       "c\x82 d\x82",
       "a" + bad + "b" + bad + "c" + bad + " d" + bad + bell},
      // The C locale (cron, containers) is no Shift-JIS locale: UTF-8 too.
      {"C", "xterm", nullptr, "\x8d\xec\x8b\xc6", "作業" + bell},
      // NO_COLOR drops the colours, and only them; set but empty, it counts as unset.
      {"C.UTF-8", "xterm", "1", "\x1b[>5h\x1b[31m==>\x1b[m A\x1b[33;1m!\x1b[m\x1b[K\r\n",
       "\x1b[?25l==> A!\x1b[K\r\n" + bell},
      {"C.UTF-8", "xterm", "", "\x1b[31mA\x1b[m", "\x1b[31mA\x1b[m" + bell},
      // TERM=dumb: the form of a log, without the bell.
      {"C.UTF-8", "dumb", nullptr,
       "\x1b[>5h==> \x82\xa0 \x1b[80D==> \x82\xa0 \x1b[33m3\x1b[m\x1b[K\r\n", "==> あ 3\n"},
  };
  for (const WriteCase& c : cases) {
    Pty pty;
    WriteRun run{&pty, &c};
    RunResult r = run_in_child(write_on_terminal, &run);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(pty.output(), c.terminal) << c.lang << " " << c.term << " " << c.program;
  }
}

namespace {
struct ModesRun {
  const Pty* pty;
  bool keys_here;  // standard input is the terminal too
};
void modes_on_terminal(void* context) {
  const ModesRun* run = static_cast<const ModesRun*>(context);
  dup2(run->pty->slave, 2);
  if (run->keys_here) dup2(run->pty->slave, 0);
  console_capture_for_test(nullptr);
  struct termios start, now;
  tcgetattr(2, &start);
  uint16_t info = console_device_info();
  if ((info & DEVICE_CHARACTER) && !(info & DEVICE_RAW)) std::printf("cooked device;");
  set_console_device_info(static_cast<uint16_t>(info | DEVICE_RAW));
  tcgetattr(2, &now);
  if (!(now.c_lflag & (ICANON | ECHO)) && !(now.c_iflag & (IXON | ICRNL))) std::printf("raw;");
  std::printf((now.c_lflag & ISIG) ? "ctrl-c a signal;" : "ctrl-c a key;");
  if (console_device_info() & DEVICE_RAW) std::printf("reports raw;");
  set_console_device_info(info);
  tcgetattr(2, &now);
  if (now.c_lflag == start.c_lflag && now.c_iflag == start.c_iflag &&
      now.c_oflag == start.c_oflag && now.c_cflag == start.c_cflag &&
      now.c_cc[VMIN] == start.c_cc[VMIN] && now.c_cc[VTIME] == start.c_cc[VTIME]) {
    std::printf("cooked as found;");
  }
}
}  // namespace

TEST(ConsoleDevice, RawAndCookedModeOfTheTerminal) {
  Pty pty;
  ModesRun keys_here{&pty, true};
  EXPECT_EQ(run_in_child(modes_on_terminal, &keys_here).stdout_bytes,
            "cooked device;raw;ctrl-c a key;reports raw;cooked as found;");
  // Keys from a file: Ctrl-C typed on the terminal must stay a signal.
  ModesRun keys_elsewhere{&pty, false};
  EXPECT_EQ(run_in_child(modes_on_terminal, &keys_elsewhere).stdout_bytes,
            "cooked device;raw;ctrl-c a signal;reports raw;cooked as found;");
}
