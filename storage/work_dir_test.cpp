// Tests of the work directory (TMP and TEMP, option w's values, bare
// drives, the trailing backslash, the 121-byte cut, directories too deep for
// a temporary name and the default's fall-back) and of the search for and
// creation of a free temporary name, on directories made by the test.
#include "storage/work_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/machine_test_helper.h"
#include "records/run_settings.h"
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

// Makes the directory under base whose host path is exactly length bytes
// long, out of nested parts, and returns its path.
std::string directory_of_length(const std::string& base, size_t length) {
  std::filesystem::create_directories(base);
  std::string path = base;
  while (path.size() + 1 < length) {
    const size_t part = std::min<size_t>(length - path.size() - 1, 20);
    path += "/" + std::string(part, 'd');
    std::filesystem::create_directory(path);
  }
  return path;
}

// Bytes of the canonical DOS name of a directory, trailing backslash included.
size_t canonical_length(const std::string& host) {
  return 2 + std::filesystem::canonical(host).string().size() + 1;
}

// The DOS form of host, a directory under base, relative to base.
std::string below(const std::string& base, const std::string& host) {
  return dos(host).substr(2 + base.size() + 1);
}

// Works in directory dir while it lives; the previous one comes back after.
struct InDirectory {
  explicit InDirectory(const std::string& dir) : previous(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~InDirectory() { std::filesystem::current_path(previous); }
  std::filesystem::path previous;  // the working directory before
};

// A directory whose canonical name leaves no room for a temporary name
// under it is refused in every mode, like a missing one: the work path stays.
// Relative texts of 119 to 121 bytes pass the 121-byte rules and name an
// existing directory, yet are too deep from the current directory.
TEST(WorkDir, TooDeepForTemporaryNames) {
  SavedEnvironment keep;
  ScratchDir scratch;
  const std::string base = std::filesystem::canonical(scratch.path).string();
  ASSERT_LT(base.size(), 100u);
  const std::string fits = directory_of_length(base + "/fits", 123 - 3);  // C: + path + \ = 123
  const std::string deep = directory_of_length(base + "/deep", 124 - 3);  // 124 bytes
  ASSERT_EQ(canonical_length(fits), 123u);
  ASSERT_EQ(canonical_length(deep), 124u);
  const std::string r = std::string(60, 'r');
  std::filesystem::create_directories(scratch.file(r + "/" + std::string(58, 's')));
  std::filesystem::create_directories(scratch.file(r + "/" + std::string(59, 's')));
  InDirectory here(base);

  struct Case {
    const char* what;
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      // C:\...\A.AA is 127 bytes: the longest canonical name DOS gives.
      {"canonical name of 123 bytes", below(base, fits), true},
      {"canonical name of 124 bytes", below(base, deep), false},
      {"relative, 119 bytes", r + "\\" + std::string(58, 's'), false},
      {"relative, 120 bytes", r + "\\" + std::string(59, 's'), false},
      {"relative, 121 bytes with the backslash", r + "\\" + std::string(59, 's') + "\\", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = dos(base) + "\\";
    const Outcome got = set_from(before.c_str(), 2, c.text);
    EXPECT_EQ(got.ok, c.ok);
    EXPECT_EQ(got.path, c.ok ? c.text + "\\" : before);
  }

  // TMP naming such a directory, and the current directory itself (mode 0,
  // option w empty or 0) when it is that deep.
  setenv("TMP", dos(deep).c_str(), 1);
  EXPECT_FALSE(set_from(".\\", 1, "").ok);
  InDirectory inside(deep);
  const Outcome current = set_from("C:\\TMP\\", 0, "");
  EXPECT_FALSE(current.ok);
  EXPECT_EQ(current.path, "C:\\TMP\\");
}

// The default work directory: TMP's, else TEMP's, else the current
// directory; in a current directory too deep for a temporary name, with
// neither variable usable, the host's /tmp as C:\TMP\.
TEST(WorkDir, DefaultFallsBackFromDeepCurrentDirectory) {
  SavedEnvironment keep;
  ScratchDir scratch;
  const std::string deep =
      directory_of_length(std::filesystem::canonical(scratch.path).string(), 124 - 3);
  ASSERT_TRUE(std::filesystem::is_directory("/tmp"));

  set_default_work_dir();
  EXPECT_EQ(std::string(run_settings.work_path), ".\\");
  InDirectory inside(deep);
  set_default_work_dir();
  EXPECT_EQ(std::string(run_settings.work_path), "C:\\TMP\\");
  setenv("TEMP", dos(scratch.path).c_str(), 1);
  set_default_work_dir();
  EXPECT_EQ(std::string(run_settings.work_path), dos(scratch.path) + "\\");
  setenv("TMP", dos(deep).c_str(), 1);  // TMP too deep: the current directory, then /tmp
  set_default_work_dir();
  EXPECT_EQ(std::string(run_settings.work_path), "C:\\TMP\\");
}

// create_temp_file in the work directory dir: the answer, and the name the
// buffer holds afterwards.
struct Created {
  uint16_t handle;   // create_temp_file's answer
  std::string name;  // the name part of the buffer afterwards
};
Created create_in(const std::string& dir, const std::string& output) {
  char buffer[PATH_BUFFER];
  std::strcpy(buffer, (dir + "?.??").c_str());
  const uint16_t handle = create_temp_file(buffer, output.c_str());
  return {handle, std::string(buffer).substr(dir.size())};
}

// The temporary file is created new, owner only, under the first name that
// can be made: a dangling link (which the name search cannot see) is passed
// over and never followed, like a file or a link to one.
TEST(WorkDir, CreateTemporaryFile) {
  ScratchDir scratch;
  const std::string work = dos(scratch.path) + "\\";
  write_file(scratch.file("target"), "kept");
  ASSERT_EQ(symlink(scratch.file("nowhere").c_str(), scratch.file("A.AA").c_str()), 0);
  ASSERT_EQ(symlink(scratch.file("target").c_str(), scratch.file("A.AB").c_str()), 0);

  Created got = create_in(work, work + "OUT.TXT");
  ASSERT_NE(got.handle, FS_FAIL);
  ASSERT_NE(got.handle, TEMP_NO_NAME);
  EXPECT_EQ(got.name, "A.AC");
  fs_close(got.handle);
  struct stat st {};
  ASSERT_EQ(lstat(scratch.file("A.AC").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(file_exists(scratch.file("nowhere")));
  EXPECT_EQ(read_file(scratch.file("target")), "kept");
  char link[64] = {};
  ASSERT_GT(readlink(scratch.file("A.AA").c_str(), link, sizeof link - 1), 0);
  EXPECT_EQ(std::string(link), scratch.file("nowhere"));

  // The next file takes the next name; the output's name is passed over.
  got = create_in(work, work + "A.AD");
  EXPECT_EQ(got.name, "A.AE");
  fs_close(got.handle);

  // No name can be made: every one taken, the buffer left at Z.ZZ.
  machine_reset_for_test();
  got = create_in("Q:\\", "OUT.TXT");
  EXPECT_EQ(got.handle, TEMP_NO_NAME);
  EXPECT_EQ(got.name, "Z.ZZ");
}

// Lines with blanks to clean away, and their cleaned form.
struct SpillText {
  std::string raw;    // as written
  std::string clean;  // as the run leaves it
};
SpillText spill_text(uint32_t lines) {
  SpillText text;
  for (uint32_t i = 0; i < lines; i++) {
    const std::string line = "line " + std::to_string(i) + " of a file that spills";
    text.raw += line + " \t \r\n";
    text.clean += line + "\r\n";
  }
  return text;
}

// Small memory, no EMS: a file of a few hundred kilobytes spills.
const char* kSpillMachine = "ZIVRA_MACHINE=mem=64K,ems=off";

// A dangling link named A.AA planted in a shared work directory no longer
// refuses every file that spills: the file is cleaned through A.AB, and the
// link and the place it points to are untouched.
TEST(WorkDir, SpillPassesOverPlantedLink) {
  ScratchDir scratch;
  std::filesystem::create_directory(scratch.file("work"));
  ASSERT_EQ(symlink(scratch.file("planted").c_str(), scratch.file("work/A.AA").c_str()), 0);
  const SpillText text = spill_text(20000);
  write_file(scratch.file("BIG.TXT"), text.raw);
  const RunResult run = run_zivra_program(
      scratch.path, {"BIG.TXT"}, {"ZIVRA", "TEMP", "TMP=" + scratch.file("work"), kSpillMachine});
  EXPECT_EQ(run.exit_code, 0) << run.stderr_bytes;
  EXPECT_TRUE(read_file(scratch.file("BIG.TXT")) == text.clean);
  EXPECT_FALSE(file_exists(scratch.file("planted")));
  EXPECT_FALSE(file_exists(scratch.file("work/A.AB")));
  char link[256] = {};
  ASSERT_GT(readlink(scratch.file("work/A.AA").c_str(), link, sizeof link - 1), 0);
  EXPECT_EQ(std::string(link), scratch.file("planted"));
}

// Two runs spilling into one work directory at the same moment: each takes
// a name of its own, whichever creates first; no file is refused.
TEST(WorkDir, TwoRunsSpillIntoOneDirectory) {
  ScratchDir scratch;
  std::filesystem::create_directory(scratch.file("work"));
  const SpillText text = spill_text(8000);
  const std::string script =
      "\"$0\" ONE.TXT >one.err 2>&1 & \"$0\" TWO.TXT >two.err 2>&1; two=$?; wait $!; "
      "echo $? $two";
  for (int round = 0; round < 20; round++) {
    SCOPED_TRACE(round);
    write_file(scratch.file("ONE.TXT"), text.raw);
    write_file(scratch.file("TWO.TXT"), text.raw);
    const RunResult run =
        run_command(scratch.path, {"sh", "-c", script, ZIVRA_BINARY},
                    {"ZIVRA", "TEMP", "TMP=" + scratch.file("work"), kSpillMachine});
    ASSERT_EQ(run.stdout_bytes, "0 0\n")
        << read_file(scratch.file("one.err")) << read_file(scratch.file("two.err"));
    ASSERT_TRUE(read_file(scratch.file("ONE.TXT")) == text.clean);
    ASSERT_TRUE(read_file(scratch.file("TWO.TXT")) == text.clean);
    ASSERT_TRUE(std::filesystem::is_empty(scratch.file("work")));
  }
}

// In a current directory too deep for a temporary name, with neither TMP
// nor TEMP, a file that spills is cleaned through the fall-back directory
// instead of ending the run (fatal error 4); option w naming that directory
// is refused as a missing one is.
TEST(WorkDir, DeepCurrentDirectoryRun) {
  ScratchDir scratch;
  const std::string deep =
      directory_of_length(std::filesystem::canonical(scratch.path).string(), 124 - 3);
  const SpillText text = spill_text(20000);
  write_file(deep + "/BIG.TXT", text.raw);
  const std::vector<std::string> env = {"ZIVRA", "TEMP", "TMP", kSpillMachine};
  RunResult run = run_zivra_program(deep, {"-w0", "BIG.TXT"}, env, "n");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.stderr_bytes.find("An invalid command [ \x1b[33mW\x1b[m ] is not set."),
            std::string::npos)
      << run.stderr_bytes;
  EXPECT_EQ(read_file(deep + "/BIG.TXT"), text.raw);

  run = run_zivra_program(deep, {"BIG.TXT"}, env);
  EXPECT_EQ(run.exit_code, 0) << run.stderr_bytes;
  EXPECT_TRUE(read_file(deep + "/BIG.TXT") == text.clean);
}

}  // namespace
