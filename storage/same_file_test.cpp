// Tests of the same-file test on real names: relative and absolute, through
// a directory and back, two files, and names without a canonical name.
#include "storage/same_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/machine_test_helper.h"
#include "tests/test_support.h"

// The fixture puts back what a test changes in this process.
class SameFile : public RestoresProcessState {};

namespace {

// The DOS form of a host path: "C:" and backslashes, letters in capitals.
std::string dos_upper(const std::string& host) {
  std::string dos = "C:" + host;
  for (char& c : dos) {
    if (c == '/') c = '\\';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
  }
  return dos;
}

// Runs in dir while it lives, then goes back.
struct InDirectory {
  explicit InDirectory(const std::string& dir) : previous(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~InDirectory() { std::filesystem::current_path(previous); }
  std::filesystem::path previous;  // the working directory before
};

TEST_F(SameFile, RelativeAbsoluteAndMissingNames) {
  ScratchDir dir;
  write_file(dir.file("memo.txt"), "a");
  write_file(dir.file("other.txt"), "b");
  std::filesystem::create_directory(dir.file("sub"));
  machine_reset_for_test();  // Q: is a drive DOS does not know
  InDirectory here(dir.path);
  const std::string absolute = dos_upper(dir.file("memo.txt"));
  struct Case {
    std::string first;
    std::string second;
    bool same;
  };
  const Case cases[] = {
      {"memo.txt", absolute, true},                // relative and absolute, other case
      {"sub\\..\\MEMO.TXT", "memo.txt", true},     // through a directory and back
      {"./memo.txt", dir.file("memo.txt"), true},  // '/' separators
      {"memo.txt", "other.txt", false},            // two files
      {"Q:\\X.TXT", "memo.txt", true},             // no canonical name for the first
      {"memo.txt", "Q:\\X.TXT", false},            // no canonical name for the second
      {"NEW.TXT", absolute.substr(0, absolute.size() - 8) + "new.txt", true},  // not yet there
  };
  for (const Case& c : cases) {
    EXPECT_EQ(same_file(c.first.c_str(), c.second.c_str()), c.same) << c.first << " / " << c.second;
  }
}

}  // namespace
