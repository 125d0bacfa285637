// The progress display in process: the exact bytes of the head, bar, mark and
// result lines with standard error captured, and the counter's cells in the
// text screen.
#include "engine/progress.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driver/settings.h"
#include "engine/current_file.h"
#include "platform/screen.h"
#include "platform/screen_test_helper.h"

namespace {

// Standard error goes to a temporary file while the object lives.
struct CapturedStandardError {
  FILE* file;
  int saved;
  CapturedStandardError() : file(tmpfile()), saved(dup(2)) {
    fflush(stderr);
    dup2(fileno(file), 2);
  }
  ~CapturedStandardError() { restore(); }
  void restore() {
    if (saved < 0) return;
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    saved = -1;
  }
  std::string text() {
    restore();
    std::string all;
    rewind(file);
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) all.append(buffer, got);
    fclose(file);
    file = nullptr;
    return all;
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

TEST(Progress, LinesOfAFileAsExactBytes) {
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

TEST(Progress, BarDotsFollowTheSizeAndX) {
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

TEST(Progress, CounterCellsFollowTheHeadLineInTheTextScreen) {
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

TEST(Progress, NoLiveDisplayFromMessageLevelTwo) {
  set_run(2, false, 4000);
  set_work_area_byte(WORK_AREA_CURSOR_COLUMN, 10);
  progress_start(100);
  EXPECT_EQ(progress_state.display_mode, 0);
  progress_step();
  progress_step();
  EXPECT_EQ(progress_state.line_count, 1u) << "the count is not kept in mode 0";
  EXPECT_EQ(text_screen_byte_for_test(2 * (10 + 6)), ' ');
}
