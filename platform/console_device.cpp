// The console device behind handle 2 on the host (see console_device.h):
// termios of the terminals behind standard error and standard input, the
// terminal's form of the text, and the log form for a file or a pipe.
#include "platform/console_device.h"

#include <iconv.h>
#include <langinfo.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console_test_helper.h"
#include "platform/machine.h"
#include "platform/screen.h"
#include "platform/system.h"

namespace {

// How the program's bytes reach standard error.
enum PxForm {
  PX_FORM_EXACT,     // exactly as given (console=exact on a file or a pipe)
  PX_FORM_TERMINAL,  // the terminal's own sequences and character set
  PX_FORM_LOG,       // what a terminal would have shown, line by line
};

// Kinds of the columns of the log form's line.
enum : char {
  PX_CELL_ONE = 1,    // a character of one byte
  PX_CELL_LEAD = 2,   // the first byte of a double-byte character
  PX_CELL_TRAIL = 3,  // its second byte
};

// The line of the log form that the cursor is on.
struct PxLine {
  std::string cells;  // the byte at each column
  std::string kinds;  // PX_CELL_* of each column
  size_t column;      // the cursor's column (may lie beyond the cells)
  size_t saved;       // the column kept by ESC [s
  bool shown;         // written already, while a key was awaited
  bool changed;       // changed since it was shown
  std::string held;   // an escape sequence or a lead byte cut off by the end of a write
};

// A terminal the run changes: its state as found, and the run's raw state.
struct PxTerminal {
  bool present;              // this descriptor is a terminal the run uses
  struct termios cooked;     // the state found at the first use
  struct termios raw_state;  // the run's raw mode of it
};

struct PxConsole {
  bool known;            // the kind of standard error has been asked
  bool terminal;         // standard error is a terminal
  bool regular;          // standard error is a regular file (a write never waits)
  PxForm form;           // how the bytes are written
  bool shift_jis;        // the locale's character set is Shift-JIS: text stays as it is
  bool no_colour;        // NO_COLOR: colour sequences dropped on the terminal
  bool raw;              // the device (or the captured device) is in raw mode
  bool keys_here;        // standard input is the terminal behind standard error
  PxTerminal err;        // the terminal behind standard error
  PxTerminal keys;       // standard input, when it is another terminal than err
  bool given_up;         // a blocked write met an abort signal: console text is dropped
  bool exit_hook;        // the log's last line is written at the exit
  iconv_t to_utf8;       // CP932 to UTF-8, (iconv_t)-1 when not available
  std::string* capture;  // test capture of the console bytes, or null
  std::string out;       // the translated bytes of one write
  PxLine line;           // the log form's current line
};

PxConsole px_console{false,
                     false,
                     false,
                     PX_FORM_EXACT,
                     false,
                     false,
                     false,
                     false,
                     {},
                     {},
                     false,
                     false,
                     reinterpret_cast<iconv_t>(-1),
                     nullptr,
                     {},
                     {}};

// What the stop and continue handlers read: set outside them, read inside.
volatile sig_atomic_t px_raw_applied = 0;    // the terminals are in the run's raw mode
volatile sig_atomic_t px_cursor_hidden = 0;  // the terminal's cursor is hidden by the run

const unsigned PX_RAW_CLEARED_LFLAG = ICANON | ECHO | ISIG;
// ICRNL too, so that Enter arrives as CR (0x0D), the key DOS reads for it.
const unsigned PX_RAW_CLEARED_IFLAG = IXON | ICRNL;

// Letters and digits of a character set's name in capitals: "Shift_JIS" is
// "SHIFTJIS".
std::string px_charset_key(const char* name) {
  std::string key;
  for (const char* p = name; *p; ++p) {
    char c = *p;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) key += c;
  }
  return key;
}

// True when the character set of the user's locale (setlocale of LC_CTYPE
// from the environment, then nl_langinfo) is Shift-JIS or code page 932. The
// program's own locale is put back: its character handling stays "C".
bool px_locale_is_shift_jis() {
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  std::string kept = current ? current : "C";
  bool shift_jis = false;
  if (std::setlocale(LC_CTYPE, "")) {
    std::string key = px_charset_key(nl_langinfo(CODESET));
    shift_jis = key == "SHIFTJIS" || key == "SJIS" || key == "CP932" || key == "WINDOWS31J" ||
                key == "MSKANJI" || key == "SHIFTJISX0213";
  }
  std::setlocale(LC_CTYPE, kept.c_str());
  return shift_jis;
}

