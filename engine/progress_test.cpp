// The progress display in process: the exact bytes of the head, bar, mark and
// result lines with standard error captured, and the counter's cells in the
// text screen.
#include "engine/progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/console_test_helper.h"
#include "platform/files_test_helper.h"
#include "platform/screen.h"
#include "platform/screen_test_helper.h"
#include "records/current_file.h"
#include "records/run_settings.h"
#include "tests/test_support.h"
#include "tests/tmux_support.h"

// The fixture puts back what a test changes in this process.
class Progress : public RestoresProcessState {};

namespace {

// The console's bytes captured while the object lives.
struct CapturedStandardError {
  std::string bytes;
  CapturedStandardError() { console_capture_for_test(&bytes); }
  ~CapturedStandardError() { console_capture_for_test(nullptr); }
  std::string text() {
    console_capture_for_test(nullptr);
    return bytes;
  }
};

// A fresh run: message level, option c and the x value as given, the file
// named A.TXT, no terminal behind the screen.
void set_run(uint8_t level, bool bar, uint32_t dot_step) {
  run_settings = RunSettings{};
  run_settings.flags = static_cast<uint16_t>(DEFAULT_FLAGS | (bar ? SHOW_BAR : 0));
  run_settings.message_level = level;
  run_settings.dot_step = dot_step;
  current_file = CurrentFile{};
  current_file.display_name = "A.TXT";
  progress_state = ProgressState{};
  screen_reset_for_test(-1);
}

// The display calls the pipeline makes for a file of one chunk whose
// contents are text (unchanged unless removed says otherwise): the head line,
// the start, each complete line, the call that finds no line, the result.
void show_file(const std::string& text, uint32_t removed = 0) {
  const uint32_t size = static_cast<uint32_t>(text.size());
  const bool bar = (run_settings.flags & SHOW_BAR) != 0;
  if (size == 0) {
    progress_state.line_count = 0;
    show_result_line(0, 0);
    return;
  }
  show_head_line();
  progress_start(size);
  size_t at = 0;
  for (size_t lf; (lf = text.find('\n', at)) != std::string::npos; at = lf + 1) {
    if (bar) progress_before_line();
    progress_step();
    if (bar) progress_line_consumed(static_cast<uint16_t>(lf + 1 - at));
  }
  if (bar) progress_before_line();
  progress_step();
  progress_take_back();
  show_result_line(size, size - removed);
}

std::string lines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "abc\n";
  return text;
}

struct DisplayCase {
  const char* comment;
  uint8_t level;         // option n
  bool bar;              // option c
  uint32_t dot_step;     // option x
  std::string contents;  // the file
  uint32_t removed;      // bytes the cleaning removed
  bool changed;          // content_changed (a full-width space converted)
  std::string expected;  // standard error, exactly
};

const std::string RESULT = "\x1b[80D==> A.TXT ";

}  // namespace

