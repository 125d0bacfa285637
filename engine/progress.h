// The progress display: one console line per file, with a head line, a live
// line counter in the text screen or a bar of marks, and a result line.
#pragma once
#include <cstdint>

struct ProgressState {
  uint16_t display_mode;     // 0 no live display, 1 counter in the text screen, 2 mark bar
  uint32_t line_count;       // the line counter; before each increment, the line being cleaned
  uint16_t screen_segment;   // segment of the text screen's character memory
  uint16_t screen_offset;    // byte offset of the first of the 7 counter cells
  uint16_t digit_cells[10];  // the counter as text-screen cells
  char bar_text[63];         // the bar: at most 62 characters and a terminator
  uint16_t marks_shown;      // marks written for the file, at most 53
  uint16_t mark_pending;     // not 0 when a mark is due
  uint32_t step;             // bytes of progress per mark
  int32_t progress_count;    // bytes consumed by complete lines (option c)
  int32_t mark_threshold;    // progress_count at which the next mark falls due (option c)
};

extern ProgressState progress_state;

// Writes "==> name " when the message level is below 3.
void show_head_line();
// Start of the display for a file: mode, counts and marks reset, and
// progress_setup when the message level is below 2.
void progress_start(uint32_t size);
// An empty file, which gets no display: its result line counts 0 lines.
void progress_empty_file();
// Per-file set-up of the counter or the bar.
void progress_setup(uint32_t size, bool bar_on, bool x_nonzero);
// Before every clean_line call with option c.
void progress_before_line();
// At the start of every clean_line call.
void progress_step();
// After every clean_line call that found a line, with option c.
void progress_line_consumed(uint16_t consumed);
// Once at the end of each chunk's line loop.
void progress_take_back();
// A chunk of lines LF-terminated lines kept without the line loop: the counter
// moves on by lines and shows what the line loop's last call would have shown
// (with a pending mark), ending as that loop would have left it.
void progress_count_lines(uint32_t lines);
// The result line of a finished file (size and cleaned total in bytes). In a
// check run (option k) the line of a file that cleaning would change ends in
// "would change.".
void show_result_line(uint32_t size, uint32_t total);
