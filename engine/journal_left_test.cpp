// Tests of what a journal may be applied to and who may use it: two runs on
// one file, a journal found from another directory and through another name
// of the file, read-only given back after a kill or a failure, a file that
// cleans to nothing, a damaged journal, a file that took a deleted file's
// inode, and the finishing pass failing at every call of the file service.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/journal_test_helper.h"

using namespace journal_fixtures;

namespace {

// The environment of a run whose user's own place is state.
std::vector<std::string> state_env(const std::string& state) {
  return {"XDG_STATE_HOME=" + state};
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Writes bytes over the file at path in place (its inode kept), cut to them.
void write_in_place(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(bytes.size())), 0);
  close(fd);
}

}  // namespace

// A second run on a file that a first run is rewriting (held at one of its
// writes): it finds the first run's journal locked and leaves the file alone
// as busy; the first run ends as if alone.
TEST(JournalLeftBehind, SecondRunOnAFileBeingRewrittenLeavesItBusy) {
  if (!strace_kills()) GTEST_SKIP() << "strace cannot trace here (no ptrace)";
  const std::string raw = sparse_text(300000);
  const std::string clean = reference_clean(raw, true, 1);
  const std::vector<std::string> args = {"-n1", "-wwork", "BIG.TXT"};
  const std::vector<int> torn = torn_writes(raw, clean, args);
  ASSERT_FALSE(torn.empty());
  for (int when : {torn.front(), torn.back()}) {
    const std::string what = "first run held at write " + std::to_string(when);
    ScratchDir dir;
    std::filesystem::create_directory(dir.file("work"));
    write_file(dir.file("BIG.TXT"), raw);
    const std::vector<std::string> argv = write_injected_command("delay_enter=2000000", when, args);
    const std::vector<std::string> env = traced_environment();
    ChildStreams streams;
    streams.error = open_for_child(dir.file("first.err"), true);
    const pid_t first = start_child(dir.path, argv, env, streams);
    close(streams.error);
    // Held: its journal is made and the file torn.
    bool held = false;
    for (int i = 0; i < 150 && !held; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      held = journals_in(dir.path).size() == 1 && read_file(dir.file("BIG.TXT")) != raw;
    }
    ASSERT_TRUE(held) << what;
    const std::string torn_now = read_file(dir.file("BIG.TXT"));
    RunResult second = zivra(dir.path, {"-wwork", "BIG.TXT"});
    EXPECT_EQ(second.exit_code, 0) << what << second.stderr_bytes;
    EXPECT_TRUE(contains(second.stderr_bytes, "busy in another run."))
        << what << second.stderr_bytes;
    RunResult check = zivra(dir.path, {"-k1", "-wwork", "BIG.TXT"});
    EXPECT_TRUE(contains(check.stderr_bytes, "busy in another run.")) << what << check.stderr_bytes;
    int status = 0;
    waitpid(first, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << what << read_file(dir.file("first.err"));
    EXPECT_TRUE(read_file(dir.file("BIG.TXT")) == clean) << what;
    EXPECT_TRUE(journals_in(dir.path).empty()) << what;
  }
}

// A file that another run holds (its lock taken, as a run that writes it
// takes it, before its journal exists): a run that read it too never writes
// it, and says it is busy; once the lock is let go the file is cleaned.
TEST(JournalLeftBehind, FileLockedByAnotherRunIsNeverWritten) {
  ScratchDir dir;
  const std::string raw = "busy  \r\nfile\t\r\n";
  write_file(dir.file("MEMO.TXT"), raw);
  const int held = open(dir.file("MEMO.TXT").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  RunResult run = zivra(dir.path, {"MEMO.TXT"});
  EXPECT_EQ(run.exit_code, 0) << run.stderr_bytes;
  EXPECT_TRUE(contains(run.stderr_bytes, "busy in another run.")) << run.stderr_bytes;
  EXPECT_EQ(read_file(dir.file("MEMO.TXT")), raw);
  EXPECT_TRUE(journals_in(dir.path).empty());
  close(held);
  RunResult again = zivra(dir.path, {"MEMO.TXT"});
  EXPECT_EQ(read_file(dir.file("MEMO.TXT")), "busy\r\nfile\r\n") << again.stderr_bytes;
}

// A run killed in the middle of its rewrite, its journal beside one name of
// the file (two hard links) or in the user's own place (the file's disk is
// full): the next run finishes it from another directory, through the other
// name, and leaves no journal and no entry in the user's place.
TEST(JournalLeftBehind, LeftJournalIsFoundFromAnyDirectoryAndThroughAnyName) {
  if (!strace_kills()) GTEST_SKIP() << "strace cannot trace here (no ptrace)";
  const std::string raw = sparse_text(300000);
  const std::string clean = reference_clean(raw, true, 1);
  {
    // Two names: a/BIG.TXT (the run's) and b/OTHER.TXT.
    int finished = 0;
    for (int when = 1; when < 60; ++when) {
      const std::string what = "two names, killed at write " + std::to_string(when);
      ScratchDir dir;
      std::filesystem::create_directories(dir.file("a/work"));
      std::filesystem::create_directories(dir.file("b"));
      write_file(dir.file("a/BIG.TXT"), raw);
      ASSERT_EQ(link(dir.file("a/BIG.TXT").c_str(), dir.file("b/OTHER.TXT").c_str()), 0);
      const std::vector<std::string> env = state_env(dir.file("state"));
      signalled_run(dir.file("a"), "SIGKILL", when, {"-n1", "-wwork", "BIG.TXT"}, env);
      const std::string now = read_file(dir.file("a/BIG.TXT"));
      if (now == raw || now == clean || journals_in(dir.file("a")).size() != 1) continue;
      RunResult next = zivra(dir.file("b"), {"OTHER.TXT"}, env);
      EXPECT_EQ(next.exit_code, 0) << what << next.stderr_bytes;
      EXPECT_TRUE(contains(next.stderr_bytes, "finished from its journal"))
          << what << next.stderr_bytes;
      EXPECT_TRUE(read_file(dir.file("b/OTHER.TXT")) == clean) << what;
      EXPECT_TRUE(journals_in(dir.file("a")).empty()) << what;
      EXPECT_TRUE(names_in(dir.file("state/zivra")).empty()) << what;
      ++finished;
    }
    EXPECT_GT(finished, 0) << "no write left the file torn";
  }
  {
    // The file's disk is full: its journal is in the user's own place.
    ScratchDir probe;
    SmallDisk probe_disk(probe.file("disk"), "1m");
    REQUIRE_MOUNTED(probe_disk);
    int finished = 0;
    for (int when = 1; when < 60; ++when) {
      const std::string what = "user's place, killed at write " + std::to_string(when);
      ScratchDir dir;
      SmallDisk disk(dir.file("disk"), "1m");
      std::filesystem::create_directories(dir.file("elsewhere/deeper"));
      write_file(disk.path + "/BIG.TXT", raw);
      fill_disk(disk.path);
      const std::vector<std::string> env = state_env(dir.file("state"));
      signalled_run(dir.path, "SIGKILL", when, {"-n1", "disk/BIG.TXT"}, env);
      const std::string now = read_file(disk.path + "/BIG.TXT");
      if (now == raw || now == clean) continue;
      ASSERT_EQ(journals_in(dir.file("state/zivra")).size(), 1u) << what;
      RunResult next = zivra(dir.file("elsewhere/deeper"), {"../../disk/BIG.TXT"}, env);
      EXPECT_EQ(next.exit_code, 0) << what << next.stderr_bytes;
      EXPECT_TRUE(read_file(disk.path + "/BIG.TXT") == clean) << what;
      EXPECT_TRUE(names_in(dir.file("state/zivra")).empty()) << what;
      EXPECT_TRUE(journals_in(dir.path).empty() &&
                  journals_in(dir.file("elsewhere/deeper")).empty())
          << what;
      ++finished;
    }
    EXPECT_GT(finished, 0) << "no write left the file torn";
  }
}

// A read-only file rewritten with -m1: a kill at any write, or any failing
// write of the run, never leaves it writable: the run itself gives the bit
// back when it fails, and the run after a kill does (here with -a1, which
// the landed attributes of a file the dead run had cleared used to defeat).
TEST(JournalLeftBehind, ReadOnlySurvivesEveryWayOut) {
  const std::string raw = sparse_text(200000);
  const std::string clean = reference_clean(raw, true, 1);
  const std::vector<std::string> args = {"-m1", "-n1", "-wwork", "BIG.TXT"};
  // A failing write: the run ends, the bit is back.
  for (uint32_t index = 0; index < 12; ++index) {
    const std::string what = "write failing from call " + std::to_string(index);
    ScratchDir dir;
    std::filesystem::create_directory(dir.file("work"));
    write_file(dir.file("BIG.TXT"), raw);
    chmod(dir.file("BIG.TXT").c_str(), 0444);
    FaultRun run{dir.path, args, {}, FilesFault{FILES_WRITE, index, EIO, 0}};
    run_in_child(run_with_fault, &run);
    if (read_file(dir.file("BIG.TXT")) == clean && journals_in(dir.path).empty()) continue;
    EXPECT_EQ(mode_of(dir.file("BIG.TXT")), 0444u) << what;
  }
  if (!strace_kills()) GTEST_SKIP() << "strace cannot trace here (no ptrace): kill loop skipped";
  for (int when = 1; when < 60; ++when) {
    const std::string what = "killed at write " + std::to_string(when);
    ScratchDir dir;
    std::filesystem::create_directory(dir.file("work"));
    write_file(dir.file("BIG.TXT"), raw);
    chmod(dir.file("BIG.TXT").c_str(), 0444);
    RunResult killed = signalled_run(dir.path, "SIGKILL", when, args);
    if (killed.exit_code == 0) break;  // the run ended before the write
    // A run killed once the file held its whole text ends as that run
    // would have (writable without -a1); any earlier kill gives it back.
    const bool rewritten = read_file(dir.file("BIG.TXT")) == clean;
    RunResult next = zivra(dir.path, {"-m1", "-a1", "-wwork", "BIG.TXT"});
    EXPECT_EQ(next.exit_code, 0) << what << next.stderr_bytes;
    EXPECT_TRUE(read_file(dir.file("BIG.TXT")) == clean) << what << next.stderr_bytes;
    if (!rewritten) {
      EXPECT_EQ(mode_of(dir.file("BIG.TXT")), 0444u) << what;
    }
    EXPECT_TRUE(journals_in(dir.path).empty()) << what;
  }
}

// A file whose cleaned text is empty: a kill at any write of its rewrite
// leaves nothing the next run does not settle: the file empty and no
// journal; text put into the file afterwards is cleaned, never cut to 0.
TEST(JournalLeftBehind, FileThatCleansToNothingLeavesNoJournal) {
  if (!strace_kills()) GTEST_SKIP() << "strace cannot trace here (no ptrace)";
  std::string raw;
  for (int i = 0; i < 20000; ++i) raw += i % 3 ? "  \r\n" : "\t\x81\x40\r\n";
  const std::vector<std::string> args = {"-n1", "-l0", "-wwork", "BIG.TXT"};
  for (int when = 1; when < 30; ++when) {
    const std::string what = "killed at write " + std::to_string(when);
    ScratchDir dir;
    std::filesystem::create_directory(dir.file("work"));
    write_file(dir.file("BIG.TXT"), raw);
    RunResult killed = signalled_run(dir.path, "SIGKILL", when, args);
    if (killed.exit_code == 0) break;
    RunResult next = zivra(dir.path, args);
    EXPECT_EQ(next.exit_code, 0) << what << next.stderr_bytes;
    EXPECT_EQ(read_file(dir.file("BIG.TXT")), "") << what;
    EXPECT_TRUE(journals_in(dir.path).empty()) << what << next.stderr_bytes;
    write_in_place(dir.file("BIG.TXT"), "typed later  \r\n");
    RunResult later = zivra(dir.path, args);
    EXPECT_EQ(read_file(dir.file("BIG.TXT")), "typed later\r\n") << what << later.stderr_bytes;
  }
}

// A journal left by a kill and then damaged (a bit of its header, a bit of
// the saved bytes of its later record): never applied; the file is refused
// with "journal does not match.", untouched, and the journal stays.
TEST(JournalLeftBehind, DamagedJournalRefusesItsFile) {
  if (!strace_kills()) GTEST_SKIP() << "strace cannot trace here (no ptrace)";
  const std::string raw = sparse_text(300000);
  const std::string clean = reference_clean(raw, true, 1);
  const std::vector<std::string> args = {"-n1", "-wwork", "BIG.TXT"};
  const std::vector<int> torn = torn_writes(raw, clean, args);
  ASSERT_FALSE(torn.empty());
  const struct {
    const char* what;
    size_t byte;  // from the journal's start; beyond its header: from its end
    bool from_end;
  } damages[] = {
      {"a bit of the header's name", 100, false},
      {"a bit of the file's size in the header", 41, false},
      {"a bit near the journal's end (the later slot)", 200, true},
  };
  for (const auto& damage : damages) {
    for (int when : {torn.front(), torn.back()}) {
      const std::string what = std::string(damage.what) + ", killed at " + std::to_string(when);
      ScratchDir dir;
      std::filesystem::create_directory(dir.file("work"));
      write_file(dir.file("BIG.TXT"), raw);
      signalled_run(dir.path, "SIGKILL", when, args);
      const std::vector<std::string> left = journals_in(dir.path);
      ASSERT_EQ(left.size(), 1u) << what;
      std::string journal = read_file(dir.file(left[0]));
      const size_t at = damage.from_end ? journal.size() - damage.byte : damage.byte;
      journal[at] = static_cast<char>(journal[at] ^ 0x10);
      write_in_place(dir.file(left[0]), journal);
      const std::string now = read_file(dir.file("BIG.TXT"));
      RunResult next = zivra(dir.path, {"-wwork", "BIG.TXT"});
      EXPECT_EQ(next.exit_code, 0) << what << next.stderr_bytes;
      if (!contains(next.stderr_bytes, "journal does not match.")) {
        // A bit of a slot that the believed record does not use changes
        // nothing: the journal is still whole and is applied.
        EXPECT_TRUE(damage.from_end) << what << next.stderr_bytes;
        EXPECT_TRUE(read_file(dir.file("BIG.TXT")) == clean) << what;
        continue;
      }
      EXPECT_TRUE(read_file(dir.file("BIG.TXT")) == now) << what;
      EXPECT_TRUE(read_file(dir.file(left[0])) == journal) << what;
    }
  }
}

// A root run killed in a sticky shared directory, its file deleted, and
// another user's new file taking the freed inode: root's next run on that
// file never writes root's deleted text into it.
TEST(JournalLeftBehind, FileThatTookADeletedFilesInodeGetsNothingOfIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the new file belongs to a second user";
  if (!strace_kills()) GTEST_SKIP() << "strace cannot trace here (no ptrace)";
  std::string raw;
  for (int i = 0; raw.size() < 200000; ++i)
    raw += "root's own line " + std::to_string(i) + "  \r\n";
  const std::string clean = reference_clean(raw, true, 1);
  const std::string theirs = "their text, not root's\r\n";
  int tried = 0;
  for (int when = 1; when < 40; ++when) {
    ScratchDir dir;
    const std::string shared = dir.file("shared");
    std::filesystem::create_directory(shared);
    chmod(shared.c_str(), 01777);
    write_file(shared + "/ROOT.TXT", raw);
    signalled_run(shared, "SIGKILL", when, {"-n1", "ROOT.TXT"});
    const std::string now = read_file(shared + "/ROOT.TXT");
    if (now == raw || now == clean || journals_in(shared).size() != 1) continue;
    struct stat st {};
    stat((shared + "/ROOT.TXT").c_str(), &st);
    const ino_t freed = st.st_ino;
    unlink((shared + "/ROOT.TXT").c_str());
    // Another user's file, made until one takes the freed inode.
    bool taken = false;
    for (int i = 0; i < 40 && !taken; ++i) {
      const std::string name = shared + "/THEIRS" + std::to_string(i) + ".TXT";
      write_file(name, theirs);
      chown(name.c_str(), 1000, 1000);
      stat(name.c_str(), &st);
      taken = st.st_ino == freed;
      if (taken) {
        rename(name.c_str(), (shared + "/THEIRS.TXT").c_str());
      } else {
        unlink(name.c_str());
      }
    }
    if (!taken) continue;
    ++tried;
    RunResult next = zivra(shared, {"THEIRS.TXT"});
    EXPECT_EQ(next.exit_code, 0) << next.stderr_bytes;
    EXPECT_EQ(read_file(shared + "/THEIRS.TXT"), theirs) << next.stderr_bytes;
    EXPECT_TRUE(contains(next.stderr_bytes, "journal does not match.")) << next.stderr_bytes;
  }
  if (tried == 0) GTEST_SKIP() << "the file system never handed the freed inode to a new file";
}

// The finishing pass of a journal with every call of the file service
// failing in turn, at every index: it finishes the file, or refuses it
// untouched keeping the journal, or ends the run with a fatal line that
// names the journal; never "User abort!" for a failure. The next run without
// a fault always leaves the whole cleaned text and no journal.
TEST(JournalLeftBehind, FinishingPassFailsAtEveryCall) {
  const Text text = dirty_text(150000);
  const std::vector<std::string> args = {"-wwork", "BIG.TXT"};
  // The torn state a failing write of a first run leaves (the first such
  // write), made on the file the cases use: the journal names its inode,
  // so each case starts again from it with the file written back in place.
  ScratchDir dir;
  std::filesystem::create_directory(dir.file("work"));
  write_file(dir.file("BIG.TXT"), text.raw);
  std::string torn;
  std::string journal;
  std::string journal_name;
  for (uint32_t index = 0; index < 64 && journal.empty(); ++index) {
    write_in_place(dir.file("BIG.TXT"), text.raw);
    for (const std::string& name : journals_in(dir.path)) unlink(dir.file(name).c_str());
    FaultRun run{dir.path, args, {}, FilesFault{FILES_WRITE, index, EIO, 0}};
    run_in_child(run_with_fault, &run);
    const std::string now = read_file(dir.file("BIG.TXT"));
    const std::vector<std::string> left = journals_in(dir.path);
    if (now == text.raw || now == text.clean || left.size() != 1) continue;
    torn = now;
    journal_name = left[0];
    journal = read_file(dir.file(journal_name));
  }
  ASSERT_FALSE(journal.empty());
  const auto restore = [&]() {
    write_in_place(dir.file("BIG.TXT"), torn);
    for (const std::string& name : journals_in(dir.path)) unlink(dir.file(name).c_str());
    write_file(dir.file(journal_name), journal);
    chmod(dir.file(journal_name).c_str(), 0600);
  };
  restore();
  std::vector<uint32_t> calls;
  {
    FaultRun run{dir.path, args, {}, FilesFault{FILES_NONE, 0, 0, 0}};
    RunResult result = run_in_child(run_with_fault, &run);
    ASSERT_EQ(result.exit_code, 0) << result.stderr_bytes;
    ASSERT_TRUE(contains(result.stderr_bytes, "finished from its journal")) << result.stderr_bytes;
    ASSERT_TRUE(read_file(dir.file("BIG.TXT")) == text.clean);
    size_t at = 0;
    for (int op = 0; op < FILES_OPERATION_COUNT; ++op) {
      const size_t end = result.stdout_bytes.find('\n', at);
      ASSERT_NE(end, std::string::npos);
      calls.push_back(static_cast<uint32_t>(std::stoul(result.stdout_bytes.substr(at, end - at))));
      at = end + 1;
    }
  }
  const FilesOperation operations[] = {
      FILES_WRITE,    FILES_TRUNCATE, FILES_SEEK,   FILES_CLOSE,    FILES_OPEN,
      FILES_REOPEN,   FILES_CREATE,   FILES_DELETE, FILES_IDENTITY, FILES_SET_HANDLE_ATTR,
      FILES_SET_TIME, FILES_READ_AT,  FILES_READ,   FILES_SIZE,     FILES_FLUSH,
      FILES_LOCK};
  for (FilesOperation op : operations) {
    for (uint32_t index = 0; index < calls[op]; ++index) {
      const std::string what =
          "operation " + std::to_string(op) + " failing from call " + std::to_string(index);
      restore();
      FaultRun run{dir.path, args, {}, FilesFault{op, index, EIO, 0}};
      RunResult result = run_in_child(run_with_fault, &run);
      EXPECT_FALSE(contains(result.stderr_bytes, "User abort!")) << what << result.stderr_bytes;
      const std::string now = read_file(dir.file("BIG.TXT"));
      const std::vector<std::string> left = journals_in(dir.path);
      if (result.exit_code == 1) {
        // A fatal end names the journal; a question answered no before the
        // file (an option whose directory could not be looked at) touched
        // nothing.
        EXPECT_EQ(left.size(), 1u) << what;
        EXPECT_TRUE(contains(result.stderr_bytes, journal_name + "; the next run") ||
                    (now == torn && read_file(dir.file(journal_name)) == journal))
            << what << result.stderr_bytes;
      } else if (now != text.clean) {
        EXPECT_TRUE(names_a_refusal(result.stderr_bytes)) << what << result.stderr_bytes;
        EXPECT_EQ(left.size(), 1u) << what;
      }
      RunResult next = zivra(dir.path, args);
      EXPECT_EQ(next.exit_code, 0) << what << next.stderr_bytes;
      EXPECT_TRUE(read_file(dir.file("BIG.TXT")) == text.clean) << what << next.stderr_bytes;
      EXPECT_TRUE(journals_in(dir.path).empty()) << what;
    }
  }
}
