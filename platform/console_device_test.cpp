// The console device on a real terminal (a pseudo-terminal): the bytes the
// terminal gets for the program's bytes, raw and cooked mode, the bell.
#include "platform/console_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/console_test_helper.h"
#include "platform/keyboard.h"
#include "platform/machine_test_helper.h"
#include "platform/screen.h"
#include "platform/screen_test_helper.h"
#include "tests/test_support.h"
#include "tests/tmux_support.h"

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

namespace {

// One step of a log test: bytes the program writes, or (key) a question
// waiting for its key, or (column) a store into the cursor column byte.
struct LogStep {
  std::string bytes;
  bool key = false;
  int column = -1;
};
const LogStep KEY{"", true};

struct LogCase {
  const char* what;
  std::vector<LogStep> steps;
  std::string log;              // the whole log afterwards, UTF-8
  std::string before_key = "";  // the log when the (first) key is read; empty: no key
};

// Standard error is the child's file: the steps, then the exit.
void write_log(void* context) {
  const LogCase* c = static_cast<const LogCase*>(context);
  setenv("LANG", "C.UTF-8", 1);
  unsetenv("LC_ALL");
  unsetenv("LC_CTYPE");
  machine_for_test().console_exact = 0;
  screen_reset_for_test(-1);
  console_capture_for_test(nullptr);
  keyboard_keys_for_test("", "");
  bool first_key = true;
  for (const LogStep& step : c->steps) {
    if (step.key) {
      keyboard_keys_for_test("y", "");
      keyboard_read();
      if (first_key) std::printf("%s", read_file("/proc/self/fd/2").c_str());
      first_key = false;
    } else if (step.column >= 0) {
      set_work_area_byte(WORK_AREA_CURSOR_COLUMN, static_cast<uint8_t>(step.column));
    } else {
      console_device_write(step.bytes.data(), static_cast<uint16_t>(step.bytes.size()));
    }
  }
  console_device_bell();
  std::fflush(stdout);
  std::exit(0);  // a line that no LF ended is written at the exit
}

}  // namespace

