// Tests of the host file service's own rules: the DOS view of host names,
// the wild-card rules, the host error kept after a failure, the flushes,
// the test seam that makes a call fail and the recording of changes.
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/files_test_helper.h"
#include "tests/test_support.h"

namespace {

TEST(Files, DosViewOfHostNames) {
  struct Case {
    std::string host;  // name on the host
    std::string dos;   // the same name as the program sees it
  } cases[] = {
      {"memo.txt", "memo.txt"},                                  // ASCII as it is
      {"\xE6\x97\xA5\xE6\x9C\xAC.txt", "\x93\xFA\x96\x7B.txt"},  // UTF-8 Japanese: code page 932
      {"\xE8\xA1\xA8", "\x95\x5C"},                              // 表: second byte 0x5C
      {"\xEF\xBD\xB1", "\xB1"},                                  // half-width katakana: one byte
      {"caf\xC3\xA9", "caf\xC3\xA9"},                            // é: not in code page 932
      {"\x93\xFA\x96\x7B", "\x93\xFA\x96\x7B"},                  // Shift-JIS already
      {"bad\xFF", "bad\xFF"},                                    // neither
  };
  for (const Case& c : cases) {
    EXPECT_EQ(files_dos_name(c.host), c.dos) << c.host;
  }
  // Back to the host: UTF-8 where the code page 932 name converts both ways.
  EXPECT_EQ(files_host_name("\x93\xFA\x96\x7B.txt"), "\xE6\x97\xA5\xE6\x9C\xAC.txt");
  EXPECT_EQ(files_host_name("\x95\x5C"), "\xE8\xA1\xA8");
  EXPECT_EQ(files_host_name("memo.txt"), "memo.txt");
  EXPECT_EQ(files_host_name("\x81"), "\x81") << "half a character passes as its byte";
}

TEST(Files, WildCardRules) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"*.TXT", "memo.txt", true},       // '*' and case
      {"*.TXT", "memo.txt.bak", false},  // the extension is after the last dot
      {"*.BAK", "memo.txt.bak", true},
      {"*.*", "readme", true},    // no extension
      {"*.*", ".profile", true},  // empty name part
      {"*", "readme", true},
      {"*", "memo.txt", false},                         // no dot: no extension
      {"????????.???", "a very long name.text", true},  // full-width '?' parts take any name
      {"???????.???", "eightchr.txt", false},           // seven '?' are no full field
      {"????????.??", "memo.txt", false},               // two '?' take at most two
      {"A?.TXT", "A.TXT", true},                        // '?' takes nothing at the end
      {"A?.TXT", "AB.TXT", true},
      {"A?.TXT", "ABC.TXT", false},
      {"A*Z.TXT", "ABC.TXT", true},  // nothing after '*' counts
      {"MEMO.TXT", "Memo.Txt", true},
      {"MEMO", "memo.", true},  // a final dot: empty extension
      {"", "memo", false},
      {"??.*", "\x93\xFA\x96\x7B.txt", true},  // '?' takes a whole double-byte character
      {"?.*", "\x93\xFA\x96\x7B.txt", false},
      {"\x83\x41.*", "\x83\x61.txt", false},  // no case in a second byte
      {"\x83\x61.*", "\x83\x61.txt", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(files_name_matches(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
  }
}

TEST(Files, HostErrorIsKept) {
  ScratchDir dir;
  write_file(dir.file("ro"), "");
  ASSERT_EQ(chmod(dir.file("ro").c_str(), 0444), 0);
  EXPECT_EQ(files_open((dir.path + "/missing").c_str(), 0), -DOS_FILE_NOT_FOUND);
  EXPECT_EQ(files_last_errno(), ENOENT);
  EXPECT_EQ(files_open((dir.path + "/ro").c_str(), 1), -DOS_ACCESS_DENIED);
  EXPECT_EQ(files_last_errno(), EACCES);
  EXPECT_EQ(files_open((dir.path + "/ro/x").c_str(), 0), -DOS_PATH_NOT_FOUND);
  EXPECT_EQ(files_last_errno(), ENOTDIR);
  EXPECT_EQ(files_create((dir.path + "/ro").c_str(), false), -DOS_FILE_EXISTS);
  EXPECT_EQ(files_read(999, nullptr, 0), -DOS_INVALID_HANDLE);
  int32_t handle = files_open((dir.path + "/ro").c_str(), 0);
  ASSERT_GE(handle, 5);
  EXPECT_EQ(files_handle_errno(static_cast<uint16_t>(handle)), 0);
  EXPECT_EQ(files_write(static_cast<uint16_t>(handle), "x", 1), -DOS_ACCESS_DENIED);
  EXPECT_EQ(files_handle_errno(static_cast<uint16_t>(handle)), EBADF);
  EXPECT_EQ(files_seek(static_cast<uint16_t>(handle), -1, 0), -DOS_INVALID_ACCESS);
  EXPECT_EQ(files_handle_errno(static_cast<uint16_t>(handle)), EINVAL);
  EXPECT_EQ(files_close(static_cast<uint16_t>(handle)), 0);
  EXPECT_EQ(files_close(static_cast<uint16_t>(handle)), -DOS_INVALID_HANDLE);
}

// A fault set by a test fails the chosen operation from its Nth call on, with
// the result the service gives for the chosen errno; other operations and,
// with an inode, other files go on as before; the calls are counted.
TEST(Files, FaultOfATest) {
  ScratchDir dir;
  write_file(dir.file("a"), "abcdef");
  write_file(dir.file("b"), "");
  struct stat st {};
  ASSERT_EQ(stat(dir.file("a").c_str(), &st), 0);
  const std::string a = dir.file("a");
  const std::string b = dir.file("b");
  files_reset_for_test();
  // The second read of a file fails as a host read failing with EIO.
  files_fault_for_test() = FilesFault{FILES_READ, 1, EIO, st.st_ino};
  uint16_t ha = static_cast<uint16_t>(files_open(a.c_str(), 2));
  uint16_t hb = static_cast<uint16_t>(files_open(b.c_str(), 2));
  char buffer[8];
  EXPECT_EQ(files_read(ha, buffer, 2), 2);
  EXPECT_EQ(files_read(hb, buffer, 2), 0) << "another file is not counted";
  EXPECT_EQ(files_read(ha, buffer, 2), -DOS_WRITE_FAULT);
  EXPECT_EQ(files_handle_errno(ha), EIO);
  EXPECT_EQ(files_read(ha, buffer, 2), -DOS_WRITE_FAULT) << "and every later call";
  EXPECT_EQ(files_calls_for_test(FILES_READ), 4u);
  EXPECT_EQ(files_calls_for_test(FILES_OPEN), 2u);
  // A write that meets a full disk tells it by the count, as a real one does.
  files_fault_for_test() = FilesFault{FILES_WRITE, 0, ENOSPC, 0};
  EXPECT_EQ(files_write(hb, "xy", 2), 0);
  EXPECT_EQ(files_last_errno(), ENOSPC);
  // A path operation fails at once with its DOS error; the file is untouched.
  files_fault_for_test() = FilesFault{FILES_DELETE, 0, EACCES, 0};
  EXPECT_EQ(files_delete(a.c_str()), -DOS_ACCESS_DENIED);
  EXPECT_TRUE(file_exists(a));
  // A watch sees every call with its count.
  files_reset_for_test();
  std::string seen;
  files_watch_for_test(
      [](FilesOperation operation, uint32_t call, void* context) {
        *static_cast<std::string*>(context) +=
            std::to_string(operation) + ":" + std::to_string(call) + " ";
      },
      &seen);
  EXPECT_EQ(files_seek(ha, 0, 0), 0);
  EXPECT_EQ(files_read(ha, buffer, 6), 6);
  EXPECT_EQ(std::string(buffer, 6), "abcdef");
  EXPECT_EQ(seen, std::to_string(FILES_SEEK) + ":1 " + std::to_string(FILES_READ) + ":1 ");
  files_reset_for_test();
  EXPECT_EQ(files_close(ha), 0);
  EXPECT_EQ(files_close(hb), 0);
  EXPECT_EQ(files_calls_for_test(FILES_CLOSE), 2u);
}

// The flushes of a file (its data, or all of it) and of a directory: a
// directory by its path, with a separator at its end, or "" for the current
// one; a file or nothing there is no directory to flush. A fault of the seam
// fails a directory's flush too.
TEST(Files, FlushesOfFilesAndDirectories) {
  ScratchDir dir;
  write_file(dir.file("a"), "abc");
  int32_t handle = files_open(dir.file("a").c_str(), 2);
  ASSERT_GE(handle, 5);
  EXPECT_EQ(files_flush(static_cast<uint16_t>(handle)), 0);
  EXPECT_EQ(files_flush_all(static_cast<uint16_t>(handle)), 0);
  EXPECT_EQ(files_close(static_cast<uint16_t>(handle)), 0);
  EXPECT_EQ(files_flush(static_cast<uint16_t>(handle)), -DOS_INVALID_HANDLE);
  EXPECT_EQ(files_flush_directory(dir.path.c_str()), 0);
  EXPECT_EQ(files_flush_directory((dir.path + "/").c_str()), 0);
  EXPECT_EQ(files_flush_directory(""), 0);
  EXPECT_EQ(files_flush_directory(dir.file("a").c_str()), -DOS_PATH_NOT_FOUND);
  EXPECT_EQ(files_flush_directory(dir.file("missing").c_str()), -DOS_FILE_NOT_FOUND);
  files_fault_for_test() = FilesFault{FILES_FLUSH_DIRECTORY, 0, EIO, 0};
  EXPECT_EQ(files_flush_directory(dir.path.c_str()), -DOS_WRITE_FAULT);
  EXPECT_EQ(files_calls_for_test(FILES_FLUSH_DIRECTORY), 6u);
  files_reset_for_test();
}

// A recording keeps every change of the disk in the order made, with the
// file's inode (the directory's for a name), where a write went and its
// bytes; a read or a seek is no change, and nothing is kept once it stops.
TEST(Files, RecordingKeepsEveryChange) {
  ScratchDir dir;
  const std::string name = dir.file("n");
  files_reset_for_test();
  files_record_for_test(true);
  int32_t opened = files_create(name.c_str(), false);
  ASSERT_GE(opened, 5);
  const uint16_t handle = static_cast<uint16_t>(opened);
  EXPECT_EQ(files_write(handle, "hello", 5), 5);
  EXPECT_EQ(files_seek(handle, 1, 0), 1);
  EXPECT_EQ(files_write(handle, "XY", 2), 2);
  char buffer[8];
  EXPECT_EQ(files_read_at(handle, buffer, 5, 0), 5);
  EXPECT_EQ(files_truncate(handle), 0);
  EXPECT_EQ(files_set_handle_attr(handle, 0x01), 0);
  EXPECT_EQ(files_set_time(handle, 1000000000, 5), 0);
  EXPECT_EQ(files_flush(handle), 0);
  EXPECT_EQ(files_flush_all(handle), 0);
  EXPECT_EQ(files_flush_directory(dir.path.c_str()), 0);
  EXPECT_EQ(files_close(handle), 0);
  EXPECT_EQ(files_set_attr(name.c_str(), 0x20), 0);
  EXPECT_EQ(files_delete(name.c_str()), 0);
  files_record_for_test(false);
  write_file(name, "not recorded");
  EXPECT_EQ(files_delete(name.c_str()), 0);
  struct stat dir_stat {};
  ASSERT_EQ(stat(dir.path.c_str(), &dir_stat), 0);

  const std::vector<FilesMutation>& changes = files_recorded_for_test();
  const FilesMutationKind kinds[] = {
      FILES_CHANGE_CREATE,     FILES_CHANGE_WRITE,     FILES_CHANGE_WRITE,
      FILES_CHANGE_TRUNCATE,   FILES_CHANGE_MODE,      FILES_CHANGE_TIME,
      FILES_CHANGE_FLUSH_DATA, FILES_CHANGE_FLUSH_ALL, FILES_CHANGE_FLUSH_DIRECTORY,
      FILES_CHANGE_MODE,       FILES_CHANGE_DELETE};
  ASSERT_EQ(changes.size(), std::size(kinds));
  for (size_t i = 0; i < changes.size(); ++i) EXPECT_EQ(changes[i].kind, kinds[i]) << i;
  const uint64_t inode = changes[0].inode;
  for (size_t i = 0; i < changes.size(); ++i) {
    if (changes[i].kind == FILES_CHANGE_FLUSH_DIRECTORY) {
      EXPECT_EQ(changes[i].inode, dir_stat.st_ino);
    } else {
      EXPECT_EQ(changes[i].inode, inode) << i;
    }
  }
  EXPECT_EQ(changes[0].name, "n");
  EXPECT_EQ(changes[0].directory, dir_stat.st_ino);
  EXPECT_EQ(changes[1].value, 0u);
  EXPECT_EQ(changes[1].bytes, "hello");
  EXPECT_EQ(changes[2].value, 1u);
  EXPECT_EQ(changes[2].bytes, "XY");
  EXPECT_EQ(changes[3].value, 3u) << "cut at the position after the second write";
  EXPECT_EQ(changes[4].value & 0222, 0u) << "read-only";
  EXPECT_EQ(changes[5].value, 1000000000u);
  EXPECT_EQ(changes[5].nanos, 5u);
  EXPECT_NE(changes[9].value & 0200, 0u) << "writable again";
  EXPECT_EQ(changes[10].name, "n");
  EXPECT_EQ(changes[10].directory, dir_stat.st_ino);
  files_reset_for_test();
  EXPECT_TRUE(files_recorded_for_test().empty());
}

}  // namespace
