// Tests of the DOS file services on real directories: handles, attributes,
// times, new files, the DOS view of names, canonical names, the search and
// free space.
#include "storage/dos_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <climits>
#include <ctime>
#include <string>
#include <vector>

#include "platform/files_test_helper.h"
#include "platform/machine_test_helper.h"
#include "tests/test_support.h"

namespace {

// Code page 932 spellings of the Japanese names used below.
const std::string SJIS_NIHONGO = "\x93\xFA\x96\x7B\x8C\xEA";  // 日本語
const std::string SJIS_HYOU = "\x95\x5C";                     // 表 (second byte is a backslash)

// A scratch directory that is also the working directory while the test
// runs; the previous working directory comes back afterwards.
class DosFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    saved_cwd = cwd;
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
  }
  void TearDown() override {
    EXPECT_EQ(chdir(saved_cwd.c_str()), 0);
    machine_reset_for_test();
    files_reset_for_test();
  }
  // The DOS spelling of a host path below the scratch directory.
  std::string dos(const std::string& name) const {
    std::string path = "C:" + dir.path + "/" + name;
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    return path;
  }
  mode_t mode_of(const std::string& name) const {
    struct stat st;
    return stat(dir.file(name).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  ScratchDir dir;
  std::string saved_cwd;
};

std::string read_all(uint16_t handle) {
  std::string bytes;
  char buffer[7];
  for (;;) {
    uint16_t n = fs_read(handle, buffer, sizeof buffer);
    if (n == 0 || n == FS_FAIL) return bytes;
    bytes.append(buffer, n);
  }
}

// Every name that a search over pattern hands out, in its order.
std::vector<std::string> find_all(const std::string& pattern, uint16_t mask = 0x27) {
  std::vector<std::string> names;
  FindRecord record;
  for (uint16_t r = fs_find_first(pattern.c_str(), &record, mask); r == 0;
       r = fs_find_next(&record)) {
    names.push_back(record.name);
  }
  return names;
}

std::string true_name(const std::string& path) {
  char canonical[128];
  return fs_true_name(canonical, path.c_str()) == 0 ? canonical : "(failed)";
}

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

TEST_F(DosFilesTest, ReadWriteSeekAndSize) {
  write_file(dir.file("data.txt"), "0123456789");
  uint16_t h = fs_open("data.txt", 2);
  ASSERT_NE(h, FS_FAIL);
  char buffer[4];
  EXPECT_EQ(fs_read(h, buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  // The size leaves the position where it was.
  EXPECT_EQ(fs_size(h), 10u);
  EXPECT_EQ(fs_read(h, buffer, 2), 2);
  EXPECT_EQ(std::string(buffer, 2), "45");
  fs_seek(h, -3, 1);
  EXPECT_EQ(fs_write(h, "ab", 2), 2);
  fs_seek(h, -1, 2);
  EXPECT_EQ(fs_read(h, buffer, 4), 1);
  EXPECT_EQ(buffer[0], '9');
  EXPECT_EQ(fs_read(h, buffer, 4), 0);
  fs_seek(h, 0, 0);
  EXPECT_EQ(read_all(h), "012ab56789");
  fs_close(h);
  // The handle is gone after the close.
  EXPECT_EQ(fs_read(h, buffer, 1), FS_FAIL);
}

TEST_F(DosFilesTest, SizeOfEmptyFileLeavesPosition) {
  write_file(dir.file("empty"), "");
  uint16_t h = fs_open("EMPTY", 0);
  ASSERT_NE(h, FS_FAIL);
  EXPECT_EQ(fs_size(h), 0u);
  char byte;
  EXPECT_EQ(fs_read(h, &byte, 1), 0);
  EXPECT_EQ(fs_size(h), 0u);
  fs_close(h);
}

TEST_F(DosFilesTest, TruncateRightAfterOpenForWritingEmptiesFile) {
  write_file(dir.file("out.txt"), "old contents");
  uint16_t h = fs_open(dos("out.txt").c_str(), 1);
  ASSERT_NE(h, FS_FAIL);
  EXPECT_EQ(fs_truncate(h), 0);
  EXPECT_EQ(fs_write(h, "new", 3), 3);
  fs_close(h);
  EXPECT_EQ(read_file(dir.file("out.txt")), "new");
}

TEST_F(DosFilesTest, FailuresGiveTheFailValue) {
  write_file(dir.file("file"), "x");
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
  std::string long_name(126, 'L');
  struct Case {
    const char* path;
    uint8_t mode;
  } cases[] = {
      {"missing", 0},          // no such file
      {"sub", 0},              // a directory is not a file
      {"fifo", 0},             // a FIFO is never opened (it could block)
      {"file", 3},             // no such access mode
      {"file\\", 0},           // a trailing separator names no file
      {"sub\\missing", 0},     // missing below an existing directory
      {"missing\\file", 0},    // below a missing directory
      {"file\\file", 0},       // below a file
      {"B:\\FILE", 0},         // drive B: is not mapped
      {"", 0},                 // no name at all
      {long_name.c_str(), 0},  // longer than DOS's 125 bytes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fs_open(c.path, c.mode), FS_FAIL) << c.path;
  }
  EXPECT_EQ(fs_get_attr("missing"), FS_FAIL);
  EXPECT_EQ(fs_set_attr("missing", 0), FS_FAIL);
  EXPECT_EQ(fs_set_attr("file", ATTR_DIRECTORY), FS_FAIL);
  char buffer[4];
  for (uint16_t bad : {uint16_t{0}, uint16_t{5}, uint16_t{999}, FS_FAIL}) {
    EXPECT_EQ(fs_read(bad, buffer, 1), FS_FAIL);
    EXPECT_EQ(fs_write(bad, buffer, 1), FS_FAIL);
    EXPECT_EQ(fs_size(bad), FS_FAIL32);
    EXPECT_EQ(fs_truncate(bad), FS_FAIL);
    FileStamp stamp{};
    EXPECT_EQ(fs_get_time(bad, &stamp), FS_FAIL);
    fs_close(bad);
    fs_seek(bad, 0, 0);
  }
  // A failed get_time leaves the stamp untouched.
  uint16_t h = fs_open("file", 0);
  FileStamp stamp{1, 2, 3, 4};
  fs_close(h);
  EXPECT_EQ(fs_get_time(h, &stamp), FS_FAIL);
  EXPECT_EQ(stamp.seconds, 3);
  fs_delete("missing");
  fs_delete("sub");
  struct stat st;
  EXPECT_EQ(stat(dir.file("sub").c_str(), &st), 0) << "a directory is never deleted";
}

TEST_F(DosFilesTest, DeleteRemovesFileOrLinkOnly) {
  write_file(dir.file("target"), "keep");
  ASSERT_EQ(symlink("target", dir.file("link").c_str()), 0);
  write_file(dir.file("Gone.Txt"), "x");
  fs_delete("GONE.TXT");
  EXPECT_FALSE(file_exists(dir.file("Gone.Txt")));
  fs_delete(dos("link").c_str());
  struct stat st;
  EXPECT_NE(lstat(dir.file("link").c_str(), &st), 0);
  EXPECT_EQ(read_file(dir.file("target")), "keep");
}

TEST_F(DosFilesTest, ReadOnlyFileIsNotOpenedForWritingEvenByRoot) {
  write_file(dir.file("ro.txt"), "text");
  ASSERT_EQ(chmod(dir.file("ro.txt").c_str(), 0444), 0);
  EXPECT_EQ(fs_open("ro.txt", 1), FS_FAIL);
  EXPECT_EQ(fs_open("ro.txt", 2), FS_FAIL);
  uint16_t h = fs_open("ro.txt", 0);
  EXPECT_NE(h, FS_FAIL);
  fs_close(h);
  EXPECT_EQ(read_file(dir.file("ro.txt")), "text");
}

TEST_F(DosFilesTest, AttributesFollowTheHost) {
  write_file(dir.file("plain"), "");
  write_file(dir.file(".hidden"), "");
  write_file(dir.file("locked"), "");
  ASSERT_EQ(chmod(dir.file("locked").c_str(), 0444), 0);
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file(".dots").c_str(), 0555), 0);
  EXPECT_EQ(fs_get_attr("plain"), ATTR_ARCHIVE);
  EXPECT_EQ(fs_get_attr(".HIDDEN"), ATTR_ARCHIVE | ATTR_HIDDEN);
  EXPECT_EQ(fs_get_attr("Locked"), ATTR_ARCHIVE | ATTR_READ_ONLY);
  EXPECT_EQ(fs_get_attr("sub"), ATTR_DIRECTORY);
  EXPECT_EQ(fs_get_attr(".dots"), ATTR_DIRECTORY | ATTR_HIDDEN | ATTR_READ_ONLY);
  EXPECT_EQ(fs_get_attr("C:\\"), ATTR_DIRECTORY);
}

TEST_F(DosFilesTest, ReadOnlySetBackRestoresExactModeBits) {
  // Each row: the file's permission bits before the program touches them.
  for (mode_t before : {mode_t{0444}, mode_t{0400}, mode_t{0555}, mode_t{0470}, mode_t{01444}}) {
    write_file(dir.file("f"), "");
    ASSERT_EQ(chmod(dir.file("f").c_str(), before), 0);
    ASSERT_EQ(fs_set_attr("F", ATTR_ARCHIVE), 0);
    EXPECT_TRUE(mode_of("f") & S_IWUSR);
    uint16_t h = fs_open("f", 1);
    EXPECT_NE(h, FS_FAIL);
    fs_close(h);
    ASSERT_EQ(fs_set_attr("F", ATTR_ARCHIVE | ATTR_READ_ONLY), 0);
    EXPECT_EQ(mode_of("f"), before) << std::oct << before;
    ASSERT_EQ(unlink(dir.file("f").c_str()), 0);
  }
  // Making a writable file read-only takes every write bit away; clearing it
  // gives the owner's back.
  write_file(dir.file("g"), "");
  ASSERT_EQ(chmod(dir.file("g").c_str(), 0664), 0);
  ASSERT_EQ(fs_set_attr("g", ATTR_READ_ONLY), 0);
  EXPECT_EQ(mode_of("g"), 0444u);
  ASSERT_EQ(fs_set_attr("g", ATTR_ARCHIVE | ATTR_HIDDEN), 0);
  EXPECT_EQ(mode_of("g"), 0644u);
}

TEST_F(DosFilesTest, TimeSetBackExactly) {
  write_file(dir.file("t"), "x");
  uint16_t h = fs_open("t", 2);
  ASSERT_NE(h, FS_FAIL);
  // 2021-03-04 05:06:07 UTC and some nanoseconds.
  FileStamp wanted{0, 0, 1614834367, 123456789};
  ASSERT_EQ(fs_set_time(h, &wanted), 0);
  FileStamp got{};
  ASSERT_EQ(fs_get_time(h, &got), 0);
  EXPECT_EQ(got.seconds, wanted.seconds);
  EXPECT_EQ(got.nanoseconds, wanted.nanoseconds);
  EXPECT_EQ(got.date >> 9, 2021 - 1980);
  EXPECT_EQ((got.date >> 5) & 0x0F, 3);
  fs_close(h);
  struct stat st;
  ASSERT_EQ(stat(dir.file("t").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1614834367);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
  // A stamp with nanoseconds out of range is refused.
  h = fs_open("t", 1);
  FileStamp bad{0, 0, 1, 1000000000};
  EXPECT_EQ(fs_set_time(h, &bad), FS_FAIL);
  fs_close(h);
}

TEST_F(DosFilesTest, CreateNewNeverReplacesOrFollows) {
  write_file(dir.file("exists.txt"), "old");
  write_file(dir.file(".hidden"), "old");
  write_file(dir.file("memo.txt"), "old");
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink(dir.file("target").c_str(), dir.file("dangling").c_str()), 0);
  const char* names[] = {
      "exists.txt",  // a file
      ".hidden",     // a hidden file
      "sub",         // a directory
      "dangling",    // a link to nothing: never followed
      "MEMO.TXT",    // a file whose name differs by case alone
      "sub\\NUL",    // the NUL device
  };
  for (const char* name : names) {
    EXPECT_EQ(fs_create_new(name), FS_FAIL) << name;
    EXPECT_EQ(fs_create_private(name), FS_FAIL) << name;
  }
  EXPECT_EQ(read_file(dir.file("exists.txt")), "old");
  EXPECT_EQ(read_file(dir.file(".hidden")), "old");
  EXPECT_EQ(read_file(dir.file("memo.txt")), "old");
  EXPECT_FALSE(file_exists(dir.file("target")));
  EXPECT_FALSE(file_exists(dir.file("MEMO.TXT")));
}

TEST_F(DosFilesTest, CreateNewGivesUsualOrPrivatePermissions) {
  mode_t old_mask = umask(022);
  uint16_t h = fs_create_new("New.Txt");
  uint16_t p = fs_create_private(dos("A.AA").c_str());
  umask(old_mask);
  ASSERT_NE(h, FS_FAIL);
  ASSERT_NE(p, FS_FAIL);
  EXPECT_EQ(fs_write(h, "abc", 3), 3);
  fs_seek(h, 0, 0);
  EXPECT_EQ(read_all(h), "abc");
  fs_close(h);
  fs_close(p);
  // The name is kept as written.
  EXPECT_EQ(read_file(dir.file("New.Txt")), "abc");
  EXPECT_EQ(mode_of("New.Txt"), 0644u);
  EXPECT_EQ(mode_of("A.AA"), 0600u);
  // A created name is known at once, in any case.
  EXPECT_EQ(fs_get_attr("NEW.TXT"), ATTR_ARCHIVE);
  EXPECT_EQ(fs_create_new("new.txt"), FS_FAIL);
}

TEST_F(DosFilesTest, NamesCompareWithoutRegardToCase) {
  ASSERT_EQ(mkdir(dir.file("Sub").c_str(), 0755), 0);
  write_file(dir.file("Sub/Memo.txt"), "memo");
  uint16_t h = fs_open("SUB\\MEMO.TXT", 0);
  ASSERT_NE(h, FS_FAIL);
  EXPECT_EQ(read_all(h), "memo");
  fs_close(h);
  EXPECT_EQ(true_name("sub/memo.txt"), upper(dos("Sub\\Memo.txt")));
}

TEST_F(DosFilesTest, AmbiguousNameNamesNoFile) {
  write_file(dir.file("ab.txt"), "lower");
  write_file(dir.file("AB.TXT"), "upper");
  EXPECT_EQ(fs_open("Ab.Txt", 0), FS_FAIL);
  EXPECT_EQ(fs_get_attr("aB.txt"), FS_FAIL);
  fs_delete("Ab.TXT");
  EXPECT_TRUE(file_exists(dir.file("ab.txt")));
  EXPECT_TRUE(file_exists(dir.file("AB.TXT")));
  // An exact spelling names its own file.
  uint16_t h = fs_open("ab.txt", 0);
  ASSERT_NE(h, FS_FAIL);
  EXPECT_EQ(read_all(h), "lower");
  fs_close(h);
  h = fs_open(dos("AB.TXT").c_str(), 0);
  ASSERT_NE(h, FS_FAIL);
  EXPECT_EQ(read_all(h), "upper");
  fs_close(h);
  // Directories too.
  ASSERT_EQ(mkdir(dir.file("d").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("D").c_str(), 0755), 0);
  write_file(dir.file("d/x"), "");
  EXPECT_EQ(fs_get_attr("d\\x"), ATTR_ARCHIVE);
  write_file(dir.file("D/X"), "");
  EXPECT_EQ(fs_get_attr("d\\X"), ATTR_ARCHIVE);
}

// The program opens what a search finds by its name in capitals: a name
// whose capitals are another file's name is not handed out, and no search
// runs in a directory whose name in capitals is another directory.
TEST_F(DosFilesTest, SearchNeverHandsOutANameThatOpensAnotherFile) {
  write_file(dir.file("memo.txt"), "lower");
  write_file(dir.file("MEMO.TXT"), "upper");
  write_file(dir.file("Note.txt"), "note");
  write_file(dir.file("note.TXT"), "note 2");
  EXPECT_EQ(find_all("*.TXT"), (std::vector<std::string>{"MEMO.TXT", "Note.txt", "note.TXT"}));
  ASSERT_EQ(mkdir(dir.file("work").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("WORK").c_str(), 0755), 0);
  write_file(dir.file("work/x.txt"), "");
  write_file(dir.file("WORK/y.txt"), "");
  EXPECT_EQ(find_all("work\\*.*"), std::vector<std::string>{});
  EXPECT_EQ(find_all(dos("work\\*.*")), std::vector<std::string>{});
  EXPECT_EQ(find_all("WORK\\*.*"), std::vector<std::string>{"y.txt"});
  ASSERT_EQ(mkdir(dir.file("Only").c_str(), 0755), 0);
  write_file(dir.file("Only/z.txt"), "");
  EXPECT_EQ(find_all("only\\*.*"), std::vector<std::string>{"z.txt"});
}

TEST_F(DosFilesTest, JapaneseNameFoundOpenedAndCanonicalised) {
  std::string host = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE8\xA1\xA8.txt";  // 日本語表.txt
  std::string sjis = SJIS_NIHONGO + SJIS_HYOU + ".txt";
  write_file(dir.file(host), "nihongo");
  EXPECT_EQ(find_all("*.TXT"), std::vector<std::string>{sjis});
  uint16_t h = fs_open(sjis.c_str(), 0);
  ASSERT_NE(h, FS_FAIL);
  EXPECT_EQ(read_all(h), "nihongo");
  fs_close(h);
  // 表 ends in 0x5C: the canonical name keeps it whole and adds capitals only
  // outside double-byte characters.
  std::string canonical = true_name(sjis);
  EXPECT_EQ(canonical, upper(dos("")) + SJIS_NIHONGO + SJIS_HYOU + ".TXT");
  h = fs_open(canonical.c_str(), 0);
  ASSERT_NE(h, FS_FAIL);
  fs_close(h);
  // A directory named in Japanese.
  ASSERT_EQ(mkdir(dir.file("\xE8\xA1\xA8").c_str(), 0755), 0);
  write_file(dir.file("\xE8\xA1\xA8/in.txt"), "");
  EXPECT_EQ(find_all(SJIS_HYOU + "\\*.*"), std::vector<std::string>{"in.txt"});
  EXPECT_EQ(fs_get_attr((SJIS_HYOU + "\\IN.TXT").c_str()), ATTR_ARCHIVE);
  EXPECT_EQ(true_name(SJIS_HYOU + "\\in.txt"), upper(dos("")) + SJIS_HYOU + "\\IN.TXT");
  EXPECT_EQ(true_name(SJIS_HYOU + "\\"), upper(dos("")) + SJIS_HYOU + "\\");
}

TEST_F(DosFilesTest, NameThatIsNotCodePage932PassesAsItsBytes) {
  // Shift-JIS bytes on the host (from an old archive) and Latin-1 bytes.
  std::string raw = SJIS_NIHONGO + ".txt";
  write_file(dir.file(raw), "raw");
  write_file(dir.file("caf\xE9"), "latin");
  EXPECT_EQ(find_all("*.TXT"), std::vector<std::string>{raw});
  uint16_t h = fs_open((SJIS_NIHONGO + ".TXT").c_str(), 0);
  ASSERT_NE(h, FS_FAIL);
  EXPECT_EQ(read_all(h), "raw");
  fs_close(h);
  EXPECT_EQ(fs_get_attr("caf\xE9"), ATTR_ARCHIVE);
}

TEST_F(DosFilesTest, CanonicalNames) {
  ASSERT_EQ(mkdir(dir.file("real").c_str(), 0755), 0);
  write_file(dir.file("real/file.txt"), "");
  ASSERT_EQ(symlink("real", dir.file("link").c_str()), 0);
  ASSERT_EQ(symlink("real/file.txt", dir.file("flink").c_str()), 0);
  std::string canonical = upper(dos("real\\file.txt"));
  struct Case {
    std::string path;      // as the program writes it
    std::string expected;  // its canonical name
  } cases[] = {
      {"real\\file.txt", canonical},                      // relative
      {dos("real/file.txt"), canonical},                  // absolute, '/' separator
      {"c:" + dir.path + "/real/./file.txt", canonical},  // lower-case drive, "."
      {"real\\..\\real\\FILE.TXT", canonical},            // ".."
      {"link\\file.txt", canonical},                      // a linked directory
      {"flink", canonical},                               // a linked file
      {"real\\new.txt", upper(dos("real\\new.txt"))},     // a missing last part
      {"real\\*.txt", upper(dos("real\\*.txt"))},         // wild cards kept
      {"none\\x\\..\\y", upper(dos("none\\y"))},          // missing parts as written
      {"real\\", upper(dos("real\\"))},                   // a directory's inside
      {"C:\\", "C:\\"},                                   // the root
      {"C:\\..", "C:\\"},                                 // never above the root
  };
  for (const Case& c : cases) {
    EXPECT_EQ(true_name(c.path), c.expected) << c.path;
  }
  char buffer[128];
  std::string deep(120, 'D');
  EXPECT_EQ(fs_true_name(buffer, deep.c_str()), FS_FAIL) << "longer than 127 bytes";
}

TEST_F(DosFilesTest, CurrentDirectory) {
  char buffer[128];
  ASSERT_EQ(fs_current_dir(0, buffer), 0);
  std::string expected = dir.path.substr(1);
  for (char& c : expected) {
    if (c == '/') c = '\\';
  }
  EXPECT_EQ(std::string(buffer), expected);
  ASSERT_EQ(fs_current_dir(3, buffer), 0);
  EXPECT_EQ(std::string(buffer), expected);
  ASSERT_EQ(chdir("/"), 0);
  ASSERT_EQ(fs_current_dir(0, buffer), 0);
  EXPECT_EQ(std::string(buffer), "");
  EXPECT_EQ(fs_current_dir(1, buffer), FS_FAIL) << "A: is not mapped";
  EXPECT_EQ(fs_current_dir(27, buffer), FS_FAIL);
}

TEST_F(DosFilesTest, NulOfAnExistingDirectoryOpens) {
  ASSERT_EQ(mkdir(dir.file("work").c_str(), 0755), 0);
  write_file(dir.file("file"), "");
  for (const std::string& path :
       {std::string("work\\NUL"), dos("WORK\\nul"), std::string("NUL"), std::string("C:\\NUL")}) {
    uint16_t h = fs_open(path.c_str(), 0);
    EXPECT_NE(h, FS_FAIL) << path;
    char byte;
    EXPECT_EQ(fs_read(h, &byte, 1), 0);
    fs_close(h);
  }
  EXPECT_EQ(fs_open("missing\\NUL", 0), FS_FAIL);
  EXPECT_EQ(fs_open("file\\NUL", 0), FS_FAIL);
}

TEST_F(DosFilesTest, MappedDriveLetter) {
  ScratchDir other;
  write_file(other.file("x.txt"), "on a");
  machine_for_test().drive_dirs[0] = other.path;
  uint16_t h = fs_open("A:\\X.TXT", 0);
  ASSERT_NE(h, FS_FAIL);
  EXPECT_EQ(read_all(h), "on a");
  fs_close(h);
  h = fs_open("a:x.txt", 0);
  EXPECT_NE(h, FS_FAIL);
  fs_close(h);
  char buffer[128];
  ASSERT_EQ(fs_current_dir(1, buffer), 0);
  EXPECT_EQ(std::string(buffer), "");
  EXPECT_EQ(find_all("A:*.*"), std::vector<std::string>{"x.txt"});
  // The canonical name says where the file really lies.
  std::string real = upper("C:" + other.path + "\\X.TXT");
  for (char& c : real) {
    if (c == '/') c = '\\';
  }
  EXPECT_EQ(true_name("a:x.txt"), real);
  EXPECT_EQ(true_name("A:\\..\\X.TXT"), real) << "never above the drive's root";
  h = fs_open("A:\\NUL", 0);
  EXPECT_NE(h, FS_FAIL);
  fs_close(h);
  EXPECT_EQ(fs_open("B:\\X.TXT", 0), FS_FAIL);
}

TEST_F(DosFilesTest, SearchFindsRegularFilesOnly) {
  write_file(dir.file("b.txt"), "");
  write_file(dir.file("a.txt"), "12345");
  write_file(dir.file(".h.txt"), "");
  ASSERT_EQ(mkdir(dir.file("d.txt").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(dir.file("f.txt").c_str(), 0644), 0);
  ASSERT_EQ(symlink("a.txt", dir.file("l.txt").c_str()), 0);
  ASSERT_EQ(symlink("none", dir.file("n.txt").c_str()), 0);
  EXPECT_EQ(find_all("*.*"), (std::vector<std::string>{".h.txt", "a.txt", "b.txt", "l.txt"}));
  EXPECT_EQ(find_all("*.*", 0x37),
            (std::vector<std::string>{".h.txt", "a.txt", "b.txt", "d.txt", "l.txt"}));
  EXPECT_EQ(find_all("*.*", 0x21), (std::vector<std::string>{"a.txt", "b.txt", "l.txt"}));
  EXPECT_EQ(find_all("d.txt"), std::vector<std::string>{});
  FindRecord record;
  ASSERT_EQ(fs_find_first("A.TXT", &record, 0x27), 0);
  EXPECT_EQ(record.size, 5u);
  EXPECT_EQ(record.host_size, 5u);
  EXPECT_EQ(record.attribute, ATTR_ARCHIVE);
  EXPECT_EQ(fs_find_next(&record), FS_FAIL);
  EXPECT_EQ(fs_find_next(&record), FS_FAIL) << "a finished search stays finished";
  EXPECT_EQ(find_all("missing\\*.*"), std::vector<std::string>{});
  EXPECT_EQ(find_all("d.txt\\"), std::vector<std::string>{});
}

TEST_F(DosFilesTest, WildCards) {
  const char* names[] = {"a.txt",   "AB.TXT", "abc.txt",  "readme", "long file name.txt",
                         "a.b.txt", "x.text", "notes.tx", "zz.t"};
  for (const char* name : names) write_file(dir.file(name), "");
  using Names = std::vector<std::string>;
  struct Case {
    const char* pattern;
    Names expected;
  } cases[] = {
      // '*' takes the rest of the name part, whatever its length.
      {"*.TXT", {"AB.TXT", "a.b.txt", "a.txt", "abc.txt", "long file name.txt"}},
      // Every file, long names and names without extension too.
      {"*.*",
       {"AB.TXT", "a.b.txt", "a.txt", "abc.txt", "long file name.txt", "notes.tx", "readme",
        "x.text", "zz.t"}},
      {"????????.???",
       {"AB.TXT", "a.b.txt", "a.txt", "abc.txt", "long file name.txt", "notes.tx", "readme",
        "x.text", "zz.t"}},
      // '?' takes one character, or nothing at the end of the part.
      {"A?.TXT", {"AB.TXT", "a.txt"}},
      {"*.TX?", {"AB.TXT", "a.b.txt", "a.txt", "abc.txt", "long file name.txt", "notes.tx"}},
      {"??.T", {"zz.t"}},
      // No dot: names without an extension.
      {"*", {"readme"}},
      {"READ*.", {"readme"}},
      {"x.*", {"x.text"}},
      {"q*.*", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_all(c.pattern), c.expected) << c.pattern;
  }
}

TEST_F(DosFilesTest, WildCardsOverJapaneseNames) {
  write_file(dir.file("\xE6\x97\xA5\xE6\x9C\xAC.txt"), "");  // 日本.txt
  write_file(dir.file("\xE8\xA1\xA8.doc"), "");              // 表.doc
  std::string nihon = "\x93\xFA\x96\x7B.txt";
  std::string hyou = SJIS_HYOU + ".doc";
  EXPECT_EQ(find_all("??.TXT"), std::vector<std::string>{nihon}) << "'?' takes a whole character";
  EXPECT_EQ(find_all("\x93\xFA*.*"), std::vector<std::string>{nihon});
  EXPECT_EQ(find_all(SJIS_HYOU + ".*"), std::vector<std::string>{hyou});
}

TEST_F(DosFilesTest, HugeFileSizes) {
  int fd = open(dir.file("huge").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  int64_t size = (int64_t{1} << 32) + 1;
  if (ftruncate(fd, size) != 0) {
    close(fd);
    GTEST_SKIP() << "the file system holds no sparse file of 4 GiB";
  }
  close(fd);
  FindRecord record;
  ASSERT_EQ(fs_find_first("huge", &record, 0x27), 0);
  EXPECT_EQ(record.size, 0xFFFFFFFFu);
  EXPECT_EQ(record.host_size, static_cast<uint64_t>(size));
  uint16_t h = fs_open("huge", 0);
  ASSERT_NE(h, FS_FAIL);
  EXPECT_EQ(fs_size(h), FS_FAIL32);
  fs_close(h);
}

TEST_F(DosFilesTest, AbandonedSearchesAreReused) {
  write_file(dir.file("a"), "");
  write_file(dir.file("b"), "");
  FindRecord first;
  ASSERT_EQ(fs_find_first("*", &first, 0x27), 0);
  // Many searches left after their first name: the old one is given up, not
  // continued with someone else's names.
  for (int i = 0; i < 100; i++) {
    FindRecord record;
    ASSERT_EQ(fs_find_first("*", &record, 0x27), 0);
    EXPECT_STREQ(record.name, "a");
  }
  EXPECT_EQ(fs_find_next(&first), FS_FAIL);
  // Two searches side by side keep their own places.
  FindRecord one;
  FindRecord two;
  ASSERT_EQ(fs_find_first("*", &one, 0x27), 0);
  ASSERT_EQ(fs_find_first("*", &two, 0x27), 0);
  ASSERT_EQ(fs_find_next(&one), 0);
  EXPECT_STREQ(one.name, "b");
  ASSERT_EQ(fs_find_next(&two), 0);
  EXPECT_STREQ(two.name, "b");
}

bool later(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

// Waits until the host's clock for file times has moved past the times of
// directory path, so that a change made there now moves them (a change within
// the same tick of that clock would leave them as they are). It touches a file
// of another directory until its time is later: at most one tick.
void wait_until_file_times_move(const std::string& path) {
  struct stat dir_st {};
  ASSERT_EQ(stat(path.c_str(), &dir_st), 0);
  ScratchDir elsewhere;
  const std::string probe = elsewhere.file("probe");
  write_file(probe, "");
  for (;;) {
    struct stat st {};
    ASSERT_EQ(utimensat(AT_FDCWD, probe.c_str(), nullptr, 0), 0);
    ASSERT_EQ(stat(probe.c_str(), &st), 0);
    if (later(st.st_mtim, dir_st.st_mtim) && later(st.st_mtim, dir_st.st_ctim)) return;
  }
}

// The directories rest: from now on the service's clock stands an hour
// ahead, so that every directory counts as unchanged for long enough that its
// listing is kept.
void let_directories_rest() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  files_clock_for_test((static_cast<int64_t>(now.tv_sec) + 3600) * 1000000000 + now.tv_nsec);
}

TEST_F(DosFilesTest, SearchSeesChangesOfTheDirectory) {
  write_file(dir.file("one.txt"), "");
  EXPECT_EQ(find_all("*.TXT"), std::vector<std::string>{"one.txt"});
  write_file(dir.file("two.txt"), "");
  EXPECT_EQ(find_all("*.TXT"), (std::vector<std::string>{"one.txt", "two.txt"}));
  ASSERT_EQ(unlink(dir.file("one.txt").c_str()), 0);
  EXPECT_EQ(find_all("*.TXT"), std::vector<std::string>{"two.txt"});
  EXPECT_EQ(fs_get_attr("ONE.TXT"), FS_FAIL);
  // Once the directory has rested, its listing is kept: a name by case alone
  // reads the directory once, and is then answered from the listing.
  let_directories_rest();
  uint64_t reads = files_directory_reads_for_test();
  EXPECT_EQ(fs_get_attr("TWO.TXT"), ATTR_ARCHIVE);
  EXPECT_EQ(files_directory_reads_for_test(), reads + 1);
  EXPECT_EQ(fs_get_attr("TWO.TXT"), ATTR_ARCHIVE);
  EXPECT_EQ(files_directory_reads_for_test(), reads + 1) << "the kept listing answers";
  // Changes made beside the program still show at once.
  wait_until_file_times_move(dir.path);
  write_file(dir.file("TWO.txt"), "");
  EXPECT_EQ(fs_get_attr("Two.Txt"), FS_FAIL) << "now ambiguous";
  EXPECT_EQ(files_directory_reads_for_test(), reads + 2) << "read again after the change";
  EXPECT_EQ(find_all("*.TXT"), (std::vector<std::string>{"TWO.txt", "two.txt"}));
  wait_until_file_times_move(dir.path);
  ASSERT_EQ(rename(dir.file("two.txt").c_str(), dir.file("three.txt").c_str()), 0);
  EXPECT_EQ(fs_get_attr("TWO.TXT"), ATTR_ARCHIVE);
  EXPECT_EQ(fs_get_attr("THREE.TXT"), ATTR_ARCHIVE);
  // The program's own creates and deletes keep the listing true, without
  // reading the directory again.
  let_directories_rest();
  EXPECT_EQ(fs_get_attr("THREE.TXT"), ATTR_ARCHIVE);
  reads = files_directory_reads_for_test();
  uint16_t h = fs_create_new("four.txt");
  ASSERT_NE(h, FS_FAIL);
  fs_close(h);
  EXPECT_EQ(fs_get_attr("FOUR.TXT"), ATTR_ARCHIVE);
  fs_delete("Three.txt");
  EXPECT_EQ(fs_get_attr("THREE.TXT"), FS_FAIL);
  EXPECT_EQ(files_directory_reads_for_test(), reads) << "the listing was kept true";
  EXPECT_EQ(find_all("*.TXT"), (std::vector<std::string>{"TWO.txt", "four.txt"}));
}

// While a search is in hand, the files it found are opened by the canonical
// name of its directory and their names in capitals, which that search
// resolved once; what a lookup by name would refuse stays refused: a name
// that case-only twins share names no file, and a file replaced, removed or
// moved away since it was found is taken by its name as ever, never the old
// one through a kept path.
TEST_F(DosFilesTest, FilesOfTheSearchInHand) {
  ASSERT_EQ(mkdir(dir.file("work").c_str(), 0755), 0);
  write_file(dir.file("work/memo.txt"), "memo");
  write_file(dir.file("work/Note.txt"), "note 1");
  write_file(dir.file("work/note.TXT"), "note 2");
  write_file(dir.file("work/zeta.txt"), "zeta");
  write_file(dir.file("other"), "other");
  const std::string canonical = upper(dos("work\\"));
  auto open_text = [](const std::string& path) {
    uint16_t h = fs_open(path.c_str(), 0);
    if (h == FS_FAIL) return std::string("(no file)");
    std::string text = read_all(h);
    fs_close(h);
    return text;
  };
  FindRecord record;
  // In byte order: Note.txt, memo.txt, note.TXT, zeta.txt. Twins by case:
  // neither opens by the capitals they share.
  ASSERT_EQ(fs_find_first("work\\*.TXT", &record, 0x27), 0);
  ASSERT_STREQ(record.name, "Note.txt");
  EXPECT_EQ(open_text(canonical + "NOTE.TXT"), "(no file)");
  EXPECT_EQ(fs_get_attr((canonical + "NOTE.TXT").c_str()), FS_FAIL);
  ASSERT_EQ(fs_find_next(&record), 0);
  ASSERT_STREQ(record.name, "memo.txt");
  EXPECT_EQ(open_text(canonical + "MEMO.TXT"), "memo");
  EXPECT_EQ(fs_get_attr((canonical + "MEMO.TXT").c_str()), ATTR_ARCHIVE);
  // Replaced since it was found: the file that now has the name.
  ASSERT_EQ(rename(dir.file("other").c_str(), dir.file("work/memo.txt").c_str()), 0);
  EXPECT_EQ(open_text(canonical + "MEMO.TXT"), "other");
  ASSERT_EQ(fs_find_next(&record), 0);
  ASSERT_STREQ(record.name, "note.TXT");
  EXPECT_EQ(open_text(canonical + "NOTE.TXT"), "(no file)");
  // Removed since it was found, and then the directory moved away.
  ASSERT_EQ(fs_find_next(&record), 0);
  ASSERT_STREQ(record.name, "zeta.txt");
  ASSERT_EQ(unlink(dir.file("work/zeta.txt").c_str()), 0);
  EXPECT_EQ(open_text(canonical + "ZETA.TXT"), "(no file)");
  write_file(dir.file("work/zeta.txt"), "zeta 2");
  ASSERT_EQ(rename(dir.file("work").c_str(), dir.file("moved").c_str()), 0);
  EXPECT_EQ(open_text(canonical + "ZETA.TXT"), "(no file)");
  EXPECT_EQ(fs_get_attr((canonical + "ZETA.TXT").c_str()), FS_FAIL);
  uint16_t h = fs_create_new((canonical + "NEW.TXT").c_str());
  EXPECT_EQ(h, FS_FAIL) << "created in a directory that moved away";
  if (h != FS_FAIL) fs_close(h);
  EXPECT_EQ(fs_find_next(&record), FS_FAIL);
}

TEST_F(DosFilesTest, DiskFreeOfSmallTmpfs) {
  SmallDisk disk(dir.file("mnt"), "1m");
  if (!disk.mounted) GTEST_SKIP() << disk.reason;
  DiskFree small{};
  DiskFree outer{};
  uint16_t r_small = fs_disk_free(dos("mnt\\new.txt").c_str(), &small);
  uint16_t r_deep = fs_disk_free("mnt\\missing\\deeper\\x", &outer);
  DiskFree deep = outer;
  uint16_t r_outer = fs_disk_free(dos("x").c_str(), &outer);
  ASSERT_EQ(r_small, 0);
  ASSERT_EQ(r_deep, 0);
  ASSERT_EQ(r_outer, 0);
  uint64_t block = uint64_t{small.sectors_per_cluster} * small.bytes_per_sector;
  EXPECT_EQ(block, static_cast<uint64_t>(sysconf(_SC_PAGESIZE)));
  EXPECT_EQ(small.free_clusters * block, uint64_t{1} << 20);
  EXPECT_EQ(deep.free_clusters, small.free_clusters) << "nearest existing directory";
  EXPECT_NE(outer.free_clusters * outer.sectors_per_cluster * outer.bytes_per_sector,
            uint64_t{1} << 20);
  DiskFree invalid{};
  EXPECT_EQ(fs_disk_free("B:\\X", &invalid), FS_FAIL);
  EXPECT_EQ(invalid.sectors_per_cluster, 0xFFFF);
}

TEST_F(DosFilesTest, WriteToFullDiskGivesFewerBytes) {
  SmallDisk disk(dir.file("mnt"), "1m");
  if (!disk.mounted) GTEST_SKIP() << disk.reason;
  uint16_t h = fs_create_new("mnt\\FULL");
  std::vector<char> block(60000, 'x');
  uint64_t total = 0;
  uint16_t last = 0;
  for (int i = 0; i < 40 && h != FS_FAIL; i++) {
    last = fs_write(h, block.data(), static_cast<uint16_t>(block.size()));
    if (last == FS_FAIL || last < block.size()) break;
    total += last;
  }
  uint16_t after = fs_write(h, block.data(), 10);
  fs_close(h);
  ASSERT_NE(h, FS_FAIL);
  EXPECT_NE(last, FS_FAIL) << "a full disk is told by the count, not as a failure";
  EXPECT_LT(last, block.size());
  EXPECT_LE(total + last, uint64_t{1} << 20);
  EXPECT_EQ(after, 0);
}

}  // namespace
