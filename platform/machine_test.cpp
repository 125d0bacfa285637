// Tests of the machine setting: the values ZIVRA_MACHINE accepts, and the
// message and unchanged settings for each kind of bad value.
#include "platform/machine.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/machine_test_helper.h"
#include "tests/test_support.h"

namespace {

class MachineTest : public ::testing::Test {
 protected:
  void TearDown() override { machine_reset_for_test(); }
};

TEST_F(MachineTest, DefaultsWhenUnsetOrEmpty) {
  char message[200];
  for (const char* value : {static_cast<const char*>(nullptr), "", ","}) {
    machine_for_test().dos_version = 0x0200;
    ASSERT_EQ(machine_load(value, message, sizeof message), 0);
    EXPECT_EQ(machine().dos_version, 0x0614);
    EXPECT_EQ(machine().conventional_bytes, uint64_t{1} << 30);
    EXPECT_EQ(machine().ems_present, 1);
    EXPECT_EQ(machine().ems_pages, 2048);
    for (const std::string& dir : machine().drive_dirs) EXPECT_EQ(dir, "");
  }
}

TEST_F(MachineTest, GoodValues) {
  ScratchDir drive;
  std::string mapped = "A=" + drive.path;
  std::string lower = "z=" + drive.path;
  struct Case {
    std::string value;
    uint16_t dos;
    uint64_t memory;
    uint8_t ems_present;
    uint16_t ems_pages;
  } cases[] = {
      {"dos=3.31", 0x031F, 1u << 30, 1, 2048},             // the oldest DOS that ZIVRA runs on
      {"dos=3.30,mem=640K", 0x031E, 640 * 1024, 1, 2048},  // two items
      {"mem=64k,ems=off", 0x0614, 64 * 1024, 0, 0},        // no expanded memory
      {"mem=2M,ems=4", 0x0614, 2u << 20, 1, 4},            // a few EMS pages
      {"mem=65536,ems=0", 0x0614, 65536, 1, 0},            // a manager without pages
      {"mem=0", 0x0614, 0, 1, 2048},                       // no conventional memory at all
      {"mem=1G,ems=2048", 0x0614, 1u << 30, 1, 2048},      // the largest EMS
      {"dos=10.00,dos=5.00", 0x0500, 1u << 30, 1, 2048},   // a later item wins
      {"ems=off,ems=8,", 0x0614, 1u << 30, 1, 8},          // trailing comma
      {mapped + ",mem=1M", 0x0614, 1u << 20, 1, 2048},     // a drive letter
  };
  char message[200];
  for (const Case& c : cases) {
    machine_reset_for_test();
    ASSERT_EQ(machine_load(c.value.c_str(), message, sizeof message), 0)
        << c.value << ": " << message;
    EXPECT_EQ(machine().dos_version, c.dos) << c.value;
    EXPECT_EQ(machine().conventional_bytes, c.memory) << c.value;
    EXPECT_EQ(machine().ems_present, c.ems_present) << c.value;
    EXPECT_EQ(machine().ems_pages, c.ems_pages) << c.value;
  }
  ASSERT_EQ(machine_load(mapped.c_str(), message, sizeof message), 0);
  EXPECT_EQ(machine().drive_dirs[0], drive.path);
  ASSERT_EQ(machine_load(lower.c_str(), message, sizeof message), 0);
  EXPECT_EQ(machine().drive_dirs[25], drive.path);
  EXPECT_EQ(machine().drive_dirs[0], "") << "each load starts from the defaults";
}

// sync=on asks for rewrites flushed to the disk; off and unset leave it to
// the host; a later item wins.
TEST_F(MachineTest, SyncItem) {
  const struct {
    const char* value;
    uint8_t sync;
  } cases[] = {{"", 0},
               {"sync=on", 1},
               {"sync=off", 0},
               {"sync=on,sync=off", 0},
               {"mem=1M,sync=on,ems=off", 1}};
  char message[200];
  for (const auto& c : cases) {
    ASSERT_EQ(machine_load(c.value, message, sizeof message), 0) << c.value << ": " << message;
    EXPECT_EQ(machine().sync_writes, c.sync) << c.value;
  }
}

TEST_F(MachineTest, BadValuesAreRefusedWithAMessage) {
  ScratchDir drive;
  write_file(drive.file("file"), "");
  std::string file_drive = "A=" + drive.file("file");
  std::string missing_drive = "A=" + drive.file("missing");
  const std::string bad[] = {
      "dos",                       // no value
      "dos=3",                     // no minor
      "dos=3.3",                   // minor of one digit
      "dos=3.310",                 // minor of three digits
      "dos=0.50",                  // major 0
      "dos=x.31",                  // not a number
      "mem=",                      // empty
      "mem=640X",                  // unknown suffix
      "mem=-1",                    // negative
      "mem=65G",                   // more than the largest budget
      "mem=99999999999999999999",  // overflows
      "ems=on",                    // neither off nor a count
      "ems=2049",                  // more pages than LIM 4.0 holds
      "sync=yes",                  // neither on nor off
      "sync=",                     // empty
      "C=/tmp",                    // C: is the host root
      "A=relative/dir",            // not absolute
      missing_drive,               // no such directory
      file_drive,                  // not a directory
      "AB=/tmp",                   // not a drive letter
      "speed=fast",                // unknown item
      "mem=1M;ems=off",            // wrong separator
      " mem=1M",                   // blanks are not trimmed
  };
  char message[300];
  for (const std::string& value : bad) {
    machine_reset_for_test();
    machine_for_test().dos_version = 0x0316;
    std::string full = "mem=1M," + value;
    ASSERT_EQ(machine_load(full.c_str(), message, sizeof message), -1) << value;
    std::string text = message;
    EXPECT_NE(text.find("ZIVRA_MACHINE"), std::string::npos) << text;
    EXPECT_NE(text.find(value), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    // Nothing of the value takes effect, not even its good items.
    EXPECT_EQ(machine().dos_version, 0x0316) << value;
    EXPECT_EQ(machine().conventional_bytes, uint64_t{1} << 30) << value;
  }
  // The message is cut to the room given, and terminated.
  char small[12];
  ASSERT_EQ(machine_load("mem=640X", small, sizeof small), -1);
  EXPECT_EQ(std::string(small).size(), sizeof small - 1);
}

TEST_F(MachineTest, ProgramRefusesABadSetting) {
  ScratchDir dir;
  RunResult run = run_zivra_program(dir.path, {}, {"ZIVRA_MACHINE=ems=lots"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.stderr_bytes.rfind("zivra: bad ZIVRA_MACHINE item \"ems=lots\"", 0), 0u)
      << run.stderr_bytes;
}

}  // namespace
