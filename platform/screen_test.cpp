// The PC-98 screen: the work-area cursor following the console output, the
// character memory's shadow, and what of it reaches the terminal and when.
#include "platform/screen.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/screen_test_helper.h"
#include "tests/test_support.h"

// The fixture puts back what a test changes in this process.
class Screen : public RestoresProcessState {};

namespace {

struct CursorCase {
  const char* comment;
  std::string output;  // console bytes, written in one call
  int row;             // expected cursor row afterwards
  int column;          // expected cursor column afterwards
};

void follow(const std::string& bytes) {
  screen_follow_output(bytes.data(), bytes.size());
}

// A pipe standing in for the terminal; what the screen wrote is read back.
struct FakeTerminal {
  int ends[2];  // read end, write end
  FakeTerminal() {
    if (pipe(ends) != 0) ADD_FAILURE() << "pipe";
    fcntl(ends[0], F_SETFL, O_NONBLOCK);
  }
  ~FakeTerminal() {
    close(ends[0]);
    close(ends[1]);
  }
  std::string take() {
    std::string all;
    char buffer[4096];
    ssize_t got;
    while ((got = read(ends[0], buffer, sizeof buffer)) > 0)
      all.append(buffer, static_cast<size_t>(got));
    return all;
  }
};

std::string cells_at(uint16_t offset, int count) {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += static_cast<char>(text_screen_byte_for_test(static_cast<uint16_t>(offset + i * 2)));
  return text;
}

// Seven counter cells holding text (ASCII, a 0x00 second byte each).
void store_cells(uint16_t offset, const char* text) {
  uint8_t cells[14];
  for (int i = 0; i < 7; ++i) {
    cells[i * 2] = static_cast<uint8_t>(text[i]);
    cells[i * 2 + 1] = 0;
  }
  text_screen_store(0xA000, offset, cells, 14);
}

}  // namespace

TEST_F(Screen, CursorFollowsConsoleOutput) {
  const CursorCase cases[] = {
      {"printable bytes advance the column", "==> A.TXT ", 0, 10},
      {"CR returns to column 0", "abc\r", 0, 0},
      {"CR LF opens the next row", "abc\r\ndef", 1, 3},
      {"save and restore", "ab\x1b[scdef\x1b[u", 0, 2},
      {"left by n and by the default 1", "abcdefgh\x1b[3D\x1b[D", 0, 4},
      {"left stops at column 0", "ab\x1b[80D", 0, 0},
      {"colours and erase leave the cursor", "ab\x1b[33m1\x1b[m\x1b[K", 0, 3},
      {"a double-byte character takes two columns", "\x82\xa0z", 0, 3},
      {"a half-width katakana takes one", "\xb1z", 0, 2},
      {"the row wraps after 80 columns", std::string(81, 'x'), 1, 1},
      {"a double-byte character never straddles the wrap", std::string(79, 'x') + "\x88\x9f", 1, 2},
      {"the row stays on the last row as the screen scrolls", std::string(30, '\n') + "ab", 24, 2},
      {"cursor display sequences do not move it", "ab\x1b[>5h\x1b[>5l", 0, 2},
  };
  for (const CursorCase& c : cases) {
    screen_reset_for_test(-1);
    follow(c.output);
    EXPECT_EQ(work_area_byte(WORK_AREA_CURSOR_ROW), c.row) << c.comment;
    EXPECT_EQ(work_area_byte(WORK_AREA_CURSOR_COLUMN), c.column) << c.comment;
  }
}

TEST_F(Screen, SequenceSplitAcrossWritesIsFollowed) {
  screen_reset_for_test(-1);
  follow("abcdef\x1b");
  follow("[");
  follow("4D");
  EXPECT_EQ(work_area_byte(WORK_AREA_CURSOR_COLUMN), 2);
  follow("\x82");  // first byte of a double-byte character at the end of one write
  follow("\xa0");
  EXPECT_EQ(work_area_byte(WORK_AREA_CURSOR_COLUMN), 4);
}