TEST(ConsoleDevice, LogHoldsWhatATerminalShowedLineByLine) {
  const std::string bad = "\xEF\xBF\xBD";  // U+FFFD
  const std::string q0 =
      "The TARGET file which you specified is all of current directory. OK ? [Y/n]";
  LogCase cases[] = {
      {"banner: colours and the cursor dropped, CR LF made LF",
       {{"\x1b[>5h"}, {"\x1b[36mZIVRA.EXE version 1.07\x1b[37m\x1b[m\r\n"}},
       "ZIVRA.EXE version 1.07\n"},
      {"head line, then the result line over it: written once",
       {{"==> MEMO    .TXT "}, {"\x1b[80D==> MEMO    .TXT       3  (\x1b[33m4\x1b[m)\x1b[K\r\n"}},
       "==> MEMO    .TXT       3  (4)\n"},
      {"ESC [K erases what a shorter line leaves; CR alone keeps it",
       {{"==> LONG NAME AND MORE"}, {"\x1b[80DX\x1b[K\r\n"}, {"abcdef\rXY\r\n"}},
       "X\nXYcdef\n"},
      {"Shift-JIS in UTF-8, split over writes with a sequence",
       {{"\x82"}, {"\xa0\x1b"}, {"[31mB\x1b"}, {"[m\xb1\r\n"}},
       "あBｱ\n"},
      {"half of a double-byte character overwritten: the other half is blank",
       {{"\x82\xa0\x82\xa2\x82\xa4"}, {"\x1b[5DX\x1b[1CY\r\n"}},
       " X Yう\n"},
      {"saved and restored column, left moves, LF alone",
       {{"abc\x1b[sdef\x1b[uX\x1b[2DZ\na\n"}},
       "abZXef\na\n"},
      {"bell and other controls show nothing; blanks at the end are cut",
       {{"\a\x1b[>5l\x1b[?25hz\x01  \r\n"}},
       "z\n"},
      {"bytes that are no character",
       {{"a\x80"
         "b\xff\r\n"}},
       "a" + bad + "b" + bad + "\n"},
      {"fatal line in Japanese",
       {{"\x1b[80DERROR(1): " + to_cp932("ＭＳ-ＤＯＳのバージョンが違います") + ".\x1b[K\r\n"}},
       "ERROR(1): ＭＳ-ＤＯＳのバージョンが違います.\n"},
      {"question 0: written when its key is awaited, then the next line over it",
       {{"\x1b[s" + q0},
        {"\x1b[4D"},
        KEY,
        {"\x1b[>5l"},
        {"\x1b[>5h"},
        {"\x1b[u\x1b[K"},
        {"\x1b[80D\x1b[31m==>\x1b[m BIN     .TXT   \x1b[31mbinary file.\x1b[m\x1b[K\r\n"}},
       q0 + "\n==> BIN     .TXT   binary file.\n",
       q0 + "\n"},
      {"a question after a head line, waited on twice, unchanged at its LF",
       {{"==> MEMO    .TXT "},
        {"\x1b[s  \x1b[33mOverwrite ? [Y/n]\x1b[m"},
        {"\x1b[4D"},
        KEY,
        KEY,
        {"\x1b[4C\r\n"}},
       "==> MEMO    .TXT   Overwrite ? [Y/n]\n",
       "==> MEMO    .TXT   Overwrite ? [Y/n]\n"},
      {"the user abort after a question",
       {{"\x1b[sQ ? [Y/n]\x1b[4D"}, KEY, {"\x1b[u\x1b[K\x1b[80DUser abort!\x1b[K\r\n"}},
       "Q ? [Y/n]\nUser abort!\n",
       "Q ? [Y/n]\n"},
      {"the progress bar: the column store sends the marks over the dots",
       {{"==> BIG     .TXT "}, {"  >>>>>  ....."}, {"", false, 26}, {"o"}, {"o"}},
       "==> BIG     .TXT   >>>>>  oo...\n"},
      {"a line that no LF ends is written at the exit", {{"tail"}}, "tail\n"},
  };
  for (const LogCase& c : cases) {
    RunResult r = run_in_child(write_log, const_cast<LogCase*>(&c));
    EXPECT_EQ(r.exit_code, 0) << c.what;
    EXPECT_EQ(r.stderr_bytes, c.log) << c.what;
    EXPECT_EQ(r.stdout_bytes, c.before_key) << c.what;
  }
}

namespace {

// A tree with one file of each outcome: cleaned, binary, a Japanese name.
void make_log_tree(const ScratchDir& dir) {
  write_file(dir.file("MEMO.TXT"), "abc  \r\n");
  write_file(dir.file("BIN.TXT"), std::string("x\0y", 3));
  write_file(dir.file("メモ.TXT"), "\x82\xa0\r\n");
}

struct ProgramLogCase {
  std::vector<std::string> args;
  std::string machine;  // ZIVRA_MACHINE items after console=host
  std::string keys;     // standard input
  int exit_code;
  std::string log;  // standard error, UTF-8
};

const std::string LOG_BANNER = "ZIVRA.EXE version 1.07\n";
const std::string LOG_Q0 =
    "The TARGET file which you specified is all of current directory. OK ? [Y/n]\n";

std::vector<ProgramLogCase> program_log_cases() {
  return {
      // Question 0, then a per-file error and the result lines.
      {{},
       "",
       "y",
       0,
       LOG_BANNER + LOG_Q0 + "==> BIN.TXT   binary file.\n==> MEMO.TXT       2  (2)\n" +
           "==> メモ.TXT       2  (0)\n"},
      // Escape at question 0: the user abort.
      {{}, "", "\x1b", 1, LOG_BANNER + LOG_Q0 + "User abort!\n"},
      // A question on the head line, answered no, then the file's error line.
      {{"-oBIN.TXT", "MEMO.TXT"},
       "",
       "n",
       0,
       LOG_BANNER + "==> MEMO.TXT   The output file has already existed. Overwrite ? [Y/n]\n"
                    "==> MEMO.TXT   already existed.\n"},
      // A name that matches nothing.
      {{"-n0", "NONE.TXT"}, "", "", 0, LOG_BANNER + "==> NONE.TXT\n"},
      // A fatal line in Japanese.
      {{}, ",dos=3.30", "", 1, LOG_BANNER + "ERROR(1): ＭＳ-ＤＯＳのバージョンが違います.\n"},
  };
}

// The console's exact bytes without the escape sequences the program writes
// around plain lines, CR LF made LF: the log of text that nothing overwrites.
std::string plain_lines(std::string bytes) {
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\x1b') {
      size_t end = bytes.find_first_of("hlm", i);
      i = end;
    } else if (bytes[i] != '\r') {
      text += bytes[i];
    }
  }
  return text;
}

}  // namespace

