// End-to-end tests of the exit codes of a check run: 1 for a no to question
// 0 or 1 and a fatal end; otherwise 3 when a file would change or a left
// journal waits; otherwise 4 when a target matched nothing or a file could
// not be checked (an open or read error, a name too long, a line too long,
// a journal that does not match, a busy file); otherwise 0, a binary file
// and UTF-8 text being skipped. Each way to not check a file is met next to
// a clean file that is still checked.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/journal_test_helper.h"

namespace {

using namespace journal_fixtures;

uint64_t inode_of(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
}

// A run with a fault of the file service (FILES_NONE: none): its exit code
// and console.
RunResult check_with_fault(const std::string& dir, const std::vector<std::string>& args,
                           FilesFault fault) {
  FaultRun run{dir, args, {}, fault};
  return run_in_child(run_with_fault, &run);
}

TEST(CheckExitCodes, EveryWayAFileGoesUnchecked) {
  const std::string long_name(130, 'n');
  struct Case {
    const char* what;
    std::vector<std::string> args;  // CLEAN.TXT is checked after them
    FilesFault fault;
    int exit_code;
    const char* shown;          // in the console
    bool clean_checked = true;  // CLEAN.TXT checked after them
  } cases[] = {
      {"clean", {"-k1"}, {}, 0, "CLEAN   .TXT"},
      {"dirty", {"-k1", "DIRTY.TXT"}, {}, 3, "would change."},
      {"a binary file is skipped", {"-k1", "BINARY.TXT"}, {}, 0, "binary file."},
      {"UTF-8 text is skipped", {"-k1", "UTF8.TXT"}, {}, 0, "UTF-8 text."},
      {"no match", {"-k1", "NONE.TXT"}, {}, 4, "NONE.TXT"},
      {"no match, and a dirty file", {"-k1", "NONE.TXT", "DIRTY.TXT"}, {}, 3, "would change."},
      // Every open from the first fails, also CLEAN.TXT's.
      {"open error", {"-k1", "DIRTY.TXT"}, {FILES_OPEN, 0, EACCES, 0}, 4, "open error.", false},
      // The reads of DIRTY.TXT fail (the fault's inode is set below).
      {"read error", {"-k1", "DIRTY.TXT"}, {FILES_READ_AT, 0, EIO, 1}, 4, "read error."},
      {"a name too long for a DOS path", {"-k1", "LONG/*.TXT"}, {}, 4, "open error."},
      {"line exceeded", {"-k1", "WIDE.TXT"}, {}, 4, "line exceeded."},
      {"k2 and k3 as k1", {"-k3", "NONE.TXT"}, {}, 4, "NONE.TXT"},
      {"a no to question 1 goes first",
       {"-m2", "-k1", "DIRTY.TXT", "-b"},
       {},
       1,
       "would change.",
       false},
      {"outside a check run", {"NONE.TXT", "WIDE.TXT"}, {}, 0, "line exceeded."},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    write_file(dir.file("CLEAN.TXT"), "clean\r\n");
    write_file(dir.file("DIRTY.TXT"), "dirty \r\n");
    write_file(dir.file("BINARY.TXT"), std::string("a\0b\n", 4));
    write_file(dir.file("UTF8.TXT"), "caf\xc3\xa9\n");
    write_file(dir.file("WIDE.TXT"), std::string(70000, 'x') + "\n");
    std::filesystem::create_directory(dir.file("LONG"));
    write_file(dir.file("LONG/" + long_name + ".TXT"), "x\n");
    std::vector<std::string> args = c.args;
    args.push_back("CLEAN.TXT");
    FilesFault fault = c.fault;
    if (fault.inode != 0) fault.inode = inode_of(dir.file("DIRTY.TXT"));
    const RunResult run = check_with_fault(dir.path, args, fault);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.what << "\n" << run.stderr_bytes;
    EXPECT_TRUE(contains(run.stderr_bytes, c.shown)) << c.what << "\n" << run.stderr_bytes;
    // The clean file after it is checked all the same.
    EXPECT_EQ(contains(run.stderr_bytes, "CLEAN   .TXT       2"), c.clean_checked) << c.what;
    EXPECT_EQ(read_file(dir.file("DIRTY.TXT")), "dirty \r\n") << c.what;
  }
}

// A journal that a failed rewrite left: a check run says it waits (3) while
// it matches the file; once the file is edited it does not match, and while
// another run holds it the file is busy: neither is checked (4). Nothing is
// written or deleted.
TEST(CheckExitCodes, LeftJournalWaitsDoesNotMatchOrIsBusy) {
  const Text text = dirty_text(150000);
  const std::vector<std::string> args = {"-wwork", "BIG.TXT"};
  for (uint32_t index = 0; index < 64; ++index) {
    ScratchDir dir;
    std::filesystem::create_directory(dir.file("work"));
    write_file(dir.file("BIG.TXT"), text.raw);
    write_file(dir.file("CLEAN.TXT"), "clean\r\n");
    check_with_fault(dir.path, args, FilesFault{FILES_WRITE, index, EIO, 0});
    const std::string touched = read_file(dir.file("BIG.TXT"));
    const std::vector<std::string> left = journals_in(dir.path);
    if (touched == text.raw || touched == text.clean || left.size() != 1) continue;
    const std::vector<std::string> check = {"-k1", "-wwork", "BIG.TXT", "CLEAN.TXT"};

    const RunResult waits = zivra(dir.path, check);
    EXPECT_EQ(waits.exit_code, 3) << waits.stderr_bytes;
    EXPECT_TRUE(contains(waits.stderr_bytes, "its journal waits")) << waits.stderr_bytes;

    const int held = open(dir.file(left[0]).c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const RunResult busy = zivra(dir.path, check);
    close(held);
    EXPECT_EQ(busy.exit_code, 4) << busy.stderr_bytes;
    EXPECT_TRUE(contains(busy.stderr_bytes, "busy in another run.")) << busy.stderr_bytes;

    const std::string edited = touched + "edited\r\n";
    write_file(dir.file("BIG.TXT"), edited);
    const RunResult mismatch = zivra(dir.path, check);
    EXPECT_EQ(mismatch.exit_code, 4) << mismatch.stderr_bytes;
    EXPECT_TRUE(contains(mismatch.stderr_bytes, "journal does not match."))
        << mismatch.stderr_bytes;
    EXPECT_TRUE(contains(mismatch.stderr_bytes, "CLEAN   .TXT       2")) << mismatch.stderr_bytes;
    // What a run that writes makes of it: the same refusal.
    EXPECT_TRUE(contains(zivra(dir.path, args).stderr_bytes, "journal does not match."));
    EXPECT_TRUE(read_file(dir.file("BIG.TXT")) == edited);
    EXPECT_EQ(journals_in(dir.path), left);
    return;
  }
  FAIL() << "no failing write left a touched file and its journal";
}

}  // namespace