TEST_F(Progress, LinesOfAFileAsExactBytes) {
  const DisplayCase cases[] = {
      {"n0, counter: a LF b LF counts 3 lines", 0, false, 4000, "a\nb\n", 0, false,
       "==> A.TXT " + RESULT + "      3  (\x1b[36m0\x1b[m)\x1b[K\r\n"},
      {"n1: the same lines; a LF b counts 2", 1, false, 4000, "a\nb", 0, false,
       "==> A.TXT " + RESULT + "      2  (\x1b[36m0\x1b[m)\x1b[K\r\n"},
      {"n2: head line and the short result, whatever c says", 2, true, 4000, "a\nb\n", 0, false,
       "==> A.TXT \x1b[s\x1b[80D==> A.TXT\x1b[K\r\n"},
      {"n3: nothing but the saved position of option c", 3, true, 4000, "a\nb\n", 5, false,
       "\x1b[s"},
      {"n3 without c: nothing at all", 3, false, 4000, "a\nb\n", 5, false, ""},
      {"an empty file: no head line, count 0, colour 36", 0, false, 4000, "", 0, false,
       RESULT + "      0  (\x1b[36m0\x1b[m)\x1b[K\r\n"},
      {"bytes removed: colour 33 with the count", 0, false, 4000, "a  \nb\n", 2, false,
       "==> A.TXT " + RESULT + "      3  (\x1b[33m2\x1b[m)\x1b[K\r\n"},
      {"only a full-width space converted: colour 33, 0 removed", 0, false, 4000,
       "a\x81\x40"
       "b\n",
       0, true, "==> A.TXT " + RESULT + "      2  (\x1b[33m0\x1b[m)\x1b[K\r\n"},
      {"x 0 on 20 bytes of 5 lines: a mark for each of the 6 calls", 0, true, 0, lines(5), 0, false,
       "==> A.TXT   >>>>>  \x1b[s"
       "oooooo" +
           RESULT + "      6  (\x1b[36m0\x1b[m)\x1b[K\r\n"},
      {"x larger than the file: 1 dot, and 1 mark over it", 0, true, 4000, lines(5), 0, false,
       "==> A.TXT   >>>>>  .\x1b[s"
       "o" +
           RESULT + "      6  (\x1b[36m0\x1b[m)\x1b[K\r\n"},
      {"the 54th mark is never written", 1, true, 0, lines(60), 0, false,
       "==> A.TXT   >>>>>  \x1b[s" + std::string(53, 'o') + RESULT +
           "     61  (\x1b[36m0\x1b[m)\x1b[K\r\n"},
      {"x 8 on 20 bytes: marks due at 0, 8 and 16 consumed bytes", 0, true, 8, lines(5), 0, false,
       "==> A.TXT   >>>>>  ...\x1b[s"
       "ooo" +
           RESULT + "      6  (\x1b[36m0\x1b[m)\x1b[K\r\n"},
  };
  for (const DisplayCase& c : cases) {
    set_run(c.level, c.bar, c.dot_step);
    current_file.content_changed = c.changed;
    CapturedStandardError captured;
    show_file(c.contents, c.removed);
    EXPECT_EQ(captured.text(), c.expected) << c.comment;
  }
}

TEST_F(Progress, BarDotsFollowTheSizeAndX) {
  struct BarCase {
    const char* comment;
    uint32_t size;      // the file's size
    uint32_t dot_step;  // option x
    size_t dots;        // dots of the bar
    uint32_t step;      // bytes per mark
  };
  const BarCase cases[] = {
      {"x 4000 on 100,000 bytes", 100000, 4000, 26, 4000},
      {"x 4000 on 300,000 bytes: at most 53", 300000, 4000, 53, 4000},
      {"x 4000 on 207,999 bytes: 52 dots", 207999, 4000, 52, 4000},
      {"x 0: no dots, the step from the size", 106, 0, 0, 2},
      {"x 0 below 53 bytes: step 0", 52, 0, 0, 0},
  };
  for (const BarCase& c : cases) {
    set_run(0, true, c.dot_step);
    CapturedStandardError captured;
    set_work_area_byte(WORK_AREA_CURSOR_COLUMN, 10);
    progress_setup(c.size, true, c.dot_step != 0);
    const std::string bar = "  >>>>>  " + std::string(c.dots, '.');
    EXPECT_EQ(captured.text(), bar) << c.comment;
    EXPECT_EQ(std::string(progress_state.bar_text), bar) << c.comment;
    EXPECT_EQ(progress_state.step, c.step) << c.comment;
    EXPECT_EQ(work_area_byte(WORK_AREA_CURSOR_COLUMN), 19)
        << c.comment << ": back on the first dot";
  }
}