TEST(ConsoleDevice, ProgramLogForEveryKindOfLine) {
  for (const char* lang : {"C.UTF-8", "C"}) {
    for (const ProgramLogCase& c : program_log_cases()) {
      ScratchDir dir;
      make_log_tree(dir);
      RunResult r =
          run_zivra_program(dir.path, c.args,
                            {"ZIVRA_MACHINE=console=host" + c.machine, std::string("LANG=") + lang,
                             "LC_ALL", "LC_CTYPE", "ZIVRA", "TMP", "TEMP"},
                            c.keys);
      EXPECT_EQ(r.exit_code, c.exit_code) << lang << " " << c.log;
      EXPECT_EQ(r.stderr_bytes, c.log) << lang;
    }
  }
  // The usage: its lines as they are, without sequences, LF line ends.
  ScratchDir dir;
  RunResult exact = run_zivra_program(dir.path, {"-?"}, {"LANG=C.UTF-8", "ZIVRA"});
  RunResult log =
      run_zivra_program(dir.path, {"-?"}, {"ZIVRA_MACHINE=console=host", "LANG=C.UTF-8", "ZIVRA"});
  EXPECT_EQ(log.exit_code, 0);
  ASSERT_NE(exact.stderr_bytes.find("Usage: ZIVRA"), std::string::npos);
  ASSERT_NE(exact.stderr_bytes.find("\r\n"), std::string::npos);  // console=exact: as formatted
  EXPECT_EQ(log.stderr_bytes, plain_lines(exact.stderr_bytes));
  EXPECT_EQ(log.stderr_bytes.find_first_of("\r\x1b"), std::string::npos);
}

TEST(ConsoleDevice, ProgramLogInAShiftJisLocale) {
  // A Shift-JIS locale of the tests' own, made where the locale sources exist.
  ScratchDir locales;
  std::string name = locales.file("ja_JP.SJIS");
  run_command(locales.path, {"localedef", "-c", "-f", "SHIFT_JIS", "-i", "ja_JP", name});
  if (!file_exists(name + "/LC_CTYPE")) GTEST_SKIP() << "localedef cannot make ja_JP.SJIS";
  for (const ProgramLogCase& c : program_log_cases()) {
    ScratchDir dir;
    make_log_tree(dir);
    RunResult r =
        run_zivra_program(dir.path, c.args,
                          {"ZIVRA_MACHINE=console=host" + c.machine, "LOCPATH=" + locales.path,
                           "LANG=ja_JP.SJIS", "LC_ALL", "LC_CTYPE", "ZIVRA", "TMP", "TEMP"},
                          c.keys);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.log;
    EXPECT_EQ(r.stderr_bytes, to_cp932(c.log));
  }
}

namespace {
void keys_terminal_modes(void* context) {
  const Pty* pty = static_cast<const Pty*>(context);
  dup2(pty->slave, 0);  // standard error stays the child's file
  console_capture_for_test(nullptr);
  struct termios start, now;
  tcgetattr(0, &start);
  uint16_t info = console_device_info();
  if (info == 0x0002) std::printf("file device;");
  set_console_device_info(static_cast<uint16_t>(info | DEVICE_RAW));
  tcgetattr(0, &now);
  if (!(now.c_lflag & (ICANON | ECHO)) && !(now.c_iflag & (IXON | ICRNL))) std::printf("raw;");
  std::printf((now.c_lflag & ISIG) ? "ctrl-c a signal;" : "ctrl-c a key;");
  set_console_device_info(info);
  tcgetattr(0, &now);
  if (now.c_lflag == start.c_lflag && now.c_iflag == start.c_iflag &&
      now.c_cc[VMIN] == start.c_cc[VMIN] && now.c_cc[VTIME] == start.c_cc[VTIME]) {
    std::printf("cooked as found;");
  }
}
}  // namespace

