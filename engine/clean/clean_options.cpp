// The cleaning options of the run, from its settings.
#include "engine/clean/clean_options.h"

#include "records/current_file.h"
#include "records/run_settings.h"

CleanOptions run_clean_options() {
  CleanOptions options;
  options.convert_fullwidth = (run_settings.flags & CONVERT_FULLWIDTH) != 0;
  options.blank_limit = run_settings.blank_limit;
  options.line_by_line = (run_settings.flags & SHOW_BAR) != 0;
  options.show_progress = true;
  // The file's encoding, as option j settled it (the same numbers).
  options.encoding = static_cast<TextEncoding>(current_file.encoding);
  return options;
}