TEST_F(Progress, CounterCellsFollowTheHeadLineInTheTextScreen) {
  set_run(0, false, 4000);
  CapturedStandardError captured;
  show_head_line();
  // The cursor as the console leaves it after the head line on row 3.
  set_work_area_byte(WORK_AREA_CURSOR_ROW, 3);
  set_work_area_byte(WORK_AREA_CURSOR_COLUMN, 10);
  progress_start(100);
  EXPECT_EQ(progress_state.screen_segment, 0xA000);
  EXPECT_EQ(progress_state.screen_offset, (3 * 80 + 10) * 2);
  auto screen = [](int cells) {
    std::string text;
    for (int i = 0; i < cells; ++i) {
      text += static_cast<char>(
          text_screen_byte_for_test(static_cast<uint16_t>((3 * 80 + 10 + i) * 2)));
      EXPECT_EQ(text_screen_byte_for_test(static_cast<uint16_t>((3 * 80 + 10 + i) * 2 + 1)), 0);
    }
    return text;
  };
  progress_step();
  EXPECT_EQ(screen(8), "      1 ");
  for (int i = 0; i < 122; ++i) progress_step();
  EXPECT_EQ(screen(7), "    123");
  // A count of eight digits shows its last seven; the result line all eight.
  progress_state.line_count = 12345678;
  progress_step();
  EXPECT_EQ(screen(7), "2345678");
  progress_take_back();
  show_result_line(100, 100);
  EXPECT_EQ(captured.text(), "==> A.TXT " + RESULT + "12345678  (\x1b[36m0\x1b[m)\x1b[K\r\n");
}

TEST_F(Progress, NoLiveDisplayFromMessageLevelTwo) {
  set_run(2, false, 4000);
  set_work_area_byte(WORK_AREA_CURSOR_COLUMN, 10);
  progress_start(100);
  EXPECT_EQ(progress_state.display_mode, 0);
  progress_step();
  progress_step();
  EXPECT_EQ(progress_state.line_count, 1u) << "the count is not kept in mode 0";
  EXPECT_EQ(text_screen_byte_for_test(2 * (10 + 6)), ' ');
}

// A chunk kept without the line loop moves the counter as the loop's calls
// over its lines would: the same count afterwards and the same cells on the
// screen, after a count that had begun or not.
TEST_F(Progress, ChunkCountedWithoutTheLineLoop) {
  for (uint32_t before : {0u, 8u}) {
    for (uint32_t lines : {0u, 1u, 9u, 10u, 12345u}) {
      auto screen = []() {
        std::string text;
        for (int i = 0; i < 7; ++i) {
          text += static_cast<char>(text_screen_byte_for_test(static_cast<uint16_t>((10 + i) * 2)));
        }
        return text;
      };
      set_run(0, false, 4000);
      set_work_area_byte(WORK_AREA_CURSOR_COLUMN, 10);
      progress_start(100000);
      for (uint32_t i = 0; i < before; ++i) progress_step();
      for (uint32_t i = 0; i <= lines; ++i) progress_step();
      progress_take_back();
      const uint32_t loop_count = progress_state.line_count;
      const std::string loop_screen = screen();

      set_run(0, false, 4000);
      set_work_area_byte(WORK_AREA_CURSOR_COLUMN, 10);
      progress_start(100000);
      for (uint32_t i = 0; i < before; ++i) progress_step();
      progress_count_lines(lines);
      EXPECT_EQ(progress_state.line_count, loop_count) << before << " " << lines;
      EXPECT_EQ(screen(), loop_screen) << before << " " << lines;
    }
  }
}

namespace {

// The file lines of a run: standard error without the banner's line before
// them and the cursor shown again after them.
std::string file_lines(const std::string& all) {
  size_t start = all.find("\r\n");
  std::string rest = start == std::string::npos ? all : all.substr(start + 2);
  const std::string tail = "\x1b[>5l";
  if (rest.size() >= tail.size() &&
      rest.compare(rest.size() - tail.size(), tail.size(), tail) == 0) {
    rest.resize(rest.size() - tail.size());
  }
  return rest;
}

// Lines of 99 characters and a line feed, 100 bytes each.
std::string hundred_byte_lines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += std::string(99, 'q') + "\n";
  return text;
}