TEST(ConsoleDevice, KeyboardTerminalRawWhenStandardErrorIsAFile) {
  Pty pty;
  EXPECT_EQ(run_in_child(keys_terminal_modes, &pty).stdout_bytes,
            "file device;raw;ctrl-c a key;cooked as found;");
}

namespace {

// The shell command of a terminal test: the terminal's state before and
// after the program kept in state/, the program's pid in state/pid (it runs
// in the shell's place), its exit code passed on. before runs first.
std::string terminal_command(const std::string& args, const std::string& before = "",
                             const std::string& redirect = "") {
  return "mkdir -p state; " + before + "stty -g > state/before; sh -c 'echo $$ > state/pid; exec " +
         std::string(ZIVRA_BINARY) + " " + args + "' " + redirect +
         "; code=$?; stty -g > state/after; exit $code";
}

// Output of a tmux command for the session (display-message, pipe-pane).
std::string tmux_command(const TmuxSession& session, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"tmux", "-S", session.socket};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command("/", argv).stdout_bytes;
}

// Waits at most about ten seconds until test holds; false when it never did.
template <typename Test>
bool wait_until(Test test) {
  for (int i = 0; i < 1000; ++i) {
    if (test()) return true;
    usleep(10000);
  }
  return false;
}

// The state letter of process pid (R, S, T, ...) from /proc.
char process_state(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t end = stat.rfind(')');
  return end == std::string::npos || end + 2 >= stat.size() ? '?' : stat[end + 2];
}

const std::vector<std::string> TERMINAL_ENV = {
    "LANG=C.UTF-8", "LC_ALL", "LC_CTYPE", "ZIVRA", "NO_COLOR", "ZIVRA_MACHINE=console=host"};

struct TerminalBytesCase {
  const char* what;
  std::vector<std::string> env;
  std::vector<std::string> present;  // byte strings the terminal got
  std::vector<std::string> absent;   // byte strings it did not get
};

}  // namespace

TEST(ConsoleTerminal, NoColorAndDumbTerminalInTmux) {
  if (!tmux_available()) GTEST_SKIP() << "tmux is not installed";
  // A terminal shows the 12-column names; the log form of TERM=dumb the
  // names as given.
  const std::string error_line = "==> BIN     .TXT   binary file.";
  const std::string log_error_line = "==> BIN.TXT   binary file.";
  TerminalBytesCase cases[] = {
      {"colours by default", {}, {"\x1b[31m", "\x1b[80D", "\x1b[?25l", "\a"}, {}},
      {"NO_COLOR: no colour, the other sequences stay",
       {"NO_COLOR=1"},
       {"\x1b[80D", "\x1b[?25l", "\x1b[K", "\a"},
       {"\x1b[31m", "\x1b[36m", "\x1b[m"}},
      {"TERM=dumb: the form of a log",
       {"TERM=dumb"},
       {"ZIVRA.EXE version 1.07\r\n", log_error_line + "\r\n", "==> MEMO.TXT       2  (2)\r\n"},
       {"\x1b", "\a", "==> MEMO.TXT ==>", "MEMO    .TXT"}},
  };
  for (const TerminalBytesCase& c : cases) {
    ScratchDir dir;
    write_file(dir.file("MEMO.TXT"), "abc  \r\n");
    write_file(dir.file("BIN.TXT"), std::string("x\0y", 3));
    std::vector<std::string> env = TERMINAL_ENV;
    env.insert(env.end(), c.env.begin(), c.env.end());
    TmuxSession tmux;
    // The program starts once the pane's output is copied to a file.
    ASSERT_TRUE(tmux_start(tmux, terminal_command("-m1", "read go; "), dir.path, env));
    tmux_command(tmux, {"pipe-pane", "-o", "-t", "test", "cat > " + dir.file("bytes")});
    tmux_send_keys(tmux, {"Enter"});
    EXPECT_EQ(tmux_exit_code(tmux), 0) << c.what;
    const bool log = !c.env.empty() && c.env[0] == "TERM=dumb";
    EXPECT_TRUE(tmux_wait_for_text(tmux, log ? log_error_line : error_line)) << c.what << "\n"
                                                                             << tmux_capture(tmux);
    std::string bytes;
    EXPECT_TRUE(wait_until([&] {
      bytes = read_file(dir.file("bytes"));
      return bytes.find(".TXT       2") != std::string::npos;
    })) << c.what;
    for (const std::string& s : c.present) {
      EXPECT_NE(bytes.find(s), std::string::npos) << c.what << ": " << s << " in " << bytes;
    }
    for (const std::string& s : c.absent) {
      EXPECT_EQ(bytes.find(s), std::string::npos) << c.what << ": " << s << " in " << bytes;
    }
    EXPECT_EQ(read_file(dir.file("state/after")), read_file(dir.file("state/before")));
  }
}

