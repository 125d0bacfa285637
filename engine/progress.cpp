// The progress display of the file in hand: the head line, the live line
// counter stored in the text screen or the bar of marks, and the result line.
#include "engine/progress.h"

#include <cstdio>

#include "console/messages.h"
#include "console/pc98_console.h"
#include "platform/screen.h"
#include "records/current_file.h"
#include "records/run_settings.h"

ProgressState progress_state{};

namespace {

constexpr uint16_t MARKS_MAX = 53;       // marks a file gets at most
constexpr uint16_t DOTS_MAX = 53;        // dots of a bar at most
constexpr uint16_t BAR_HEAD = 9;         // "  >>>>>  " before the dots
constexpr uint16_t SCREEN_COLUMNS = 80;  // cells of a text screen row
constexpr uint16_t LINE_SIZE = 256;      // a head or result line with the longest display name

// The value the digit cells hold (0: none formatted yet for the file).
uint32_t cells_value = 0;

const char* display_name() {
  return current_file.display_name ? current_file.display_name : "";
}

// Formats shown into the digit cells (from their old value when it is one
// less: only the digits that carry change) and stores the shown cells that
// changed.
void show_count(uint32_t shown) {
  ProgressState& p = progress_state;
  uint16_t* cells = p.digit_cells;
  int first = 3;  // first of the cells that change and are shown
  if (cells_value != 0 && shown == cells_value + 1) {
    int i = 9;
    while (i >= 0 && cells[i] == '9') cells[i--] = '0';
    if (i >= 0) cells[i] = cells[i] == 0x0020 ? '1' : static_cast<uint16_t>(cells[i] + 1);
    if (i > first) first = i;
  } else {
    for (uint16_t i = 0; i < 10; ++i) cells[i] = 0x0020;
    uint16_t i = 10;
    uint32_t rest = shown;
    do {
      cells[--i] = static_cast<uint16_t>('0' + rest % 10);
      rest /= 10;
    } while (rest != 0);
  }
  cells_value = shown;
  // The cells 4 to 10 (the last seven) stand on the screen; of them only
  // those that changed since the last line are stored again.
  text_screen_store(p.screen_segment, static_cast<uint16_t>(p.screen_offset + (first - 3) * 2),
                    cells + first, static_cast<uint16_t>((10 - first) * 2));
}

}  // namespace

void show_head_line() {
  if (run_settings.message_level >= 3) return;
  char line[LINE_SIZE];
  std::snprintf(line, sizeof line, head_line_format, display_name());
  console_write(line);
}

void progress_start(uint32_t size) {
  ProgressState& p = progress_state;
  const bool bar_on = (run_settings.flags & SHOW_BAR) != 0;
  if (run_settings.message_level >= 2) {
    p.display_mode = 0;
  } else {
    p.display_mode = bar_on ? 2 : 1;
  }
  p.line_count = 1;
  cells_value = 0;
  p.progress_count = 0;
  p.mark_threshold = 0;
  p.mark_pending = 0;
  p.marks_shown = 0;
  if (run_settings.message_level < 2) progress_setup(size, bar_on, run_settings.dot_step != 0);
  if (bar_on) console_write("\x1b[s");
}

void progress_empty_file() {
  progress_state.line_count = 0;
}

void progress_setup(uint32_t size, bool bar_on, bool x_nonzero) {
  ProgressState& p = progress_state;
  if (!bar_on) {
    // The counter's cells follow the head line just written: where the
    // count of the result line will stand.
    p.screen_segment = work_area_word(WORK_AREA_SCREEN_SEGMENT);
    const uint16_t row = work_area_byte(WORK_AREA_CURSOR_ROW);
    const uint16_t column = work_area_byte(WORK_AREA_CURSOR_COLUMN);
    p.screen_offset = static_cast<uint16_t>((row * SCREEN_COLUMNS + column) * 2);
    return;
  }
  uint32_t dots = 0;
  if (x_nonzero && run_settings.dot_step != 0) {
    p.step = run_settings.dot_step;
    dots = size / p.step + 1;
    if (dots > DOTS_MAX) dots = DOTS_MAX;
  } else {
    p.step = size / MARKS_MAX;
  }
  p.marks_shown = 0;
  for (uint16_t i = 0; i < BAR_HEAD; ++i) p.bar_text[i] = bar_head_text[i];
  for (uint32_t i = 0; i < dots; ++i) p.bar_text[BAR_HEAD + i] = '.';
  p.bar_text[BAR_HEAD + dots] = 0;
  // Back to the first dot, so that the marks overwrite the dots from the left.
  const uint8_t column = work_area_byte(WORK_AREA_CURSOR_COLUMN);
  console_write(p.bar_text);
  set_work_area_byte(WORK_AREA_CURSOR_COLUMN, static_cast<uint8_t>(column + BAR_HEAD));
}

void progress_before_line() {
  ProgressState& p = progress_state;
  if (p.progress_count >= p.mark_threshold) {
    p.mark_threshold = static_cast<int32_t>(static_cast<uint32_t>(p.mark_threshold) + p.step);
    ++p.mark_pending;
  }
}

void progress_step() {
  ProgressState& p = progress_state;
  if (p.display_mode == 0) return;
  const uint32_t shown = p.line_count++;
  if (p.display_mode == 1) {
    // Only the digits are formatted here; the screen decides when the
    // terminal sees them, so a line costs no console output.
    uint16_t* cells = p.digit_cells;
    if (cells_value != 0 && shown == cells_value + 1 && cells[9] != '9') {
      // Nine lines in ten: only the last digit moves.
      ++cells[9];
      cells_value = shown;
      text_screen_store(p.screen_segment, static_cast<uint16_t>(p.screen_offset + 12), cells + 9,
                        2);
    } else {
      show_count(shown);
    }
  }
  if (p.mark_pending != 0) {
    p.mark_pending = 0;
    if (p.marks_shown < MARKS_MAX) {
      ++p.marks_shown;
      console_write(bar_mark_text);
    }
  }
}

void progress_line_consumed(uint16_t consumed) {
  ProgressState& p = progress_state;
  p.progress_count = static_cast<int32_t>(static_cast<uint32_t>(p.progress_count) + consumed);
}

void progress_take_back() {
  --progress_state.line_count;
}

void progress_count_lines(uint32_t lines) {
  if (progress_state.display_mode != 0) progress_state.line_count += lines;
  progress_step();
  progress_take_back();
}

void show_result_line(uint32_t size, uint32_t total) {
  const uint8_t level = run_settings.message_level;
  if (level >= 3) return;
  char line[LINE_SIZE];
  const uint32_t removed = size - total;
  const bool changed = removed != 0 || current_file.content_changed;
  // A check run (option k) shows, after the line's usual end, that the file
  // would change, in the colour of a changed file.
  // The encoding the file was cleaned as comes first, when it is not
  // Shift-JIS (option j).
  char note[48] = "";
  const int used = std::snprintf(note, sizeof note, "%s", encoding_note(current_file.encoding));
  if (changed && (run_settings.flags & CHECK_ONLY) != 0) {
    std::snprintf(note + used, sizeof note - static_cast<size_t>(used), would_change_note,
                  would_change_text);
  }
  if (level == 2) {
    std::snprintf(line, sizeof line, result_line_short_format, display_name(), note, "\r\n");
  } else {
    const int colour = changed ? 33 : 36;
    std::snprintf(line, sizeof line, result_line_format, display_name(),
                  static_cast<unsigned long>(progress_state.line_count), colour,
                  static_cast<unsigned long>(removed), note, "\r\n");
  }
  console_write(line);
}
