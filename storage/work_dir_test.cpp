// Tests of the work directory (TMP and TEMP, option w's values, bare
// drives, the trailing backslash and the 121-byte cut) and of the search for
// a free temporary name, on directories made by the test.
#include "storage/work_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "driver/settings.h"
#include "platform/machine_test_helper.h"
#include "storage/dos_files.h"
#include "tests/test_support.h"

namespace {

// The DOS form of a host path: "C:" and backslashes.
std::string dos(const std::string& host) {
  std::string text = "C:" + host;
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

// Keeps TMP, TEMP and the work path as they were before the test.
struct SavedEnvironment {
  SavedEnvironment() {
    for (int i = 0; i < 2; ++i) {
      const char* value = getenv(names[i]);
      if (value) saved[i] = value;
    }
    std::strcpy(work_path, run_settings.work_path);
    unsetenv("TMP");
    unsetenv("TEMP");
  }
  ~SavedEnvironment() {
    for (int i = 0; i < 2; ++i) {
      if (saved[i]) {
        setenv(names[i], saved[i]->c_str(), 1);
      } else {
        unsetenv(names[i]);
      }
    }
    std::strcpy(run_settings.work_path, work_path);
    machine_reset_for_test();
  }
  const char* names[2] = {"TMP", "TEMP"};  // the variables kept
  std::optional<std::string> saved[2];     // their values, if set
  char work_path[PATH_BUFFER];             // the work path before
};

// set_work_dir from a known previous work directory: its result and the
// work path after it.
struct Outcome {
  bool ok;           // set_work_dir's result
  std::string path;  // the work path afterwards
};
Outcome set_from(const char* previous, uint16_t mode, const std::string& text) {
  std::strcpy(run_settings.work_path, previous);
  const bool ok = set_work_dir(mode, text.c_str());
  return {ok, run_settings.work_path};
}

TEST(WorkDir, FromTmpAndTemp) {
  SavedEnvironment keep;
  ScratchDir a, b;
  const std::string dir_a = dos(a.path), dir_b = dos(b.path);

  // Neither set: mode 1 fails and the work directory stays.
  EXPECT_EQ(set_from(".\\", 1, "").ok, false);
  EXPECT_EQ(set_from(".\\", 1, "").path, ".\\");

  setenv("TEMP", dir_b.c_str(), 1);  // TMP unset, TEMP an existing directory
  Outcome got = set_from(".\\", 1, "");
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(got.path, dir_b + "\\");

  setenv("TMP", dir_a.c_str(), 1);  // TMP wins over TEMP
  EXPECT_EQ(set_from(".\\", 1, "").path, dir_a + "\\");

  setenv("TMP", (dir_a + "\\missing").c_str(), 1);  // a TMP that names nothing fails
  got = set_from(".\\", 1, "");
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.path, ".\\");

  setenv("TMP", "", 1);  // an empty TMP is used: the root of the current drive
  EXPECT_EQ(set_from(".\\", 1, "").path, "\\");
}

TEST(WorkDir, FromText) {
  SavedEnvironment keep;
  ScratchDir scratch;
  std::filesystem::create_directory(scratch.file("TMP"));
  std::filesystem::create_directory(scratch.file("\xe8\xa1\xa8"));  // 表, 0x95 0x5C in DOS
  write_file(scratch.file("FILE.TXT"), "x");
  const std::string base = dos(scratch.path);
  const std::string before = base + "\\TMP\\";  // a previous work directory

  struct Case {
    uint16_t mode;
    std::string text;
    bool ok;
    std::string expected;  // work path afterwards
  };
  const Case cases[] = {
      // Mode 0 (option w empty or 0): ".\" with no test of the text.
      {0, "", true, ".\\"},
      {0, base + "\\missing", true, ".\\"},
      // One trailing backslash kept, or one appended.
      {2, base + "\\TMP\\", true, base + "\\TMP\\"},
      {2, base + "\\TMP", true, base + "\\TMP\\"},
      // '/' is a separator on the host too: written as a backslash.
      {2, base + "/TMP", true, base + "\\TMP\\"},
      {2, base + "/TMP/", true, base + "\\TMP\\"},
      // A name ending in 表, whose second byte is 0x5C, gets a backslash.
      {2, base + "\\\x95\x5c", true, base + "\\\x95\x5c\\"},
      {2, base + "\\\x95\x5c\\", true, base + "\\\x95\x5c\\"},
      // A missing directory and a file name are refused; the work path stays.
      {2, base + "\\missing", false, before},
      {2, base + "\\FILE.TXT", false, before},
      // A drive DOS does not know.
      {2, "Q:", false, before},
      {2, "Q:\\", false, before},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Outcome got = set_from(before.c_str(), c.mode, c.text);
    EXPECT_EQ(got.ok, c.ok);
    EXPECT_EQ(got.path, c.expected);
  }
}

TEST(WorkDir, BareDrive) {
  SavedEnvironment keep;
  ScratchDir scratch;
  machine_for_test().drive_dirs[0] = scratch.path;  // drive A:, its current directory its root
  Outcome got = set_from(".\\", 2, "a:");
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(got.path, "a:\\");

  // C: with its current directory, the host's working directory.
  char current[128];
  ASSERT_NE(fs_current_dir(3, current), FS_FAIL);
  std::string expected = std::string("C:\\") + current;
  if (expected.back() != '\\') expected += "\\";
  got = set_from(".\\", 2, "C:");
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(got.path, expected);
}

TEST(WorkDir, LongTextCutAt121Bytes) {
  SavedEnvironment keep;
  ScratchDir scratch;
  const std::string base = dos(scratch.path) + "\\";
  ASSERT_LT(base.size(), 100u);
  // Directories whose DOS paths with a trailing backslash are 121 and 120
  // bytes long.
  const std::string name121(121 - base.size() - 1, 'L');
  const std::string name120(120 - base.size() - 1, 'K');
  std::filesystem::create_directory(scratch.file(name121));
  std::filesystem::create_directory(scratch.file(name120));
  std::filesystem::create_directory(scratch.file(name121 + "X"));  // 121 bytes without a backslash
  const std::string dir121 = base + name121 + "\\";
  const std::string dir120 = base + name120 + "\\";
  ASSERT_EQ(dir121.size(), 121u);
  ASSERT_EQ(dir120.size(), 120u);

  struct Case {
    const char* what;
    std::string text;
    bool ok;
    std::string expected;
  };
  const Case cases[] = {
      // Cut to 121 bytes, which end in a backslash.
      {"cut at a backslash", dir121 + "MORE\\", true, dir121},
      // 表 would straddle the limit: cut to 120 bytes.
      {"whole character", dir120 + "\x95\x5c" + "X\\", true, dir120},
      // 121 bytes of an existing directory that do not end in a backslash:
      // no room to add one.
      {"no room for backslash", base + name121 + "X", false, ".\\"},
      {"cut, no room for backslash", base + name121 + "XYZ", false, ".\\"},
      // A 121-byte text as it is.
      {"exactly 121", dir121, true, dir121},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome got = set_from(".\\", 2, c.text);
    EXPECT_EQ(got.ok, c.ok);
    EXPECT_EQ(got.path, c.expected);
  }
}

TEST(WorkDir, DirExists) {
  ScratchDir scratch;
  write_file(scratch.file("FILE.TXT"), "x");
  const std::string base = dos(scratch.path) + "\\";
  EXPECT_TRUE(dir_exists(base.c_str()));
  EXPECT_FALSE(dir_exists((base + "missing\\").c_str()));
  EXPECT_FALSE(dir_exists((base + "FILE.TXT\\").c_str()));
}

// make_temp_name in the work directory dir, with output the output name.
std::string temp_name(const std::string& dir, const std::string& output, bool* ok) {
  char buffer[PATH_BUFFER];
  std::strcpy(buffer, (dir + "?.??").c_str());
  *ok = make_temp_name(buffer, output.c_str());
  return std::string(buffer).substr(dir.size());
}

TEST(WorkDir, TemporaryName) {
  ScratchDir scratch;
  const std::string work = dos(scratch.path) + "\\";
  bool ok = false;

  EXPECT_EQ(temp_name(work, work + "OUT.TXT", &ok), "A.AA");
  EXPECT_TRUE(ok);

  // An output name not yet on disk is skipped too, however it is written.
  EXPECT_EQ(temp_name(work, scratch.file("a.aa"), &ok), "A.AB");
  EXPECT_TRUE(ok);

  // Names taken by a file or a directory are skipped, in order.
  write_file(scratch.file("A.AA"), "x");
  std::filesystem::create_directory(scratch.file("A.AB"));
  EXPECT_EQ(temp_name(work, work + "OUT.TXT", &ok), "A.AC");
  EXPECT_TRUE(ok);
  write_file(scratch.file("A.AC"), "x");
  EXPECT_EQ(temp_name(work, work + "A.AD", &ok), "A.AE");
  EXPECT_TRUE(ok);

  // The order runs over the third letter, then the second: A.AZ, A.BA.
  for (char c = 'D'; c <= 'Z'; ++c) write_file(scratch.file(std::string("A.A") + c), "x");
  EXPECT_EQ(temp_name(work, work + "OUT.TXT", &ok), "A.BA");

  // Where DOS can name nothing canonically every name is skipped: failure,
  // the buffer left at Z.ZZ.
  machine_reset_for_test();
  EXPECT_EQ(temp_name("Q:\\", "OUT.TXT", &ok), "Z.ZZ");
  EXPECT_FALSE(ok);
}

}  // namespace