TEST(ConsoleTerminal, StopAndContinueAtAQuestion) {
  if (!tmux_available()) GTEST_SKIP() << "tmux is not installed";
  ScratchDir dir;
  TmuxSession tmux;
  // A shell with job control, as at a prompt: the program is a job of its
  // own that SIGTSTP stops; the shell then waits for Enter and runs fg.
  std::string command =
      "set -m; mkdir -p state; stty -g > state/before; sh -c 'echo $$ > state/pid; exec " +
      std::string(ZIVRA_BINARY) +
      "'; touch state/stopped; read go; fg; code=$?; stty -g > state/after; exit $code";
  ASSERT_TRUE(tmux_start(tmux, command, dir.path, TERMINAL_ENV));
  ASSERT_TRUE(tmux_wait_for_text(tmux, "[Y/n]")) << tmux_capture(tmux);
  pid_t pid = std::atoi(read_file(dir.file("state/pid")).c_str());
  ASSERT_GT(pid, 0);
  std::string tty = tmux_command(tmux, {"display-message", "-p", "-t", "test", "#{pane_tty}"});
  tty = tty.substr(0, tty.find('\n'));
  auto terminal_state = [&] { return run_command("/", {"stty", "-g", "-F", tty}).stdout_bytes; };
  const std::string before = read_file(dir.file("state/before"));
  ASSERT_FALSE(before.empty());
  EXPECT_NE(terminal_state(), before);  // raw while the question waits
  // Stopped: the terminal as it was found, the cursor shown.
  kill(pid, SIGTSTP);
  ASSERT_TRUE(wait_until([&] { return file_exists(dir.file("state/stopped")); }))
      << tmux_capture(tmux);
  EXPECT_EQ(process_state(pid), 'T');
  EXPECT_EQ(terminal_state(), before);
  EXPECT_EQ(tmux_command(tmux, {"display-message", "-p", "-t", "test", "#{cursor_flag}"}), "1\n");
  // fg: raw again, so one key answers, without Enter.
  tmux_send_keys(tmux, {"Enter"});
  EXPECT_TRUE(wait_until([&] { return process_state(pid) != 'T' && terminal_state() != before; }))
      << tmux_capture(tmux);
  tmux_send_keys(tmux, {"y"});
  EXPECT_EQ(tmux_exit_code(tmux), 0) << tmux_capture(tmux);
  EXPECT_EQ(read_file(dir.file("state/after")), before);
}

TEST(ConsoleTerminal, KeyboardRawWhenStandardErrorIsALog) {
  if (!tmux_available()) GTEST_SKIP() << "tmux is not installed";
  ScratchDir dir;
  TmuxSession tmux;
  ASSERT_TRUE(tmux_start(tmux, terminal_command("", "", "2>log"), dir.path, TERMINAL_ENV));
  // The question is in the log as soon as it is asked; one key answers it,
  // without Enter and without an echo on the terminal.
  ASSERT_TRUE(
      wait_until([&] { return read_file(dir.file("log")).find("[Y/n]") != std::string::npos; }));
  tmux_send_keys(tmux, {"y"});
  EXPECT_EQ(tmux_exit_code(tmux), 0) << tmux_capture(tmux);
  EXPECT_EQ(tmux_capture(tmux).find('y'), std::string::npos) << tmux_capture(tmux);
  EXPECT_EQ(read_file(dir.file("state/after")), read_file(dir.file("state/before")));
}
