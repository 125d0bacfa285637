// Tests of the file tests: the binary probe on small files made by the test
// (by name and through an open handle),
// and the output name for in place, option o, option e and both.
#include "engine/file_tests.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "records/current_file.h"
#include "records/run_settings.h"
#include "storage/dos_files.h"
#include "tests/test_support.h"

namespace {

TEST(FileTests, BinaryProbe) {
  ScratchDir dir;
  struct Case {
    const char* what;
    std::string bytes;
    bool binary;
  };
  const Case cases[] = {
      // 0x01 as byte 500, the last one the probe reads.
      {"0x01 at byte 500", std::string(499, 'a') + '\x01', true},
      // The same byte one further is left to the pipeline's NUL test.
      {"0x01 at byte 501", std::string(500, 'a') + '\x01', false},
      // NUL in the probe.
      {"NUL", std::string("abc\0def", 7), true},
      // Tabs, form feed, an ESC sequence, CR LF and the end-of-file mark.
      {"text controls", "a\tb\r\n\x0c\x1b[1mbold\x1b[m\r\n\x1a", false},
      // The other control bytes text may hold: 0x05, bell, backspace.
      {"05 07 08", "\x05\x07\x08", false},
      // Shift-JIS text (表示) and half-width katakana.
      {"Shift-JIS", "\x95\x5c\x8e\xa6\xb1\xb2\r\n", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir.file("F.TXT"), c.bytes);
    const int descriptors = open_descriptor_count();
    EXPECT_EQ(is_binary_file(dir.file("F.TXT").c_str()), c.binary);
    EXPECT_EQ(open_descriptor_count(), descriptors);  // closed whatever the answer
  }
  EXPECT_FALSE(is_binary_file(dir.file("MISSING.TXT").c_str()));
  EXPECT_FALSE(is_binary_file(dir.path.c_str()));  // a directory cannot be read as a file
}

// The probe through the input's own handle gives the same answer from the
// start of the file, wherever the handle stands, and leaves its position.
TEST(FileTests, ProbeThroughTheInputsHandle) {
  ScratchDir dir;
  struct Case {
    std::string bytes;
    bool binary;
  } cases[] = {
      {std::string(700, 'a') + "\r\n", false},  // longer than the probe
      {std::string(499, 'a') + '\x01', true},   // its last byte
      {"\x01" + std::string(600, 'a'), true},   // its first byte, behind the position
      {"ab\r\n", false},                        // shorter than the probe
  };
  for (const Case& c : cases) {
    write_file(dir.file("F.TXT"), c.bytes);
    uint16_t handle = fs_open(dir.file("F.TXT").c_str(), 0);
    ASSERT_NE(handle, FS_FAIL);
    char first[2];
    ASSERT_EQ(fs_read(handle, first, 2), 2);
    EXPECT_EQ(is_binary_input(handle), c.binary) << c.bytes.size();
    std::string rest(c.bytes.size(), '\0');
    EXPECT_EQ(fs_read(handle, rest.data(), static_cast<uint16_t>(rest.size())), c.bytes.size() - 2);
    EXPECT_EQ(rest.substr(0, c.bytes.size() - 2), c.bytes.substr(2));
    fs_close(handle);
  }
}

TEST(FileTests, BinaryByteSetIsExactly23Bytes) {
  // Every byte value alone in a file: exactly the 23 members of the set make
  // it binary.
  ScratchDir dir;
  const std::string binary(
      "\x00\x01\x02\x03\x04\x06\x0b\x0e\x0f\x10\x11\x12\x13\x14\x15\x16"
      "\x17\x18\x19\x1c\x1d\x1e\x1f",
      23);
  for (int b = 0; b < 256; ++b) {
    write_file(dir.file("B.TXT"), std::string("x") + static_cast<char>(b));
    const bool member = binary.find(static_cast<char>(b)) != std::string::npos;
    EXPECT_EQ(is_binary_file(dir.file("B.TXT").c_str()), member) << "byte " << b;
  }
}

TEST(FileTests, BuildOutputName) {
  constexpr uint16_t IN_PLACE = 0;
  constexpr uint16_t E = OUT_ELSEWHERE | NEW_EXTENSION;
  constexpr uint16_t O = OUT_ELSEWHERE | OUTPUT_NAMED;
  constexpr uint16_t OE = OUT_ELSEWHERE | OUTPUT_NAMED | NEW_EXTENSION;
  const std::string long_name(121, 'N');  // with ".BAK" exactly 125 bytes
  struct Case {
    uint16_t bits;         // OUT_ELSEWHERE and the option flags
    std::string path;      // the input's canonical path
    std::string option_o;  // the name option o left in the buffer
    const char* extension;
    bool fits;
    std::string expected;
  };
  const Case cases[] = {
      // In place: the input's own path, whatever options o and e hold.
      {IN_PLACE, "C:\\WORK\\MEMO.TXT", "", ".BAK", true, "C:\\WORK\\MEMO.TXT"},
      // Option e replaces the extension or adds one.
      {E, "C:\\WORK\\MEMO.TXT", "", ".BAK", true, "C:\\WORK\\MEMO.BAK"},
      {E, "C:\\WORK\\README", "", ".BAK", true, "C:\\WORK\\README.BAK"},
      // "." alone removes the extension and keeps the dot.
      {E, "C:\\WORK\\MEMO.TXT", "", ".", true, "C:\\WORK\\MEMO."},
      // A '.' in a directory name does not move the output out of it.
      {E, "C:\\WORK.D\\MEMO.TXT", "", ".BAK", true, "C:\\WORK.D\\MEMO.BAK"},
      {E, "C:\\WORK.D\\README", "", ".BAK", true, "C:\\WORK.D\\README.BAK"},
      // The first '.' of the name is cut, as DOS names hold one.
      {E, "C:\\WORK\\A.TAR.GZ", "", ".BAK", true, "C:\\WORK\\A.BAK"},
      // A name that begins with '.' keeps it.
      {E, "C:\\HOME\\.PROFILE", "", ".BAK", true, "C:\\HOME\\.PROFILE.BAK"},
      // 表 ends in 0x5C: not a separator, so the name is 表.TXT.
      {E, "C:\\WORK\\\x95\x5c.TXT", "", ".BAK", true, "C:\\WORK\\\x95\x5c.BAK"},
      // Option o alone: the name as given.
      {O, "C:\\WORK\\MEMO.TXT", "OUT", ".BAK", true, "OUT"},
      // Option o with e: an extension only where the name has none.
      {OE, "C:\\WORK\\MEMO.TXT", "OUT.TXT", ".BAK", true, "OUT.TXT"},
      {OE, "C:\\WORK\\MEMO.TXT", "OUT", ".BAK", true, "OUT.BAK"},
      {OE, "C:\\WORK\\MEMO.TXT", "SUB.DIR\\OUT", ".BAK", true, "SUB.DIR\\OUT.BAK"},
      {OE, "C:\\WORK\\MEMO.TXT", "sub.dir/out", ".BAK", true, "sub.dir/out.BAK"},
      {OE, "C:\\WORK\\MEMO.TXT", "..\\OUT", ".BAK", true, "..\\OUT.BAK"},
      {OE, "C:\\WORK\\MEMO.TXT", "A:.X", ".BAK", true, "A:.X.BAK"},
      {OE, "C:\\WORK\\MEMO.TXT", "DIR\\\x95\x5c.TXT", ".BAK", true, "DIR\\\x95\x5c.TXT"},
      // The longest name that fits, and one byte more.
      {OE, "C:\\WORK\\MEMO.TXT", long_name, ".BAK", true, long_name + ".BAK"},
      {OE, "C:\\WORK\\MEMO.TXT", long_name + "N", ".BAK", false, ""},
      {E, "C:\\" + std::string(119, 'P'), "", ".BAK", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " o=" + c.option_o + " e=" + c.extension);
    std::string path = c.path;
    current_file = CurrentFile{};
    current_file.path = path.data();
    run_state = static_cast<uint16_t>(TARGET_SEEN | NAME_HELD | (c.bits & OUT_ELSEWHERE));
    run_settings.flags = static_cast<uint16_t>(DEFAULT_FLAGS | (c.bits & ~OUT_ELSEWHERE));
    std::strcpy(run_settings.output_name, c.option_o.c_str());
    std::strcpy(run_settings.extension, c.extension);
    EXPECT_EQ(build_output_name(), c.fits);
    if (c.fits) {
      EXPECT_EQ(std::string(run_settings.output_name), c.expected);
    }
  }
  current_file = CurrentFile{};
  run_state = 0;
  run_settings.flags = DEFAULT_FLAGS;
}

}  // namespace
