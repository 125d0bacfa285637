// The PC-98 screen on the host: the DOS work-area bytes that describe the
// console cursor, kept in step with the console's own output, and a shadow of
// the text screen's character memory whose changed cells reach the terminal.
#include "platform/screen.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/console_device.h"
#include "platform/screen_test_helper.h"

namespace {

constexpr uint16_t px_WORK_AREA_SIZE = 0x0800;     // bytes of segment 0 that are kept
constexpr uint16_t px_TEXT_SEGMENT = 0xA000;       // the character memory of a standard display
constexpr uint8_t px_COLUMNS = 80;                 // cells per row
constexpr uint8_t px_ROWS = 25;                    // rows of the text screen
constexpr uint16_t px_ROW_BYTES = px_COLUMNS * 2;  // two bytes per cell
constexpr uint16_t px_SCREEN_BYTES = px_ROW_BYTES * px_ROWS;
constexpr uint64_t px_SHOW_INTERVAL_NS = 50000000;  // at most 20 showings a second
constexpr uint16_t px_STORES_PER_CLOCK_MAX = 1024;  // stores of about a millisecond at most
constexpr uint16_t px_SHOW_BUFFER = 8192;           // one showing of the whole screen fits
constexpr uint8_t px_CSI_LIMIT = 15;                // parameter bytes of a sequence that are kept

// Where the reading of the console's output stands between two writes.
enum PxParse : uint8_t {
  px_PLAIN,   // ordinary bytes
  px_ESCAPE,  // after ESC
  px_CSI,     // after ESC [, collecting parameters
  px_SECOND,  // after the first byte of a double-byte character
};

struct PxScreen {
  uint8_t work_area[px_WORK_AREA_SIZE];  // segment 0 from 0000:0000
  uint8_t cells[px_SCREEN_BYTES];        // the character memory, two bytes per cell
  uint8_t on_terminal[px_SCREEN_BYTES];  // the cells as the terminal shows them
  uint16_t stores_per_clock;             // stores between two readings of the clock
  uint64_t last_clock_ns;                // the clock at its last reading by a store
  bool column_moved;                     // the cursor column byte was stored, not yet shown
  int16_t rows_moved;                    // rows the cursor row byte was moved by, not yet shown
  uint8_t saved_row;                     // position saved by ESC [ s
  uint8_t saved_column;                  // (column)
  PxParse parse;                         // reading state of the console output
  uint8_t first_byte;                    // first byte of a double-byte character
  char csi[px_CSI_LIMIT + 1];            // parameter bytes of the sequence being read
  uint8_t csi_length;                    // bytes in csi
  bool terminal_asked;                   // whether standard error was asked to be a terminal
  int terminal;                          // descriptor of the terminal, or -1 for none
  int64_t test_clock_ms;                 // fixed clock of a test, or -1 for the real one
  uint64_t last_shown_ns;                // clock reading of the last showing
  bool ever_shown;                       // a showing has happened in this run
};

// The screen as a run finds it: the work area with the character memory's
// segment and the cursor shown, every cell blank, standard error not yet asked.
constexpr PxScreen px_start_state() {
  PxScreen s{};
  s.work_area[WORK_AREA_SCREEN_SEGMENT] = px_TEXT_SEGMENT & 0xFF;
  s.work_area[WORK_AREA_SCREEN_SEGMENT + 1] = px_TEXT_SEGMENT >> 8;
  s.work_area[WORK_AREA_CURSOR_SHOWN] = 1;  // shown when the run begins
  for (unsigned i = 0; i < px_SCREEN_BYTES; i += 2) {
    s.cells[i] = 0x20;
    s.on_terminal[i] = 0x20;
  }
  s.stores_per_clock = 1;
  s.parse = px_PLAIN;
  s.terminal = -1;
  s.test_clock_ms = -1;
  return s;
}

constinit PxScreen px_screen = px_start_state();

// Blanks cells of the screen and of the terminal alike (the console cleared
// or scrolled them).
void px_clear_cells(unsigned from, unsigned to) {
  for (unsigned i = from; i < to; i += 2) {
    px_screen.cells[i] = 0x20;
    px_screen.cells[i + 1] = 0x00;
    px_screen.on_terminal[i] = 0x20;
    px_screen.on_terminal[i + 1] = 0x00;
  }
}

// The terminal behind standard error, asked once; -1 when there is none or
// when the console shows it as a log (TERM=dumb).
int px_terminal() {
  PxScreen& s = px_screen;
  if (!s.terminal_asked) {
    s.terminal_asked = true;
    s.terminal = console_device_screen_fd();
  }
  return s.terminal;
}

uint64_t px_now_ns() {
  if (px_screen.test_clock_ms >= 0) return static_cast<uint64_t>(px_screen.test_clock_ms) * 1000000;
  timespec now;
  // The coarse clock is read without entering the kernel; its few
  // milliseconds of grain are far below the 50 ms between showings.
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000 + static_cast<uint64_t>(now.tv_nsec);
}

// The output of one showing, written with one call.
struct PxShowText {
  char bytes[px_SHOW_BUFFER];  // the escape sequences and characters
  uint16_t length;             // bytes used
};

void px_add(PxShowText* out, const char* text) {
  while (*text != 0 && out->length < px_SHOW_BUFFER) out->bytes[out->length++] = *text++;
}

// Adds ESC [ n final.
void px_add_sequence(PxShowText* out, unsigned n, char final) {
  char text[16];
  uint8_t i = sizeof text;
  text[--i] = 0;
  text[--i] = final;
  do {
    text[--i] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  text[--i] = '[';
  text[--i] = 0x1B;
  px_add(out, text + i);
}

void px_add_vertical(PxShowText* out, int rows) {
  if (rows < 0) px_add_sequence(out, static_cast<unsigned>(-rows), 'A');
  if (rows > 0) px_add_sequence(out, static_cast<unsigned>(rows), 'B');
}

void px_write_all(int fd, const char* bytes, size_t count) {
  while (count != 0) {
    ssize_t done = write(fd, bytes, count);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return;  // a terminal that fails is not the run's concern
    bytes += done;
    count -= static_cast<size_t>(done);
  }
}

// Shows the pending cursor move and the cells that differ from what the
// terminal shows. The terminal's row is not known, so every cell is written
// relative to the cursor: up or down by the rows between them, at the cell's
// column, and back to the cursor's row and column. The terminal's own saved
// position is left alone, as the program uses it ("\x1b[s" and "\x1b[u").
void px_show() {
  PxScreen& s = px_screen;
  PxShowText out;
  out.length = 0;
  const uint8_t row = s.work_area[WORK_AREA_CURSOR_ROW];
  const uint8_t column = s.work_area[WORK_AREA_CURSOR_COLUMN];
  const bool shown = s.work_area[WORK_AREA_CURSOR_SHOWN] != 0;
  bool moved = s.column_moved || s.rows_moved != 0;
  if (shown) px_add(&out, "\x1b[?25l");
  px_add_vertical(&out, s.rows_moved);
  for (uint8_t r = 0; r < px_ROWS; ++r) {
    const uint8_t* now = s.cells + r * px_ROW_BYTES;
    uint8_t* seen = s.on_terminal + r * px_ROW_BYTES;
    if (std::memcmp(now, seen, px_ROW_BYTES) == 0) continue;
    unsigned first = 0, last = px_ROW_BYTES - 1;
    while (now[first] == seen[first]) ++first;
    while (now[last] == seen[last]) --last;
    px_add_vertical(&out, r - row);
    px_add_sequence(&out, first / 2 + 1u, 'G');
    for (unsigned c = first / 2; c <= last / 2; ++c) {
      const uint8_t b = now[c * 2];
      // Only plain ASCII is shown as itself: the terminal may not share
      // the console's code page.
      char shown_char[2] = {static_cast<char>(b >= 0x20 && b < 0x7F ? b : ' '), 0};
      px_add(&out, shown_char);
    }
    std::memcpy(seen, now, px_ROW_BYTES);
    px_add_vertical(&out, row - r);
    moved = true;
  }
  if (moved) px_add_sequence(&out, column + 1u, 'G');
  if (shown) px_add(&out, "\x1b[?25h");
  s.column_moved = false;
  s.rows_moved = 0;
  if (!moved) return;  // the terminal shows it all already
  s.last_shown_ns = px_now_ns();
  s.ever_shown = true;
  px_write_all(s.terminal, out.bytes, out.length);
}

void px_drop_changes() {
  PxScreen& s = px_screen;
  s.column_moved = false;
  s.rows_moved = 0;
}

// The console moves to the next row; on the last row the screen scrolls.
void px_line_feed() {
  PxScreen& s = px_screen;
  uint8_t& row = s.work_area[WORK_AREA_CURSOR_ROW];
  if (row + 1 < px_ROWS) {
    ++row;
    return;
  }
  std::memmove(s.cells, s.cells + px_ROW_BYTES, px_SCREEN_BYTES - px_ROW_BYTES);
  std::memmove(s.on_terminal, s.on_terminal + px_ROW_BYTES, px_SCREEN_BYTES - px_ROW_BYTES);
  px_clear_cells(px_SCREEN_BYTES - px_ROW_BYTES, px_SCREEN_BYTES);
}

// A character of width 1 or 2 is put at the cursor; the row wraps at 80.
void px_put_character(uint8_t first, uint8_t second, uint8_t width) {
  PxScreen& s = px_screen;
  uint8_t& column = s.work_area[WORK_AREA_CURSOR_COLUMN];
  if (column + width > px_COLUMNS) {
    column = 0;
    px_line_feed();
  }
  const unsigned at = s.work_area[WORK_AREA_CURSOR_ROW] * px_ROW_BYTES + column * 2u;
  const uint8_t written[4] = {first, 0, second, 0};
  std::memcpy(s.cells + at, written, width * 2u);
  std::memcpy(s.on_terminal + at, written, width * 2u);
  column = static_cast<uint8_t>(column + width);
  if (column >= px_COLUMNS) {
    column = 0;
    px_line_feed();
  }
}

// The first number of the sequence's parameters, or fallback when it has none.
unsigned px_parameter(unsigned fallback) {
  const PxScreen& s = px_screen;
  unsigned n = 0;
  bool any = false;
  for (uint8_t i = 0; i < s.csi_length && s.csi[i] >= '0' && s.csi[i] <= '9'; ++i) {
    n = n * 10 + static_cast<unsigned>(s.csi[i] - '0');
    any = true;
    if (n > 1000) n = 1000;
  }
  return any && n != 0 ? n : fallback;
}

uint8_t px_limit(int value, int top) {
  return static_cast<uint8_t>(value < 0 ? 0 : value > top ? top : value);
}

// A complete ESC [ sequence ending in final.
void px_follow_sequence(char final) {
  PxScreen& s = px_screen;
  uint8_t& row = s.work_area[WORK_AREA_CURSOR_ROW];
  uint8_t& column = s.work_area[WORK_AREA_CURSOR_COLUMN];
  s.csi[s.csi_length] = 0;
  const bool private_mark = s.csi_length != 0 && (s.csi[0] == '>' || s.csi[0] == '?');
  if (private_mark) {
    // ESC [ > 5 h hides the cursor, ESC [ > 5 l shows it (the host's own
    // ESC [ ? 25 h / l the other way round).
    const bool pc98 = std::strcmp(s.csi, ">5") == 0;
    const bool host = std::strcmp(s.csi, "?25") == 0;
    if ((pc98 && final == 'h') || (host && final == 'l')) s.work_area[WORK_AREA_CURSOR_SHOWN] = 0;
    if ((pc98 && final == 'l') || (host && final == 'h')) s.work_area[WORK_AREA_CURSOR_SHOWN] = 1;
    return;
  }
  const int n = static_cast<int>(px_parameter(1));
  switch (final) {
    case 's':
      s.saved_row = row;
      s.saved_column = column;
      break;
    case 'u':
      row = s.saved_row;
      column = s.saved_column;
      break;
    case 'A':
      row = px_limit(row - n, px_ROWS - 1);
      break;
    case 'B':
      row = px_limit(row + n, px_ROWS - 1);
      break;
    case 'C':
      column = px_limit(column + n, px_COLUMNS - 1);
      break;
    case 'D':
      column = px_limit(column - n, px_COLUMNS - 1);
      break;
    case 'G':
      column = px_limit(n - 1, px_COLUMNS - 1);
      break;
    case 'H':
    case 'f': {
      int r = 1, c = 1;
      const char* semicolon = std::strchr(s.csi, ';');
      r = static_cast<int>(px_parameter(1));
      if (semicolon) {
        c = 0;
        for (const char* p = semicolon + 1; *p >= '0' && *p <= '9' && c < 1000; ++p)
          c = c * 10 + (*p - '0');
        if (c == 0) c = 1;
      }
      row = px_limit(r - 1, px_ROWS - 1);
      column = px_limit(c - 1, px_COLUMNS - 1);
      break;
    }
    case 'K': {
      const unsigned mode = px_parameter(0);
      const unsigned start = row * px_ROW_BYTES;
      if (mode == 0) px_clear_cells(start + column * 2u, start + px_ROW_BYTES);
      if (mode == 1) px_clear_cells(start, start + column * 2u + 2);
      if (mode == 2) px_clear_cells(start, start + px_ROW_BYTES);
      break;
    }
    case 'J':
      if (px_parameter(0) == 2) {
        px_clear_cells(0, px_SCREEN_BYTES);
        row = 0;
        column = 0;
      }
      break;
    default:  // colours and everything else leave the cursor where it is
      break;
  }
}

bool px_is_first_byte(uint8_t b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

}  // namespace

uint8_t work_area_byte(uint16_t offset) {
  return offset < px_WORK_AREA_SIZE ? px_screen.work_area[offset] : 0;
}

uint16_t work_area_word(uint16_t offset) {
  return static_cast<uint16_t>(work_area_byte(offset) | work_area_byte(offset + 1) << 8);
}

void set_work_area_byte(uint16_t offset, uint8_t value) {
  PxScreen& s = px_screen;
  if (offset >= px_WORK_AREA_SIZE) return;
  if (offset == WORK_AREA_CURSOR_COLUMN) s.column_moved = true;
  if (offset == WORK_AREA_CURSOR_ROW) {
    s.rows_moved = static_cast<int16_t>(s.rows_moved + value - s.work_area[offset]);
  }
  s.work_area[offset] = value;
}

TextScreenStores text_screen_stores = {px_screen.cells, 1};

void text_screen_check() {
  PxScreen& s = px_screen;
  if (px_terminal() < 0) {
    // Nothing is ever shown: the stores need no clock.
    text_screen_stores.until_check = 0xFFFF;
    return;
  }
  // Read the clock only every so many stores, as many as take about a
  // millisecond, so that a store for every line stays a few nanoseconds.
  const uint64_t now = px_now_ns();
  const uint64_t spent = now - s.last_clock_ns;
  if (spent < 500000 && s.stores_per_clock < px_STORES_PER_CLOCK_MAX) s.stores_per_clock *= 2;
  if (spent > 2000000 && s.stores_per_clock > 1) s.stores_per_clock /= 2;
  if (s.test_clock_ms >= 0) s.stores_per_clock = 1;  // a test's clock is read at every store
  text_screen_stores.until_check = s.stores_per_clock;
  s.last_clock_ns = now;
  if (!s.ever_shown || now - s.last_shown_ns >= px_SHOW_INTERVAL_NS) px_show();
}

void text_screen_store_elsewhere(uint16_t segment, uint16_t offset, const void* bytes,
                                 uint16_t count) {
  const uint8_t* from = static_cast<const uint8_t*>(bytes);
  int64_t at = (static_cast<int64_t>(segment) - px_TEXT_SEGMENT) * 16 + offset;
  if (at < 0) {
    if (-at >= count) return;
    from += -at;
    count = static_cast<uint16_t>(count + at);
    at = 0;
  }
  if (at >= px_SCREEN_BYTES) return;
  if (at + count > px_SCREEN_BYTES) count = static_cast<uint16_t>(px_SCREEN_BYTES - at);
  std::memcpy(px_screen.cells + at, from, count);
  if (--text_screen_stores.until_check == 0) text_screen_check();
}

void screen_follow_output(const char* bytes, size_t count) {
  PxScreen& s = px_screen;
  if (px_terminal() >= 0) {
    px_show();
  } else {
    px_drop_changes();
  }
  uint8_t& column = s.work_area[WORK_AREA_CURSOR_COLUMN];
  for (size_t i = 0; i < count; ++i) {
    const uint8_t b = static_cast<uint8_t>(bytes[i]);
    switch (s.parse) {
      case px_ESCAPE:
        if (b == '[') {
          s.parse = px_CSI;
          s.csi_length = 0;
        } else {
          s.parse = px_PLAIN;  // a two-byte sequence; none of them moves the cursor here
        }
        continue;
      case px_CSI:
        if (b >= 0x40 && b <= 0x7E) {
          px_follow_sequence(static_cast<char>(b));
          s.parse = px_PLAIN;
        } else if (s.csi_length < px_CSI_LIMIT) {
          s.csi[s.csi_length++] = static_cast<char>(b);
        }
        continue;
      case px_SECOND:
        s.parse = px_PLAIN;
        px_put_character(s.first_byte, b, 2);
        continue;
      case px_PLAIN:
        break;
    }
    if (b == 0x1B) {
      s.parse = px_ESCAPE;
    } else if (b == '\r') {
      column = 0;
    } else if (b == '\n') {
      // The terminal's output processing returns a line feed to column 0.
      column = 0;
      px_line_feed();
    } else if (b == 0x08) {
      if (column > 0) --column;
    } else if (b == '\t') {
      column = px_limit((column / 8 + 1) * 8, px_COLUMNS - 1);
    } else if (b < 0x20 || b == 0x7F) {
      // Other control bytes (the bell among them) leave the cursor.
    } else if (px_is_first_byte(b)) {
      s.first_byte = b;
      s.parse = px_SECOND;
    } else {
      px_put_character(b, 0, 1);
    }
  }
}

void screen_flush() {
  if (px_terminal() >= 0) {
    px_show();
  } else {
    px_drop_changes();
  }
}

void screen_reset_for_test(int terminal) {
  px_screen = px_start_state();
  if (terminal != SCREEN_ASK_STANDARD_ERROR) {
    px_screen.terminal = terminal;
    px_screen.terminal_asked = true;
  }
  text_screen_stores.until_check = 1;
}

void screen_set_clock_for_test(int64_t milliseconds) {
  px_screen.test_clock_ms = milliseconds;
}

uint8_t text_screen_byte_for_test(uint16_t offset) {
  return offset < px_SCREEN_BYTES ? px_screen.cells[offset] : 0;
}