struct ProgramCase {
  const char* comment;
  std::vector<std::string> options;  // before the file name A.TXT
  std::string contents;              // of A.TXT
  std::string expected;              // the file's lines on standard error
  const char* variable = "ZIVRA";    // the environment change for ZIVRA (unset by default)
};

const std::string HEAD = "==> A       .TXT ";
const std::string RESULT_LINE = "\x1b[80D==> A       .TXT ";

}  // namespace

TEST_F(Progress, FileLinesOfTheProgram) {
  const ProgramCase cases[] = {
      {"n0: a LF b LF, 3 lines",
       {"-n0"},
       "a\nb\n",
       HEAD + RESULT_LINE + "      3  (\x1b[36m0\x1b[m)\x1b[K\r\n"},
      {"n1: a LF b, 2 lines",
       {"-n1"},
       "a\nb",
       HEAD + RESULT_LINE + "      2  (\x1b[36m0\x1b[m)\x1b[K\r\n"},
      {"n2: the short result", {"-n2"}, "a\nb\n", HEAD + "\x1b[80D==> A       .TXT\x1b[K\r\n"},
      {"n3: nothing", {"-n3"}, "a\nb\n", ""},
      {"an empty file: count 0, colour 36",
       {},
       "",
       RESULT_LINE + "      0  (\x1b[36m0\x1b[m)\x1b[K\r\n"},
      {"trailing blanks removed",
       {},
       "a  \nb\t\n",
       HEAD + RESULT_LINE + "      3  (\x1b[33m3\x1b[m)\x1b[K\r\n"},
      {"only a full-width space converted: colour 33, 0 removed",
       {},
       "a\x81\x40"
       "b\n",
       HEAD + RESULT_LINE + "      2  (\x1b[33m0\x1b[m)\x1b[K\r\n"},
      {"bar, x 4000 on 100,000 bytes: 26 dots, 26 marks",
       {"-c1"},
       hundred_byte_lines(1000),
       HEAD + "  >>>>>  " + std::string(26, '.') + "\x1b[s" + std::string(26, 'o') + RESULT_LINE +
           "   1001  (\x1b[36m0\x1b[m)\x1b[K\r\n"},
      {"bar, x 4000 on 300,000 bytes: 53 dots, 53 of the 76 marks",
       {"-c1"},
       hundred_byte_lines(3000),
       HEAD + "  >>>>>  " + std::string(53, '.') + "\x1b[s" + std::string(53, 'o') + RESULT_LINE +
           "   3001  (\x1b[36m0\x1b[m)\x1b[K\r\n"},
      {"bar, x 0 on 20 bytes of 5 lines: 6 marks",
       {"-c1", "-x0"},
       "abc\nabc\nabc\nabc\nabc\n",
       HEAD + "  >>>>>  \x1b[s" + "oooooo" + RESULT_LINE + "      6  (\x1b[36m0\x1b[m)\x1b[K\r\n"},
      {"bar, x larger than the file: 1 dot, 1 mark",
       {"-c1", "-x1000"},
       "abc\nabc\n",
       HEAD + "  >>>>>  .\x1b[s" + "o" + RESULT_LINE + "      3  (\x1b[36m0\x1b[m)\x1b[K\r\n"},
      {"the variable's n3 is given up for the command line's n0",
       {"-n0"},
       "x\n",
       HEAD + RESULT_LINE + "      2  (\x1b[36m0\x1b[m)\x1b[K\r\n",
       "ZIVRA=-n3"},
      {"the variable's n3 holds without one", {}, "x\n", "", "ZIVRA=-n3"},
  };
  for (const ProgramCase& c : cases) {
    ScratchDir dir;
    write_file(dir.file("A.TXT"), c.contents);
    std::vector<std::string> args = c.options;
    args.push_back("A.TXT");
    RunResult r = run_zivra_program(dir.path, args, {c.variable});
    EXPECT_EQ(r.exit_code, 0) << c.comment;
    EXPECT_EQ(file_lines(r.stderr_bytes), c.expected) << c.comment;
  }
}

