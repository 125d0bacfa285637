// Tests of the cleaning options built from the run's settings.
#include "engine/clean/clean_options.h"

#include <gtest/gtest.h>

#include "records/run_settings.h"

namespace {

// Each of option z, option c and option l reaches its own field, and no
// other flag reaches any; the progress is shown and the text is Shift-JIS.
TEST(CleanOptions, FromTheRunSettings) {
  struct Case {
    uint16_t flags;
    uint16_t blank_limit;
    bool convert_fullwidth;
    bool line_by_line;
  };
  const uint16_t others = static_cast<uint16_t>(~(CONVERT_FULLWIDTH | SHOW_BAR));
  const Case cases[] = {
      {0, 1, false, false},                           // nothing set
      {CONVERT_FULLWIDTH, 0, true, false},            // z
      {SHOW_BAR, 65535, false, true},                 // c
      {CONVERT_FULLWIDTH | SHOW_BAR, 2, true, true},  // both
      {others, 7, false, false},                      // every other flag
  };
  const RunSettings saved = run_settings;
  for (const Case& c : cases) {
    run_settings.flags = c.flags;
    run_settings.blank_limit = c.blank_limit;
    const CleanOptions o = run_clean_options();
    EXPECT_EQ(o.convert_fullwidth, c.convert_fullwidth) << c.flags;
    EXPECT_EQ(o.line_by_line, c.line_by_line) << c.flags;
    EXPECT_EQ(o.blank_limit, c.blank_limit) << c.flags;
    EXPECT_TRUE(o.show_progress) << c.flags;
    EXPECT_EQ(o.encoding, TextEncoding::SHIFT_JIS) << c.flags;
  }
  run_settings = saved;
}

}  // namespace
