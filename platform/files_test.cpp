// Tests of the host file service's own rules: the DOS view of host names,
// the wild-card rules, and the host error kept after a failure.
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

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

}  // namespace
