// The program starts and ends.
#include <gtest/gtest.h>

#include "tests/test_support.h"

TEST(Program, RunsAndEnds) {
  ScratchDir dir;
  RunResult r = run_zivra_program(dir.path, {"-m1"});
  EXPECT_EQ(r.exit_code, 0);
}

// The line about a bad machine setting quotes the variable: its control bytes
// reach standard error as stand-ins.
TEST(Program, BadMachineSettingShownSafely) {
  ScratchDir dir;
  RunResult r = run_zivra_program(dir.path, {"-m1"}, {"ZIVRA_MACHINE=dos=\x1b]2;T\x07\x1b[2J\r"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.stderr_bytes.find("item \"dos=?]2;T??[2J?\""), std::string::npos) << r.stderr_bytes;
  EXPECT_EQ(r.stderr_bytes.find_first_of("\x1b\x07\r"), std::string::npos) << r.stderr_bytes;
}