TEST_F(Progress, BarCursorGoesBackBeforeTheDiskSpaceQuestion) {
  // The output goes to a tmpfs too small for it: with option c the cursor
  // is put back into the bar before question 6 is asked, and no refuses it.
  ScratchDir dir;
  SmallDisk disk(dir.file("small"), "64k");
  if (!disk.mounted) GTEST_SKIP() << disk.reason;
  write_file(dir.file("A.TXT"), hundred_byte_lines(2000) + "end  \n");
  RunResult r = run_zivra_program(dir.path, {"-c1", "-f1", "-o" + disk.path + "/OUT.TXT", "A.TXT"},
                                  {"ZIVRA"}, "n");
  const std::string lines = file_lines(r.stderr_bytes);
  const std::string bar =
      HEAD + "  >>>>>  " + std::string(51, '.') + "\x1b[s" + std::string(51, 'o');
  EXPECT_EQ(lines.substr(0, bar.size()), bar);
  const size_t back = lines.find("\x1b[u\x1b[9D");
  ASSERT_NE(back, std::string::npos) << lines;
  EXPECT_EQ(back, bar.size()) << "right after the last mark";
  EXPECT_NE(lines.find("Empty capacity of output disk does not suffice. Try", back),
            std::string::npos)
      << lines;
  EXPECT_EQ(lines.find(RESULT_LINE), std::string::npos) << "a refused file gets no result line";
}

namespace {

// The text after the head line on the pane line that holds it, or "" when no
// line holds it; *result is set when that line is already the result line.
std::string after_head(const std::string& screen, const std::string& head, bool* result) {
  size_t at = screen.find(head);
  if (at == std::string::npos) return "";
  size_t end = screen.find('\n', at);
  std::string line = screen.substr(at, end == std::string::npos ? std::string::npos : end - at);
  *result = line.find('(') != std::string::npos;
  return line.substr(head.size());
}

// The reads of the file between two samples of the pane. The screen's clock
// moves a tenth of a second at every read, so the live display is shown
// anew at its next store: every chunk gets one showing, however fast the
// cleaning.
constexpr uint32_t kReadsPerSample = 8;

void stop_at_reads(FilesOperation operation, uint32_t call, void*) {
  if (operation != FILES_READ_AT) return;
  screen_set_clock_for_test(static_cast<int64_t>(call) * 100);
  if (call % kReadsPerSample == 0) raise(SIGSTOP);
}

// Runs the program with args on BIG.TXT of dir in a child of the test whose
// standard input and error are the terminal of a tmux window. The child stops
// itself at every few reads of the file; at each stop the pane is taken (once
// tmux has taken in all the child wrote) and, while the live display stands,
// passed to look. Returns the pane at the end, or "" when the run could not
// be watched.
template <typename Look>
std::string watch_run(const ScratchDir& dir, const std::vector<std::string>& args, Look look) {
  TmuxSession session;
  // The window's own command ends at once; the wrapper then holds the
  // window without reading its terminal.
  if (!tmux_start(session, "exit 0", dir.path)) {
    ADD_FAILURE() << "tmux did not start";
    return "";
  }
  const std::string tty = tmux_pane_tty(session);
  if (tty.empty() || tmux_exit_code(session) != 0) {
    ADD_FAILURE() << "the window's terminal is not known";
    return "";
  }
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int terminal = open(tty.c_str(), O_RDWR | O_NOCTTY);
    int null_fd = open("/dev/null", O_WRONLY);
    if (terminal < 0 || null_fd < 0 || chdir(dir.path.c_str()) != 0) _exit(126);
    dup2(terminal, 0);
    dup2(null_fd, 1);
    dup2(terminal, 2);
    // As in the window: its terminal type, no settings of the developer's.
    setenv("TERM", "tmux-256color", 1);
    unsetenv("ZIVRA");
    unsetenv("ZIVRA_MACHINE");
    if (!fresh_run_state()) _exit(125);
    files_watch_for_test(stop_at_reads, nullptr);
    std::vector<std::string> all(args);
    all.push_back("BIG.TXT");
    std::exit(run_zivra_here(all));
  }
  const std::string head = "==> BIG     .TXT ";
  int status = 0;
  for (int stop = 1; waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status); ++stop) {
    if (!tmux_sync(session, "stop " + std::to_string(stop))) {
      ADD_FAILURE() << "tmux did not take in the program's output";
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return "";
    }
    bool result = false;
    const std::string screen = tmux_capture(session);
    const std::string rest = after_head(screen, head, &result);
    if (!result && screen.find(head) != std::string::npos) look(rest);
    kill(pid, SIGCONT);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(tmux_sync(session, "end"));
  return tmux_capture(session);
}

}  // namespace