bool px_variable_set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

// The run's raw mode of a terminal found in state cooked; signal_keys keeps
// Ctrl-C a signal (keys are read elsewhere).
struct termios px_raw_of(const struct termios& cooked, bool signal_keys) {
  struct termios state = cooked;
  state.c_lflag &= ~static_cast<tcflag_t>(PX_RAW_CLEARED_LFLAG);
  if (signal_keys) state.c_lflag |= cooked.c_lflag & ISIG;
  state.c_iflag &= ~static_cast<tcflag_t>(PX_RAW_CLEARED_IFLAG);
  state.c_cc[VMIN] = 1;
  state.c_cc[VTIME] = 0;
  return state;
}

bool px_is_raw(const struct termios& state) {
  return (state.c_lflag & PX_RAW_CLEARED_LFLAG) == 0 && (state.c_iflag & PX_RAW_CLEARED_IFLAG) == 0;
}

void px_log_at_exit();

// Asks once what standard error and standard input are, keeps the start
// state of their terminals and chooses the form of the text.
void px_know_device() {
  if (px_console.known) return;
  PxConsole& c = px_console;
  c.known = true;
  c.given_up = false;
  c.line = PxLine{};
  c.terminal = isatty(2) && tcgetattr(2, &c.err.cooked) == 0;
  c.err.present = c.terminal;
  struct stat err_stat {};
  bool err_known = fstat(2, &err_stat) == 0;
  c.regular = err_known && S_ISREG(err_stat.st_mode);
  struct stat in_stat {};
  bool keys_terminal = isatty(0) && fstat(0, &in_stat) == 0;
  c.keys_here = c.terminal && keys_terminal && err_known && in_stat.st_rdev == err_stat.st_rdev;
  c.keys.present = keys_terminal && !c.keys_here && tcgetattr(0, &c.keys.cooked) == 0;
  if (c.terminal) {
    c.raw = px_is_raw(c.err.cooked);
    // Keys read elsewhere: Ctrl-C typed on this terminal would reach nobody
    // as a key, so it stays a signal, which the run notices like the key.
    c.err.raw_state = px_raw_of(c.err.cooked, !c.keys_here);
  }
  if (c.keys.present) c.keys.raw_state = px_raw_of(c.keys.cooked, false);
  bool exact = machine().console_exact != 0;
  if (!c.terminal) {
    c.form = exact ? PX_FORM_EXACT : PX_FORM_LOG;
  } else {
    const char* term = std::getenv("TERM");
    bool dumb = !exact && term && std::strcmp(term, "dumb") == 0;
    c.form = dumb ? PX_FORM_LOG : PX_FORM_TERMINAL;
  }
  c.no_colour = !exact && px_variable_set("NO_COLOR");
  c.shift_jis = px_locale_is_shift_jis();
  if (!c.shift_jis && c.to_utf8 == reinterpret_cast<iconv_t>(-1)) {
    c.to_utf8 = iconv_open("UTF-8", "CP932");
  }
  if (c.form == PX_FORM_LOG && !c.exit_hook) {
    c.exit_hook = true;
    std::atexit(px_log_at_exit);
  }
}

