// The run sequence: banner, usage, the token loop and every way out of a
// run, on standard error redirected to a file and in a real terminal.
#include "driver/run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "console/pc98_console.h"
#include "platform/console_test_helper.h"
#include "platform/machine_test_helper.h"
#include "platform/screen_test_helper.h"
#include "tests/test_support.h"
#include "tests/tmux_support.h"

namespace {

const std::string HIDE = "\x1b[>5h";
const std::string SHOW = "\x1b[>5l";
const std::string BANNER = "\x1b[36mZIVRA.EXE version 1.07\x1b[37m\x1b[m\r\n";
const std::string ASKED = "\x1b[4D\x1b[>5l\x1b[>5h";  // back onto the Y, cursor shown while waiting
const std::string Q0 =
    "The TARGET file which you specified is all of current directory. OK ? [Y/n]";
const std::string USER_ABORT = "\x1b[80DUser abort!\x1b[K\r\n";

std::string q1(char letter) {
  return std::string("An invalid command [ \x1b[33m") + letter +
         "\x1b[m ] is not set. Continue ? [Y/n]";
}

const std::string USAGE =
    "Usage: ZIVRA [command] [file...]\r\n"
    "\r\n"
    "command is of the form: </|->symbol is:\r\n"
    "    a[0|1]          File attribute is returned\r\n"
    "    t[0|1]          File timestamp is returned\r\n"
    "    f[0|1]          When making, becoming space of the disk\r\n"
    "    z[0|1]          Blank of em-size is convert\r\n"
    "    c[0|1]          Kind of the display under the processing\r\n"
    "    l[0~ ]          Permission of repetition blank line\r\n"
    "    m[0|1|2]        A regulated value to the question\r\n"
    "    n[0|1|2|3]      Kind of the display message\r\n"
    "    e[0|1|ext]      Extension after processing\r\n"
    "    w[0|1|dir]      Working directory\r\n"
    "    oFILENAME       Output file name, only next one\r\n"
    "    xNUMBER         Cardinal number when the dot is calculated\r\n"
    "    -               Command recognition character is nullified (-,@)\r\n"
    "\r\n"
    "Use @filename to continue from file \"filename\"\r\n"
    "Please read document file for further details (.doc)\r\n";

}  // namespace