TEST_F(Progress, LiveDisplayInATerminal) {
  if (!tmux_available()) GTEST_SKIP() << "tmux is not installed";
  ScratchDir dir;
  // 12,345,677 line feeds: 12,345,678 lines by the count of the display.
  // Every line loses a trailing blank, so the whole file goes through the
  // line loop, whose stores show the counter (a clean file is passed chunk by
  // chunk); it is written anew for each run. The run stops itself at known
  // reads and its screen's clock moves by the reads, so what is seen does not
  // depend on the speed of the cleaning.
  const auto make_big = [&dir] {
    std::string block;
    for (int i = 0; i < 1000; ++i) block += "a \n";
    std::ofstream out(dir.file("BIG.TXT"), std::ios::binary);
    for (int i = 0; i < 12345; ++i) out << block;
    for (int i = 0; i < 677; ++i) out << "a \n";
  };
  const std::string result_line = "==> BIG     .TXT 12345678  (12345677)";

  // The counter: seven cells right after the head line, always digits
  // right-aligned, rising (modulo the seven digits shown).
  int samples = 0;
  long last = 0;
  int falls = 0;
  std::string wrong;
  make_big();
  std::string end = watch_run(dir, {"-n0"}, [&](const std::string& rest) {
    if (rest.empty()) return;  // the head line before the first showing
    ++samples;
    const size_t digit = rest.find_first_not_of(' ');
    if (rest.size() != 7 || digit == std::string::npos ||
        rest.find_first_not_of("0123456789", digit) != std::string::npos) {
      wrong = rest;
      return;
    }
    const long value = std::atol(rest.c_str());
    // The seven cells show the count modulo 10,000,000: it falls once, when
    // the count reaches eight digits, and otherwise only rises.
    if (value < last) ++falls;
    last = value;
  });
  EXPECT_GE(samples, 1) << "the counter was never seen running";
  EXPECT_EQ(wrong, "") << "a sample of the counter";
  EXPECT_GT(last, 0);
  EXPECT_LE(falls, 1) << "the counter went back";
  EXPECT_NE(end.find(result_line + "\n"), std::string::npos) << end;
  EXPECT_EQ(end.find("==> BIG"), end.rfind("==> BIG"))
      << "the result line replaced the live display";

  // The bar: its head and 50 dots (37,037,031 bytes at 750,000 a mark), the
  // marks overwriting them from the left.
  int filling = 0;
  wrong.clear();
  make_big();
  end = watch_run(dir, {"-c1", "-x750000"}, [&](const std::string& rest) {
    const std::string bar_head = "  >>>>>  ";
    if (rest.compare(0, bar_head.size(), bar_head) != 0) {
      if (!rest.empty()) wrong = rest;
      return;
    }
    const std::string cells = rest.substr(bar_head.size());
    const size_t marks = cells.find_first_not_of('o');
    if (cells.size() != 50 ||
        (marks != std::string::npos && cells.find_first_not_of('.', marks) != std::string::npos)) {
      wrong = rest;
      return;
    }
    if (marks != std::string::npos && marks > 0) ++filling;
  });
  EXPECT_GE(filling, 1) << "the bar was never seen filling";
  EXPECT_EQ(wrong, "") << "a sample of the bar";
  EXPECT_NE(end.find(result_line + "\n"), std::string::npos) << end;
}
