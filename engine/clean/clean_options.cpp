// The cleaning options of the run, from its settings.
#include "engine/clean/clean_options.h"

#include "records/run_settings.h"

CleanOptions run_clean_options() {
  CleanOptions options;
  options.convert_fullwidth = (run_settings.flags & CONVERT_FULLWIDTH) != 0;
  options.blank_limit = run_settings.blank_limit;
  options.line_by_line = (run_settings.flags & SHOW_BAR) != 0;
  options.show_progress = true;
  options.encoding = TextEncoding::SHIFT_JIS;
  return options;
}