TEST(Run, GoldenConsoleBytes) {
  const std::string too_old =
      "\x1b[80DERROR(1): " + to_cp932("ＭＳ-ＤＯＳのバージョンが違います") + ".\x1b[K\r\n";
  struct Case {
    std::vector<std::string> args;
    std::string stdin_bytes;
    int exit_code;
    std::string console;       // after the hidden cursor and the banner
    std::string machine = "";  // ZIVRA_MACHINE
  } cases[] = {
      // DOS 3.30 is refused right after the banner, even for a lone -?; 3.31 passes.
      {{"-?"}, "", 1, too_old, "dos=3.30"},
      {{"A.TXT"}, "", 1, too_old, "dos=3.30"},
      {{"-?"}, "", 0, USAGE, "dos=3.31"},
      // The usage text for each spelling of the one argument.
      {{"-?"}, "", 0, USAGE},
      {{"/h"}, "", 0, USAGE},
      {{"-H"}, "", 0, USAGE},
      // No target and m2: question 0 answered no unseen, shown at the end with " n".
      {{"-m2"}, "", 1, "\x1b[s\x1b[u" + Q0 + " n\r\n"},
      // Standard input at its end: question 0 is answered no at once.
      {{}, "", 1, "\x1b[s" + Q0 + ASKED + "\x1b[u" + Q0 + " n\r\n"},
      // A refused m option is asked under m1 and m2, showing M.
      {{"-m1", "-m5"}, "n", 1, "\x1b[s" + q1('M') + ASKED + "\x1b[u" + q1('M') + " n\r\n"},
      {{"-m2", "-m5"}, "N", 1, "\x1b[s" + q1('M') + ASKED + "\x1b[u" + q1('M') + " n\r\n"},
      // -? among other arguments is a refused option with the letter '?'.
      {{"-?", "A.TXT"}, "", 1, "\x1b[s" + q1('?') + ASKED + "\x1b[u" + q1('?') + " n\r\n"},
      {{"-?x"}, "", 1, "\x1b[s" + q1('?') + ASKED + "\x1b[u" + q1('?') + " n\r\n"},
      // /-x shows the letter '-' (written --x on the command line it is a
      // long option, which stops the run instead; '-' alone is standard
      // input, the filter).
      {{"/-x"}, "n", 1, "\x1b[s" + q1('-') + ASKED + "\x1b[u" + q1('-') + " n\r\n"},
      // Escape at a question: erased, then the user abort line (fatal 0).
      {{}, "\x1b", 1, "\x1b[s" + Q0 + ASKED + "\x1b[u\x1b[K" + USER_ABORT},
      // Keys that are no answer are passed over until one is.
      {{"-q"},
       "\x03"
       "7\nn",
       1,
       "\x1b[s" + q1('Q') + ASKED + "\x1b[u" + q1('Q') + " n\r\n"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    RunResult r =
        run_zivra_program(dir.path, c.args, {"ZIVRA_MACHINE=" + c.machine, "ZIVRA"}, c.stdin_bytes);
    std::string label = (c.args.empty() ? "(none)" : c.args[0]) + " " + c.machine;
    EXPECT_EQ(r.exit_code, c.exit_code) << label;
    EXPECT_EQ(r.stderr_bytes, HIDE + BANNER + c.console + SHOW) << label;
    EXPECT_EQ(r.stdout_bytes, "") << label;
  }
}

TEST(Run, TargetsAndOptionsInTokenOrder) {
  ScratchDir dir;
  // A target that matches nothing counts: no question 0, exit code 0.
  RunResult r = run_zivra_program(dir.path, {"-n3", "NONE.TXT"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.stderr_bytes.find("[Y/n]"), std::string::npos);
  // After --, -a1 is a target (it matches nothing): no question at all.
  r = run_zivra_program(dir.path, {"-n3", "--", "-a1"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.stderr_bytes.find("[Y/n]"), std::string::npos);
  // /- turns '-' back on: -b after it is a refused option again.
  r = run_zivra_program(dir.path, {"-n3", "--", "/-", "-b"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.stderr_bytes.find(q1('B')), std::string::npos);
  // m1: question 0 answered yes unseen, every file of the directory is cleaned.
  write_file(dir.file("A.TXT"), "text  \r\n");
  r = run_zivra_program(dir.path, {"-m1"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.stderr_bytes.find("[Y/n]"), std::string::npos);
  EXPECT_EQ(read_file(dir.file("A.TXT")), "text\r\n");
}

namespace {
struct ChildRun {
  uint16_t dos;
  std::vector<std::string> args;
  const char* keys_ahead;  // null: the keyboard is standard input
  int stdin_mode;          // 0 as given, 1 closed, 2 /dev/null
};
void run_in_process(void* context) {
  ChildRun* c = static_cast<ChildRun*>(context);
  console_capture_for_test(nullptr);
  console_state_reset_for_test();
  screen_reset_for_test(SCREEN_ASK_STANDARD_ERROR);
  system_reset_for_test();
  if (c->stdin_mode == 1) close(0);
  if (c->stdin_mode == 2) {
    int fd = open("/dev/null", O_RDONLY);
    dup2(fd, 0);
    close(fd);
  }
  keyboard_reset_for_test();
  unsetenv("ZIVRA");
  if (c->keys_ahead) keyboard_keys_for_test(c->keys_ahead, "");
  machine_for_test().dos_version = c->dos;
  std::vector<char*> argv;
  std::string name = "zivra";
  argv.push_back(name.data());
  for (std::string& a : c->args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::exit(run_zivra(static_cast<int>(c->args.size() + 1), argv.data()));
}
}  // namespace

TEST(Run, ExitCodesOfEveryWayOut) {
  const std::string too_old =
      "\x1b[80DERROR(1): " + to_cp932("ＭＳ-ＤＯＳのバージョンが違います") + ".\x1b[K\r\n";
  struct Case {
    ChildRun run;
    int exit_code;
    std::string console;  // empty: not compared
  } cases[] = {
      // DOS 3.30 is refused right after the banner, even for a lone -?.
      {{0x031E, {"-?"}, nullptr, 0}, 1, too_old},
      {{0x031E, {}, nullptr, 0}, 1, too_old},
      // 3.31 passes.
      {{0x031F, {"-?"}, nullptr, 0}, 0, USAGE},
      // Ctrl-C typed before a token ends the run with the user abort.
      {{0x0616, {"-n3", "NONE.TXT"}, "\x03", 0}, 1, USER_ABORT},
      // Another key before it is taken and dropped by the first poll, Ctrl-C by the next.
      {{0x0616, {"-n3", "NONE.TXT"}, "a\x03", 0}, 1, USER_ABORT},
      // No key can ever come: question 0 is answered no at once.
      {{0x0616, {}, nullptr, 1}, 1, ""},
      {{0x0616, {}, nullptr, 2}, 1, ""},
  };
  for (Case& c : cases) {
    RunResult r = run_in_child(run_in_process, &c.run);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.run.dos;
    if (!c.console.empty()) {
      EXPECT_EQ(r.stderr_bytes, HIDE + BANNER + c.console + SHOW) << c.run.dos;
    }
  }
}

namespace {
// Starts the program with standard input a pipe that stays open and its
// standard error in a file; returns the process id and the pipe's write end.
pid_t start_waiting_program(const std::string& dir, const std::string& err_path, int* writer) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return -1;
  ChildStreams streams;
  streams.input = p[0];
  streams.error = open_for_child(err_path, true);
  pid_t pid = start_child(dir, {ZIVRA_BINARY}, {}, streams);
  close(p[0]);
  close(streams.error);
  *writer = p[1];
  return pid;
}
bool wait_for_file_text(const std::string& path, const std::string& text) {
  for (int i = 0; i < 500; ++i) {
    if (read_file(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}
}  // namespace

TEST(Run, SignalWhileQuestionWaitsIsUserAbort) {
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    ScratchDir dir;
    int writer = -1;
    std::string err = dir.file("stderr");
    pid_t pid = start_waiting_program(dir.path, err, &writer);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for_file_text(err, "[Y/n]"));
    // The question waits without spinning: half a second of waiting costs
    // far less than half a second of processor time.
    if (signal_number == SIGTERM) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(pid, signal_number);
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    close(writer);
    double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    EXPECT_LT(cpu, 0.25) << signal_number;
    ASSERT_TRUE(WIFEXITED(status)) << signal_number;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::string bytes = read_file(err);
    EXPECT_EQ(bytes.substr(bytes.size() - USER_ABORT.size() - SHOW.size()), USER_ABORT + SHOW);
  }
}

TEST(Run, ClosedPipeOnStandardErrorDoesNotEndTheRun) {
  ScratchDir dir;
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  close(p[0]);  // nobody reads the console
  ChildStreams streams;
  streams.input = open_for_child("/dev/null", false);
  streams.error = p[1];
  pid_t pid = start_child(dir.path, {ZIVRA_BINARY, "-m2"}, {}, streams);
  close(streams.input);
  close(p[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  // Not killed by SIGPIPE: the run ends as it would, question 0 refused.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

namespace {

// The shell command of a tmux test: the terminal state before and after the
// run kept in files of dir, the program's exit code passed on.
// before runs first; input is put right before the program (a pipe into it).
std::string in_terminal(const std::string& args, const std::string& before = "",
                        const std::string& input = "") {
  return "mkdir -p state; " + before + "stty -g > state/before; " + input + ZIVRA_BINARY + " " +
         args + "; code=$?; stty -g > state/after; exit $code";
}

struct TerminalRun {
  ScratchDir dir;
  TmuxSession tmux;
};

void expect_terminal_restored(const ScratchDir& dir) {
  std::string before = read_file(dir.file("state/before"));
  EXPECT_FALSE(before.empty());
  EXPECT_EQ(read_file(dir.file("state/after")), before);
}

const std::vector<std::string> UTF8 = {"LANG=C.UTF-8", "LC_ALL=", "LC_CTYPE=", "ZIVRA"};

}  // namespace

TEST(TmuxSupport, RunsCommandAndReadsExitCode) {
  if (!tmux_available()) GTEST_SKIP() << "tmux is not installed";
  ScratchDir dir;
  TmuxSession session;
  ASSERT_TRUE(tmux_start(session, "read line; echo \"got $line\"; exit 3", dir.path));
  tmux_send_text(session, "hello");
  tmux_send_keys(session, {"Enter"});
  EXPECT_TRUE(tmux_wait_for_text(session, "got hello"));
  EXPECT_EQ(tmux_exit_code(session), 3);
  EXPECT_TRUE(tmux_wait_for_text(session, "got hello"));  // the pane stays after the end
}

TEST(RunTerminal, QuestionZeroAnswerKeys) {
  if (!tmux_available()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    std::string key;  // tmux key name
    int exit_code;
    const char* shown;  // text on the screen afterwards (null: the question is gone)
  } cases[] = {
      {"y", 0, nullptr},
      {"Y", 0, nullptr},
      {"Enter", 0, nullptr},
      {"n", 1, "[Y/n] n"},
      {"N", 1, "[Y/n] n"},
      {"Space", 1, "[Y/n] n"},
      {"Escape", 1, "User abort!"},
  };
  for (const Case& c : cases) {
    TerminalRun t;
    ASSERT_TRUE(tmux_start(t.tmux, in_terminal(""), t.dir.path, UTF8));
    ASSERT_TRUE(tmux_wait_for_text(t.tmux, "[Y/n]")) << tmux_capture(t.tmux);
    tmux_send_keys(t.tmux, {c.key});
    EXPECT_EQ(tmux_exit_code(t.tmux), c.exit_code) << c.key;
    std::string screen = tmux_capture(t.tmux);
    if (c.shown) {
      EXPECT_NE(screen.find(c.shown), std::string::npos) << c.key << "\n" << screen;
    } else {
      EXPECT_EQ(screen.find("[Y/n]"), std::string::npos) << c.key << "\n" << screen;
    }
    expect_terminal_restored(t.dir);
  }
}

TEST(RunTerminal, KeyTypedBeforeTheQuestionDoesNotAnswerIt) {
  if (!tmux_available()) GTEST_SKIP() << "tmux is not installed";
  TerminalRun t;
  // The y is typed while the shell still sleeps; the question must wait for
  // the n that comes after it is shown.
  ASSERT_TRUE(tmux_start(t.tmux, in_terminal("", "sleep 0.3; "), t.dir.path, UTF8));
  tmux_send_keys(t.tmux, {"y"});
  ASSERT_TRUE(tmux_wait_for_text(t.tmux, "[Y/n]"));
  tmux_send_keys(t.tmux, {"n"});
  EXPECT_EQ(tmux_exit_code(t.tmux), 1);
  expect_terminal_restored(t.dir);
}

TEST(RunTerminal, CtrlCBeforeATokenEndsTheRun) {
  if (!tmux_available()) GTEST_SKIP() << "tmux is not installed";
  TerminalRun t;
  // -m5 is asked; y and Ctrl-C come together, and the Ctrl-C is found by the
  // poll before one of the many tokens that follow.
  std::string tokens;
  for (int i = 0; i < 25000; ++i) tokens += " Q";
  write_file(t.dir.file("args"), tokens);
  ASSERT_TRUE(tmux_start(t.tmux, in_terminal("-n3 -m5 $(cat args)"), t.dir.path, UTF8));
  ASSERT_TRUE(tmux_wait_for_text(t.tmux, "[Y/n]"));
  tmux_send_keys(t.tmux, {"y", "C-c"});
  EXPECT_EQ(tmux_exit_code(t.tmux), 1);
  EXPECT_TRUE(tmux_wait_for_text(t.tmux, "User abort!")) << tmux_capture(t.tmux);
  expect_terminal_restored(t.dir);
}

TEST(RunTerminal, CtrlCWhileKeysComeFromAPipe) {
  if (!tmux_available()) GTEST_SKIP() << "tmux is not installed";
  TerminalRun t;
  // The keys come from a pipe that stays open, so question 0 waits; Ctrl-C
  // typed on the terminal still ends the run, as a signal.
  ASSERT_TRUE(
      tmux_start(t.tmux, in_terminal("", "trap : INT; ", "sleep 100 | "), t.dir.path, UTF8));
  ASSERT_TRUE(tmux_wait_for_text(t.tmux, "[Y/n]"));
  tmux_send_keys(t.tmux, {"C-c"});
  EXPECT_EQ(tmux_exit_code(t.tmux), 1);
  EXPECT_TRUE(tmux_wait_for_text(t.tmux, "User abort!")) << tmux_capture(t.tmux);
  expect_terminal_restored(t.dir);
}

TEST(RunTerminal, WaysOutWithoutAQuestion) {
  if (!tmux_available()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    std::string args;
    std::string machine;
    int exit_code;
    const char* shown;
  } cases[] = {
      // Japanese fatal texts in UTF-8: a command line of more than 65,535
      // bytes cannot be expanded (fatal 2); DOS 3.30 is too old (fatal 1).
      {"$(seq 1 20000)", "", 1, "ERROR(2): コマンドラインの展開に失敗しました."},
      {"", "dos=3.30", 1, "ERROR(1): ＭＳ-ＤＯＳのバージョンが違います."},
      // The usage text.
      {"-?", "", 0, "Please read document file for further details (.doc)"},
  };
  for (const Case& c : cases) {
    TerminalRun t;
    std::vector<std::string> env = UTF8;
    env.push_back("ZIVRA_MACHINE=" + c.machine);
    ASSERT_TRUE(tmux_start(t.tmux, in_terminal(c.args), t.dir.path, env));
    EXPECT_EQ(tmux_exit_code(t.tmux), c.exit_code) << c.shown;
    EXPECT_TRUE(tmux_wait_for_text(t.tmux, c.shown)) << tmux_capture(t.tmux);
    expect_terminal_restored(t.dir);
  }
}

TEST(RunTerminal, SigtermWhileQuestionWaits) {
  if (!tmux_available()) GTEST_SKIP() << "tmux is not installed";
  TerminalRun t;
  std::string command = in_terminal("", "");
  command.replace(command.find(ZIVRA_BINARY), std::string(ZIVRA_BINARY).size(),
                  "sh -c 'echo $$ > state/pid; exec " + std::string(ZIVRA_BINARY) + "'");
  ASSERT_TRUE(tmux_start(t.tmux, command, t.dir.path, UTF8));
  ASSERT_TRUE(tmux_wait_for_text(t.tmux, "[Y/n]"));
  pid_t pid = std::atoi(read_file(t.dir.file("state/pid")).c_str());
  ASSERT_GT(pid, 0);
  kill(pid, SIGTERM);
  EXPECT_EQ(tmux_exit_code(t.tmux), 1);
  EXPECT_TRUE(tmux_wait_for_text(t.tmux, "User abort!"));
  expect_terminal_restored(t.dir);
}
