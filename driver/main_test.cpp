// The program starts and ends.
#include <gtest/gtest.h>

#include "tests/test_support.h"

TEST(Program, RunsAndEnds) {
  ScratchDir dir;
  RunResult r = run_zivra_program(dir.path, {"-m1"});
  EXPECT_EQ(r.exit_code, 0);
}
