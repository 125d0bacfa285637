// Stand-in: the progress display is being built; nothing is shown.
#include "engine/progress.h"

ProgressState progress_state{};

void show_head_line() {}
void progress_start(uint32_t) {}
void progress_setup(uint32_t, bool, bool) {}
void progress_before_line() {}
void progress_step() {}
void progress_line_consumed(uint16_t) {}
void progress_take_back() {}
void show_result_line(uint32_t, uint32_t) {}