TEST_F(Screen, WorkAreaAtStartAndCursorDisplayFlag) {
  screen_reset_for_test(-1);
  EXPECT_EQ(work_area_word(WORK_AREA_SCREEN_SEGMENT), 0xA000);
  EXPECT_EQ(work_area_byte(WORK_AREA_CURSOR_SHOWN), 1) << "shown when the run begins";
  follow("\x1b[>5h");
  EXPECT_EQ(work_area_byte(WORK_AREA_CURSOR_SHOWN), 0);
  follow("\x1b[>5l");
  EXPECT_EQ(work_area_byte(WORK_AREA_CURSOR_SHOWN), 1);
}

TEST_F(Screen, CharacterMemoryHoldsConsoleTextAndScrolls) {
  screen_reset_for_test(-1);
  follow("abc\r\nxyz");
  EXPECT_EQ(cells_at(0, 3), "abc");
  EXPECT_EQ(cells_at(160, 3), "xyz");
  follow("\x1b[2D\x1b[K");
  EXPECT_EQ(cells_at(160, 3), "x  ") << "erase to the end of the row";
  follow("\r\n" + std::string(24, '\n'));  // 25 line feeds from row 1: two scrolls
  EXPECT_EQ(cells_at(0, 3), "   ");
  EXPECT_EQ(cells_at(0, 1), " ");
  screen_reset_for_test(-1);
  follow("top\r\n" + std::string(24, '\n'));  // one scroll: row 1 becomes row 0
  EXPECT_EQ(cells_at(0, 3), "   ");
  screen_reset_for_test(-1);
  follow("\r\ntop" + std::string(24, '\n'));
  EXPECT_EQ(cells_at(0, 3), "top");
}

TEST_F(Screen, StoresReachTerminalAtTheirPlaceAtMostEvery50ms) {
  FakeTerminal terminal;
  screen_reset_for_test(terminal.ends[1]);
  screen_set_clock_for_test(1000);
  follow("\x1b[>5h==> A.TXT ");  // cursor hidden: no hide and show around the cells
  EXPECT_EQ(terminal.take(), "");

  store_cells(20, "      1");  // the first store of the run is shown at once
  EXPECT_EQ(terminal.take(), "\x1b[17G1\x1b[11G") << "the blanks are on the screen already";
  store_cells(20, "      2");
  store_cells(20, "      3");
  EXPECT_EQ(terminal.take(), "") << "within 50 ms of the last showing";
  screen_set_clock_for_test(1049);
  store_cells(20, "      4");
  EXPECT_EQ(terminal.take(), "");
  screen_set_clock_for_test(1050);
  store_cells(20, "     15");
  EXPECT_EQ(terminal.take(), "\x1b[16G15\x1b[11G") << "only the changed cells, the latest value";
  store_cells(20, "     15");
  screen_set_clock_for_test(2000);
  store_cells(20, "     15");
  EXPECT_EQ(terminal.take(), "") << "an unchanged store shows nothing";
  EXPECT_EQ(cells_at(20, 7), "     15");
}

TEST_F(Screen, CellsTheConsoleWroteOverAreShownAgain) {
  // The terminal shows the console's text where the counter stood, so the
  // counter's next store, though equal to its last one, is written again.
  FakeTerminal terminal;
  screen_reset_for_test(terminal.ends[1]);
  screen_set_clock_for_test(0);
  follow("\x1b[>5h");
  store_cells(0, "      5");
  EXPECT_EQ(terminal.take(), "\x1b[7G5\x1b[1G");
  follow("\r12345678");
  EXPECT_EQ(terminal.take(), "");
  screen_set_clock_for_test(100);
  store_cells(0, "      5");
  EXPECT_EQ(terminal.take(), "\x1b[1G      5\x1b[9G");
}