// Writes count bytes to standard error. Pieces of at most PIPE_BUF bytes
// go out at once while poll says there is room (a write of a pipe's free
// buffer never waits). One that must wait (a full pipe, a stopped terminal)
// waits in a write that an abort signal interrupts (the handler without
// SA_RESTART meanwhile): once such a signal is pending, the rest is given up,
// and so is every later console text, so that the run reaches its end.
int px_write_all(const char* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    if (px_console.given_up) return -1;
    size_t chunk = count - done;
    bool room = true;
    if (!px_console.regular) {
      if (chunk > PIPE_BUF) chunk = PIPE_BUF;
      struct pollfd p = {2, POLLOUT, 0};
      room = poll(&p, 1, 0) == 1;
    }
    ssize_t n;
    if (room) {
      n = write(2, bytes + done, chunk);
    } else {
      abort_signals_interrupt_waits(true);
      if (abort_signal_pending()) {
        px_console.given_up = true;
        n = -1;
      } else {
        n = write(2, bytes + done, chunk);
      }
      abort_signals_interrupt_waits(false);
    }
    if (n < 0) {
      if (!px_console.given_up && (errno == EINTR || errno == EAGAIN)) continue;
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

// Appends one code page 932 character of length 1 or 2 in the user's
// character set: as it is in a Shift-JIS locale, else in UTF-8 (a byte that
// is no character is U+FFFD).
void px_append_converted(const char* ch, size_t length) {
  if (px_console.shift_jis || px_console.to_utf8 == reinterpret_cast<iconv_t>(-1)) {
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

// Length of the colour sequence (ESC [ digits and ';' m) at bytes, or 0.
size_t px_colour_length(const char* bytes, size_t count) {
  if (count < 3 || bytes[0] != 0x1B || bytes[1] != '[') return 0;
  size_t j = 2;
  while (j < count && ((bytes[j] >= '0' && bytes[j] <= '9') || bytes[j] == ';')) ++j;
  return j < count && bytes[j] == 'm' ? j + 1 : 0;
}

// The terminal's form of the program's bytes, in px_console.out.
void px_translate(const char* bytes, size_t count) {
  px_console.out.clear();
  size_t i = 0;
  while (i < count) {
    uint8_t b = static_cast<uint8_t>(bytes[i]);
    size_t colour = px_console.no_colour ? px_colour_length(bytes + i, count - i) : 0;
    if (colour != 0) {
      i += colour;
    } else if (b == 0x1B && count - i >= 5 && std::memcmp(bytes + i + 1, "[>5", 3) == 0 &&
               (bytes[i + 4] == 'h' || bytes[i + 4] == 'l')) {
      bool hide = bytes[i + 4] == 'h';
      px_console.out += hide ? "\x1b[?25l" : "\x1b[?25h";
      px_cursor_hidden = hide ? 1 : 0;
      i += 5;
    } else if (b < 0x80) {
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

// --- The log form: a model of the line the cursor is on. ---

// The cell at column p is about to be overwritten: the other half of a
// double-byte character it belongs to becomes a blank.
void px_line_break_pair(size_t p) {
  PxLine& l = px_console.line;
  if (p >= l.cells.size()) return;
  size_t other = p;
  if (l.kinds[p] == PX_CELL_LEAD && p + 1 < l.cells.size()) other = p + 1;
  if (l.kinds[p] == PX_CELL_TRAIL && p > 0) other = p - 1;
  if (other == p) return;
  l.cells[other] = ' ';
  l.kinds[other] = PX_CELL_ONE;
  l.changed = true;
}

// Puts a character of width bytes (1 or 2) at the cursor.
void px_line_put(const char* ch, size_t width) {
  PxLine& l = px_console.line;
  if (l.cells.size() < l.column) {
    l.cells.append(l.column - l.cells.size(), ' ');
    l.kinds.append(l.column - l.kinds.size(), PX_CELL_ONE);
  }
  for (size_t k = 0; k < width; ++k) px_line_break_pair(l.column + k);
  for (size_t k = 0; k < width; ++k) {
    char kind = width == 1 ? PX_CELL_ONE : (k == 0 ? PX_CELL_LEAD : PX_CELL_TRAIL);
    size_t p = l.column + k;
    if (p == l.cells.size()) {
      l.cells += ch[k];
      l.kinds += kind;
      l.changed = true;
    } else if (l.cells[p] != ch[k] || l.kinds[p] != kind) {
      l.cells[p] = ch[k];
      l.kinds[p] = kind;
      l.changed = true;
    }
  }
  l.column += width;
}

// Erases from the cursor to the end of the line (ESC [K).
void px_line_erase_to_end() {
  PxLine& l = px_console.line;
  if (l.column >= l.cells.size()) return;
  px_line_break_pair(l.column);
  l.cells.resize(l.column);
  l.kinds.resize(l.column);
  l.changed = true;
}

// Adds the line as shown, blanks at its end cut, and LF to px_console.out.
void px_line_render() {
  PxLine& l = px_console.line;
  size_t end = l.cells.size();
  while (end > 0 && l.cells[end - 1] == ' ') --end;
  for (size_t i = 0; i < end;) {
    uint8_t b = static_cast<uint8_t>(l.cells[i]);
    if (l.kinds[i] == PX_CELL_LEAD && i + 1 < end) {
      px_append_converted(l.cells.data() + i, 2);
      i += 2;
    } else {
      if (b < 0x80) {
        px_console.out += static_cast<char>(b);
      } else {
        px_append_converted(l.cells.data() + i, 1);
      }
      ++i;
    }
  }
  px_console.out += '\n';
}

// LF: the line is written in its final form (unless it was shown already
// and has not changed since) and the cursor goes to a new line.
void px_line_end() {
  PxLine& l = px_console.line;
  if (!l.shown || l.changed) px_line_render();
  l.cells.clear();
  l.kinds.clear();
  l.column = 0;
  l.shown = false;
  l.changed = false;
}

// A number of an escape sequence's parameters, or fallback when empty.
size_t px_parameter(const std::string& parameters, size_t fallback) {
  if (parameters.empty()) return fallback;
  size_t n = 0;
  for (char c : parameters) {
    if (c < '0' || c > '9') break;
    if (n < 10000) n = n * 10 + static_cast<size_t>(c - '0');
  }
  return n;
}

// ESC [ parameters final: the cursor moves and erasures change the line;
// colours, the cursor's display and every other sequence show nothing.
void px_line_sequence(const std::string& parameters, char final) {
  PxLine& l = px_console.line;
  if (!parameters.empty() && (parameters[0] < '0' || parameters[0] > ';')) return;  // ESC [>5h, ...
  switch (final) {
    case 'D': {
      // ESC [80D goes back over the whole width of the screen: column 0.
      size_t n = px_parameter(parameters, 1);
      l.column = n >= l.column || n >= 80 ? 0 : l.column - n;
      break;
    }
    case 'C':
      l.column += px_parameter(parameters, 1);
      break;
    case 'G': {
      size_t n = px_parameter(parameters, 1);
      l.column = n > 0 ? n - 1 : 0;
      break;
    }
    case 's':
      l.saved = l.column;
      break;
    case 'u':
      l.column = l.saved;
      break;
    case 'K': {
      size_t mode = px_parameter(parameters, 0);
      if (mode == 0) {
        px_line_erase_to_end();
      } else if (!l.cells.empty()) {
        size_t end = mode == 1 ? std::min(l.column + 1, l.cells.size()) : l.cells.size();
        if (end < l.cells.size()) px_line_break_pair(end);
        l.cells.replace(0, end, end, ' ');
        l.kinds.replace(0, end, end, PX_CELL_ONE);
        l.changed = true;
      }
      break;
    }
    default:
      break;
  }
}

// Follows the program's bytes on the log form's line; lines that end go
// to px_console.out.
void px_log_feed(const char* bytes, size_t count) {
  PxLine& l = px_console.line;
  std::string data = l.held;
  data.append(bytes, count);
  l.held.clear();
  const size_t n = data.size();
  size_t i = 0;
  while (i < n) {
    uint8_t b = static_cast<uint8_t>(data[i]);
    if (b == 0x1B) {
      if (i + 1 == n) break;
      if (data[i + 1] != '[') {
        i += 2;  // a sequence of two bytes: nothing to show
        continue;
      }
      size_t j = i + 2;
      while (j < n && data[j] >= 0x30 && data[j] <= 0x3F) ++j;
      size_t parameters_end = j;
      while (j < n && data[j] >= 0x20 && data[j] <= 0x2F) ++j;
      if (j == n) break;
      px_line_sequence(data.substr(i + 2, parameters_end - i - 2), data[j]);
      i = j + 1;
    } else if (b == '\r') {
      l.column = 0;
      ++i;
    } else if (b == '\n') {
      px_line_end();
      ++i;
    } else if (b == '\b') {
      if (l.column > 0) --l.column;
      ++i;
    } else if (b == '\t') {
      l.column = (l.column / 8 + 1) * 8;
      ++i;
    } else if (b < 0x20 || b == 0x7F) {
      ++i;  // the bell and other controls show nothing
    } else if (px_is_lead(b)) {
      if (i + 1 == n) break;
      size_t width = px_is_trail(static_cast<uint8_t>(data[i + 1])) ? 2 : 1;
      px_line_put(data.data() + i, width);
      i += width;
    } else {
      px_line_put(data.data() + i, 1);
      ++i;
    }
  }
  // A sequence or a character cut by the end of the write waits for the
  // rest; one that never ends is dropped.
  if (i < n && n - i <= 32) l.held = data.substr(i);
}

// Writes the line so far when it has anything not yet written.
void px_log_show_line() {
  PxLine& l = px_console.line;
  if (px_console.form != PX_FORM_LOG || px_console.capture) return;
  size_t end = l.cells.size();
  while (end > 0 && l.cells[end - 1] == ' ') --end;
  if (end == 0 || (l.shown && !l.changed)) return;
  px_console.out.clear();
  px_line_render();
  px_write_all(px_console.out.data(), px_console.out.size());
  l.shown = true;
  l.changed = false;
}

// At the exit: a last line that no LF ended is written too.
void px_log_at_exit() {
  if (px_console.known) px_log_show_line();
}

// Puts a terminal into state (cooked or the run's raw mode). A drain that
// an abort signal interrupts is not waited for again (the terminal may be
// blocked): the state is set at once.
void px_set_terminal(int fd, const struct termios& state) {
  int when = TCSADRAIN;
  while (tcsetattr(fd, when, &state) != 0 && errno == EINTR) {
    if (abort_signal_pending()) when = TCSANOW;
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
  PxConsole& c = px_console;
  if (!c.terminal && !c.keys.present) return;
  if (!raw) px_raw_applied = 0;
  if (c.err.present) px_set_terminal(2, raw ? c.err.raw_state : c.err.cooked);
  if (c.keys.present) px_set_terminal(0, raw ? c.keys.raw_state : c.keys.cooked);
  if (raw) px_raw_applied = 1;
  c.raw = raw;
}

int console_device_write(const char* bytes, uint16_t count) {
  if (!px_console.capture) {
    px_know_device();
    // A store into the cursor column byte (the progress bar's marks go back
    // over its dots) moves the log's cursor as it moves the terminal's.
    PxLine& l = px_console.line;
    if (px_console.form == PX_FORM_LOG && l.held.empty() && l.column < 80) {
      l.column = work_area_byte(WORK_AREA_CURSOR_COLUMN);
    }
  }
  screen_follow_output(bytes, count);
  if (px_console.capture) {
    px_console.capture->append(bytes, count);
    return count;
  }
  switch (px_console.form) {
    case PX_FORM_EXACT:
      return px_write_all(bytes, count) == 0 ? count : -1;
    case PX_FORM_TERMINAL:
      px_translate(bytes, count);
      break;
    case PX_FORM_LOG:
      px_console.out.clear();
      px_log_feed(bytes, count);
      break;
  }
  if (px_console.out.empty()) return count;
  return px_write_all(px_console.out.data(), px_console.out.size()) == 0 ? count : -1;
}

void console_device_bell() {
  if (px_console.capture) {
    px_console.capture->append("\a");
    return;
  }
  px_know_device();
  if (px_console.form == PX_FORM_TERMINAL) px_write_all("\a", 1);
}

void console_device_before_key() {
  if (px_console.capture || !px_console.known) return;
  px_log_show_line();
}

bool console_device_is_log() {
  if (px_console.capture) return false;
  px_know_device();
  return px_console.form == PX_FORM_LOG;
}

int console_device_screen_fd() {
  px_know_device();
  return px_console.terminal && px_console.form == PX_FORM_TERMINAL ? 2 : -1;
}

void console_device_stop() {
  if (px_raw_applied) {
    if (px_console.err.present) tcsetattr(2, TCSANOW, &px_console.err.cooked);
    if (px_console.keys.present) tcsetattr(0, TCSANOW, &px_console.keys.cooked);
  }
  if (px_cursor_hidden) {
    ssize_t ignored = write(2, "\x1b[?25h", 6);
    (void)ignored;
  }
}

void console_device_continue() {
  if (px_raw_applied) {
    if (px_console.err.present) tcsetattr(2, TCSANOW, &px_console.err.raw_state);
    if (px_console.keys.present) tcsetattr(0, TCSANOW, &px_console.keys.raw_state);
  }
  if (px_cursor_hidden) {
    ssize_t ignored = write(2, "\x1b[?25l", 6);
    (void)ignored;
  }
}

void console_capture_for_test(std::string* capture) {
  px_console.capture = capture;
  px_console.raw = false;
  px_console.known = false;
  px_raw_applied = 0;
  px_cursor_hidden = 0;
}