TEST_F(Screen, PendingCellsShownBeforeTheNextConsoleWrite) {
  FakeTerminal terminal;
  screen_reset_for_test(terminal.ends[1]);
  screen_set_clock_for_test(0);
  follow("\x1b[>5hab");
  store_cells(4, "      1");
  terminal.take();
  store_cells(4, "      9");
  EXPECT_EQ(terminal.take(), "");
  follow("x");
  EXPECT_EQ(terminal.take(), "\x1b[9G9\x1b[3G");
  screen_flush();
  EXPECT_EQ(terminal.take(), "") << "nothing left to show";
}

TEST_F(Screen, CellsOnOtherRowsAreWrittenRelativeToTheCursor) {
  FakeTerminal terminal;
  screen_reset_for_test(terminal.ends[1]);
  screen_set_clock_for_test(0);
  follow("\x1b[>5h\r\n\r\nabcd");    // cursor at row 2, column 4
  store_cells(160 + 10, "abcdefg");  // row 1, column 5
  EXPECT_EQ(terminal.take(), "\x1b[1A\x1b[6Gabcdefg\x1b[1B\x1b[5G");
  screen_set_clock_for_test(100);
  store_cells(3 * 160 + 78 * 2, "0123456");  // row 3 from column 78, on into row 4
  EXPECT_EQ(terminal.take(),
            "\x1b[1B\x1b[79G01\x1b[1A"
            "\x1b[2B\x1b[1G23456\x1b[2A\x1b[5G");
}

TEST_F(Screen, ShownCursorIsHiddenWhileCellsAreWritten) {
  FakeTerminal terminal;
  screen_reset_for_test(terminal.ends[1]);
  screen_set_clock_for_test(0);
  store_cells(0, "      7");
  EXPECT_EQ(terminal.take(), "\x1b[?25l\x1b[7G7\x1b[1G\x1b[?25h");
}

TEST_F(Screen, ColumnStoreMovesTheTerminalCursorBeforeTheNextOutput) {
  FakeTerminal terminal;
  screen_reset_for_test(terminal.ends[1]);
  screen_set_clock_for_test(0);
  follow("\x1b[>5h==> A.TXT   >>>>>  ....");
  set_work_area_byte(WORK_AREA_CURSOR_COLUMN, 19);
  EXPECT_EQ(terminal.take(), "");
  follow("\x1b[s");
  EXPECT_EQ(terminal.take(), "\x1b[20G");
  follow("o");
  EXPECT_EQ(work_area_byte(WORK_AREA_CURSOR_COLUMN), 20);
  EXPECT_EQ(terminal.take(), "");
}

TEST_F(Screen, NothingWrittenWhenStandardErrorIsNoTerminal) {
  // Standard error is a file, asked as a run asks it: the stores still land
  // in the character memory, but no byte of the screen reaches the file.
  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  fflush(stderr);
  int saved = dup(2);
  dup2(fileno(file), 2);
  screen_reset_for_test(SCREEN_ASK_STANDARD_ERROR);
  screen_set_clock_for_test(0);
  store_cells(0, "   1234");
  set_work_area_byte(WORK_AREA_CURSOR_COLUMN, 5);
  follow("x");
  screen_flush();
  dup2(saved, 2);
  close(saved);
  EXPECT_EQ(ftell(file), 0);
  EXPECT_EQ(lseek(fileno(file), 0, SEEK_END), 0);
  fclose(file);
  EXPECT_EQ(cells_at(0, 7), "   12x4") << "the console's x written over the store";
  EXPECT_EQ(work_area_byte(WORK_AREA_CURSOR_COLUMN), 6);
}

TEST_F(Screen, StoresOutsideTheCharacterMemoryAreClipped) {
  screen_reset_for_test(-1);
  store_cells(3998, "ABCDEFG");  // the last cell of the screen and beyond
  EXPECT_EQ(text_screen_byte_for_test(3998), 'A');
  uint8_t cells[4] = {'P', 0, 'Q', 0};
  text_screen_store(0x9FFF, 14, cells, 4);  // 0x9FFF:14 is 2 bytes before A000:0000
  EXPECT_EQ(text_screen_byte_for_test(0), 'Q');
  text_screen_store(0xB000, 0, cells, 4);  // far beyond: ignored
}
