// Tests of the journal of rewrites in place and of the writes bound to the
// file that was read: every call of the file service failed in turn during a
// rewrite, kills at every write, a file swapped for a link, renamed, emptied
// or shrunk while a question waits, and an existing output swapped for a
// link in a sticky directory.
#include "engine/journal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "console/messages.h"
#include "engine/journal_test_helper.h"
#include "gtest/gtest.h"
#include "platform/files_test_helper.h"
#include "tests/clean_reference.h"
#include "tests/test_support.h"

using namespace journal_fixtures;

// Every call of write, truncate, seek, close, open (the input, the journal,
// the file opened again for writing), create, delete, the identity, the
// attribute and time changes and the flushes fails in turn, at every index,
// while a file is rewritten in place with options t and a, in memory and
// spilling, with sync=on and without. After
// each run the file holds its text or its whole cleaned text, or a complete
// journal is left and the fatal line names it; a run that ends with exit
// code 0 either cleaned the file or said why not. A second run without the
// fault always leaves the whole cleaned text, and no journal or temporary
// file (but for a temporary file whose own delete failed).
TEST(Journal, EveryFailingCallKeepsTheText) {
  const Text text = dirty_text(150000);
  const FilesOperation operations[] = {
      FILES_WRITE,          FILES_TRUNCATE, FILES_SEEK,   FILES_CLOSE,    FILES_OPEN,
      FILES_REOPEN,         FILES_CREATE,   FILES_DELETE, FILES_IDENTITY, FILES_SET_HANDLE_ATTR,
      FILES_SET_TIME,       FILES_READ_AT,  FILES_READ,   FILES_SIZE,     FILES_FLUSH,
      FILES_FLUSH_DIRECTORY};
  for (const char* machine : {"", kSpill, kSync, kSyncSpill}) {
    std::vector<std::string> env;
    if (*machine) env.push_back(machine);
    const std::vector<std::string> args = {"-t1", "-a1", "-wwork", "BIG.TXT"};
    // The calls a run without a fault makes.
    std::vector<uint32_t> calls;
    {
      ScratchDir dir;
      std::filesystem::create_directory(dir.file("work"));
      write_file(dir.file("BIG.TXT"), text.raw);
      FaultRun run{dir.path, args, env, FilesFault{FILES_NONE, 0, 0, 0}};
      RunResult result = run_in_child(run_with_fault, &run);
      ASSERT_EQ(result.exit_code, 0) << result.stderr_bytes;
      ASSERT_TRUE(read_file(dir.file("BIG.TXT")) == text.clean);
      size_t at = 0;
      for (int op = 0; op < FILES_OPERATION_COUNT; ++op) {
        size_t end = result.stdout_bytes.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        calls.push_back(
            static_cast<uint32_t>(std::stoul(result.stdout_bytes.substr(at, end - at))));
        at = end + 1;
      }
    }
    for (FilesOperation op : operations) {
      for (uint32_t index = 0; index < calls[op]; ++index) {
        const std::string what = std::string(machine) + " operation " + std::to_string(op) +
                                 " failing from call " + std::to_string(index);
        ScratchDir dir;
        std::filesystem::create_directory(dir.file("work"));
        write_file(dir.file("BIG.TXT"), text.raw);
        FaultRun run{dir.path, args, env, FilesFault{op, index, EIO, 0}};
        RunResult result = run_in_child(run_with_fault, &run);
        const std::string now = read_file(dir.file("BIG.TXT"));
        const std::vector<std::string> left = journals_in(dir.path);
        if (now != text.raw && now != text.clean) {
          ASSERT_EQ(left.size(), 1u) << what << result.stderr_bytes;
          EXPECT_TRUE(contains(result.stderr_bytes, left[0] + "; the next run"))
              << what << result.stderr_bytes;
        }
        if (result.exit_code == 0) {
          EXPECT_TRUE(now == text.clean || names_a_refusal(result.stderr_bytes))
              << what << result.stderr_bytes;
        }
        RunResult next = zivra(dir.path, {"-wwork", "BIG.TXT"}, env);
        EXPECT_EQ(next.exit_code, 0) << what << next.stderr_bytes;
        EXPECT_TRUE(read_file(dir.file("BIG.TXT")) == text.clean) << what << next.stderr_bytes;
        EXPECT_TRUE(journals_in(dir.path).empty()) << what;
        // A temporary file whose delete failed stays (as any file the host
        // would not delete); every other way leaves the work directory empty.
        if (op != FILES_DELETE) {
          EXPECT_TRUE(names_in(dir.file("work")).empty()) << what;
        }
      }
    }
  }
}

namespace {

// Runs the program with args in dir, standard input and error on pipes;
// when the first question has been asked (its line read from standard
// error), calls act, then answers y. The run's exit code and console.
RunResult run_at_question(const std::string& dir, const std::vector<std::string>& args,
                          void (*act)(const std::string& dir)) {
  int keys[2];
  int console[2];
  EXPECT_EQ(pipe(keys), 0);
  EXPECT_EQ(pipe(console), 0);
  std::vector<std::string> argv = {ZIVRA_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildStreams streams;
  streams.input = keys[0];
  streams.error = console[1];
  pid_t child = start_child(dir, argv, kCleanEnvironment, streams);
  close(keys[0]);
  close(console[1]);
  RunResult result{-1, "", ""};
  char buffer[4096];
  bool acted = false;
  for (;;) {
    ssize_t n = read(console[0], buffer, sizeof buffer);
    if (n <= 0) break;
    result.stderr_bytes.append(buffer, static_cast<size_t>(n));
    if (!acted && contains(result.stderr_bytes, " ? [Y/n]")) {
      acted = true;
      act(dir);
      EXPECT_EQ(write(keys[1], "y", 1), 1);
      close(keys[1]);
    }
  }
  if (!acted) close(keys[1]);
  close(console[0]);
  int status = 0;
  waitpid(child, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  EXPECT_TRUE(acted) << result.stderr_bytes;
  return result;
}

const std::string kDirty = "keep  \r\nthis\t\r\nsafe \x81\x40\r\n";
const std::string kVictim = "the victim's own text  \r\n";

void swap_for_link(const std::string& dir) {
  ASSERT_EQ(rename((dir + "/MEMO.TXT").c_str(), (dir + "/MEMO.OLD").c_str()), 0);
  ASSERT_EQ(symlink((dir + "/secret/VICTIM.TXT").c_str(), (dir + "/MEMO.TXT").c_str()), 0);
}

void save_by_rename(const std::string& dir) {
  write_file(dir + "/NEW.TMP", "edited  \r\n");
  ASSERT_EQ(rename((dir + "/NEW.TMP").c_str(), (dir + "/MEMO.TXT").c_str()), 0);
}

// Cuts the read-only MEMO.TXT to length as its owner would: write bit set,
// cut, read-only again (only root may cut a read-only file as it is).
void cut_read_only(const std::string& dir, off_t length) {
  const std::string memo = dir + "/MEMO.TXT";
  ASSERT_EQ(chmod(memo.c_str(), 0644), 0);
  ASSERT_EQ(truncate(memo.c_str(), length), 0);
  ASSERT_EQ(chmod(memo.c_str(), 0444), 0);
}

void empty_it(const std::string& dir) {
  cut_read_only(dir, 0);
}

void shrink_it(const std::string& dir) {
  cut_read_only(dir, 8);
}

void swap_output_for_link(const std::string& dir) {
  ASSERT_EQ(unlink((dir + "/shared/OUT.TXT").c_str()), 0);
  ASSERT_EQ(symlink((dir + "/secret/VICTIM.TXT").c_str(), (dir + "/shared/OUT.TXT").c_str()), 0);
}

}  // namespace

// A read-only file rewritten in place, changed while question 2 waits: swapped
// for a link to a read-only file in a closed directory, replaced by an
// editor's rename, emptied, shrunk. Each is refused with "file changed."
// and nothing is written: not the link's target (whose bits stay 0444), not
// the new version, not the file that was read.
TEST(Journal, FileChangedWhileAQuestionWaits) {
  struct Case {
    const char* what;
    void (*act)(const std::string& dir);
    std::string after;  // MEMO.TXT afterwards (through a link: the victim)
  } cases[] = {
      {"swapped for a link", swap_for_link, kVictim},
      {"saved by rename", save_by_rename, "edited  \r\n"},
      {"emptied", empty_it, ""},
      {"shrunk", shrink_it, kDirty.substr(0, 8)},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    std::filesystem::create_directory(dir.file("secret"));
    write_file(dir.file("secret/VICTIM.TXT"), kVictim);
    chmod(dir.file("secret/VICTIM.TXT").c_str(), 0444);
    chmod(dir.file("secret").c_str(), 0700);
    write_file(dir.file("MEMO.TXT"), kDirty);
    chmod(dir.file("MEMO.TXT").c_str(), 0444);
    RunResult run = run_at_question(dir.path, {"-a1", "MEMO.TXT"}, c.act);
    EXPECT_EQ(run.exit_code, 0) << c.what << run.stderr_bytes;
    EXPECT_TRUE(contains(run.stderr_bytes, "file changed.")) << c.what << run.stderr_bytes;
    EXPECT_EQ(read_file(dir.file("MEMO.TXT")), c.after) << c.what;
    EXPECT_EQ(read_file(dir.file("secret/VICTIM.TXT")), kVictim) << c.what;
    struct stat st {};
    ASSERT_EQ(stat(dir.file("secret/VICTIM.TXT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u) << c.what;
    if (file_exists(dir.file("MEMO.OLD"))) {
      EXPECT_EQ(read_file(dir.file("MEMO.OLD")), kDirty) << c.what;
    }
    EXPECT_TRUE(journals_in(dir.path).empty()) << c.what;
  }
}

// An existing output of option o in a sticky directory that others may
// write, swapped for a link while question 5 waits: refused with "file
// changed.", the link's target untouched. An output that was a link when it
// was asked about (one the user made) is still written through.
TEST(Journal, ExistingOutputSwappedForALink) {
  {
    ScratchDir dir;
    std::filesystem::create_directory(dir.file("secret"));
    std::filesystem::create_directory(dir.file("shared"));
    chmod(dir.file("shared").c_str(), 01777);
    write_file(dir.file("secret/VICTIM.TXT"), kVictim);
    write_file(dir.file("shared/OUT.TXT"), "old output\r\n");
    write_file(dir.file("MEMO.TXT"), kDirty);
    RunResult run =
        run_at_question(dir.path, {"-oshared/OUT.TXT", "MEMO.TXT"}, swap_output_for_link);
    EXPECT_EQ(run.exit_code, 0) << run.stderr_bytes;
    EXPECT_TRUE(contains(run.stderr_bytes, "file changed.")) << run.stderr_bytes;
    EXPECT_EQ(read_file(dir.file("secret/VICTIM.TXT")), kVictim);
    EXPECT_EQ(read_file(dir.file("MEMO.TXT")), kDirty);
  }
  {
    ScratchDir dir;
    std::filesystem::create_directory(dir.file("mine"));
    write_file(dir.file("mine/REAL.TXT"), "old output\r\n");
    ASSERT_EQ(symlink(dir.file("mine/REAL.TXT").c_str(), dir.file("OUT.TXT").c_str()), 0);
    write_file(dir.file("MEMO.TXT"), kDirty);
    RunResult run = zivra(dir.path, {"-oOUT.TXT", "MEMO.TXT"}, {}, "y");
    EXPECT_EQ(run.exit_code, 0) << run.stderr_bytes;
    EXPECT_EQ(read_file(dir.file("mine/REAL.TXT")), "keep\r\nthis\r\nsafe\r\n");
  }
}

// kill -9 at every write of a rewrite in place (the journal's, the file's and
// the console's), in memory and spilling: afterwards the file holds its text
// or its whole cleaned text, or its journal is left; the next run
// leaves the whole cleaned text and no journal or temporary file.
TEST(Journal, KilledAtEveryWrite) {
  if (!strace_kills()) GTEST_SKIP() << "strace cannot trace here (no ptrace): kill loop skipped";
  const Text text = dirty_text(200000);
  for (const char* machine : {"", kSpill}) {
    std::vector<std::string> env(kCleanEnvironment);
    env.push_back("ASAN_OPTIONS=detect_leaks=0");
    if (*machine) env.push_back(machine);
    bool finished = false;
    for (int when = 1; when < 400 && !finished; ++when) {
      const std::string what = std::string(machine) + " killed at write " + std::to_string(when);
      ScratchDir dir;
      std::filesystem::create_directory(dir.file("work"));
      write_file(dir.file("BIG.TXT"), text.raw);
      RunResult run = run_command(dir.path,
                                  {"strace", "-f", "-o", "/dev/null", "-e", "trace=write", "-e",
                                   "inject=write:signal=SIGKILL:when=" + std::to_string(when),
                                   ZIVRA_BINARY, "-n3", "-wwork", "BIG.TXT"},
                                  env);
      finished = run.exit_code == 0;
      const std::string now = read_file(dir.file("BIG.TXT"));
      if (now != text.raw && now != text.clean) {
        EXPECT_EQ(journals_in(dir.path).size(), 1u) << what;
      }
      RunResult next = zivra(dir.path, {"-n3", "-wwork", "BIG.TXT"}, {machine});
      EXPECT_EQ(next.exit_code, 0) << what << next.stderr_bytes;
      EXPECT_TRUE(read_file(dir.file("BIG.TXT")) == text.clean) << what;
      EXPECT_TRUE(journals_in(dir.path).empty()) << what;
      // A temporary file that a killed run left is not known to the next run.
      for (const std::string& name : names_in(dir.file("work"))) {
        EXPECT_EQ(name.size(), 4u) << what << " " << name;
      }
    }
    EXPECT_TRUE(finished) << machine;
  }
}

// A UTF-8 file rewritten as UTF-8 (-jU) and killed at writes of its
// rewrite: the run after it, at the default Shift-JIS, finishes the rewrite
// in the encoding the journal was written for. Read as Shift-JIS, the bytes
// of "ぁ@" (E3 81 81 40) end in a full-width space, which would be stripped,
// and the text would be refused as UTF-8.
TEST(Journal, LeftJournalIsFinishedInItsOwnEncoding) {
  if (!strace_kills()) GTEST_SKIP() << "strace cannot trace here (no ptrace): kill loop skipped";
  Text text;
  for (int i = 0; text.raw.size() < 200000; ++i) {
    char line[48];
    std::snprintf(line, sizeof line, "line %06d \xe3\x81\x81\x40", i);
    text.raw += std::string(line) + (i % 3 ? "  \n" : "\xe3\x80\x80\t\n");
    text.clean += std::string(line) + "\n";
  }
  bool finished = false;
  int left = 0;
  for (int when = 1; when < 400 && !finished; when += 3) {
    const std::string what = "killed at write " + std::to_string(when);
    ScratchDir dir;
    write_file(dir.file("UTF8.TXT"), text.raw);
    RunResult run = run_command(
        dir.path, write_injected_command("signal=SIGKILL", when, {"-n3", "-jU", "UTF8.TXT"}),
        traced_environment());
    finished = run.exit_code == 0;
    const std::string now = read_file(dir.file("UTF8.TXT"));
    if (now == text.raw || now == text.clean) continue;
    ++left;
    ASSERT_EQ(journals_in(dir.path).size(), 1u) << what;
    RunResult next = zivra(dir.path, {"-n2", "UTF8.TXT"});
    EXPECT_EQ(next.exit_code, 0) << what << next.stderr_bytes;
    EXPECT_FALSE(contains(next.stderr_bytes, "UTF-8 text.")) << what << next.stderr_bytes;
    EXPECT_TRUE(read_file(dir.file("UTF8.TXT")) == text.clean) << what;
    EXPECT_TRUE(journals_in(dir.path).empty()) << what;
  }
  EXPECT_TRUE(finished);
  EXPECT_GT(left, 0) << "no kill left the file torn";
}

// A run with options z0 and l0 killed in the middle of its rewrite; then the
// run that finishes it, with the usual options, killed (SIGKILL) or stopped
// (SIGTERM, noticed as a Ctrl-C) at every write in turn. Whatever it is
// left like, the run after it finishes the rewrite as the first run would
// have made it, with the first run's options (cleaning the file again from
// a record needs them), or cleans the finished file with its own; no
// journal stays.
TEST(Journal, FinishingItIsKilledAtEveryWriteToo) {
  if (!strace_kills()) GTEST_SKIP() << "strace cannot trace here (no ptrace): kill loop skipped";
  const std::string raw = sparse_text(300000);
  const std::string first_clean = reference_clean(raw, false, 0);
  const std::string last_clean = reference_clean(first_clean, true, 1);
  const std::vector<std::string> first_args = {"-n3", "-z0", "-l0", "-wwork", "BIG.TXT"};
  const std::vector<std::string> args = {"-n3", "-wwork", "BIG.TXT"};
  // The first run is killed at the write of its third chunk: the file is
  // touched, its journal holds a record with saved bytes.
  int first_when = 0;
  for (int when = 1; when < 60 && first_when == 0; ++when) {
    ScratchDir dir;
    std::filesystem::create_directory(dir.file("work"));
    write_file(dir.file("BIG.TXT"), raw);
    signalled_run(dir.path, "SIGKILL", when, first_args);
    const std::string now = read_file(dir.file("BIG.TXT"));
    if (now.compare(0, 150000, first_clean, 0, 150000) == 0 && now != first_clean) {
      ASSERT_EQ(journals_in(dir.path).size(), 1u);
      first_when = when;
    }
  }
  ASSERT_NE(first_when, 0) << "no write of the first run left the file half rewritten";
  for (const char* signal : {"SIGKILL", "SIGTERM"}) {
    bool finished = false;
    for (int when = 1; when < 200 && !finished; ++when) {
      const std::string what = std::string(signal) + " at write " + std::to_string(when);
      ScratchDir dir;
      std::filesystem::create_directory(dir.file("work"));
      write_file(dir.file("BIG.TXT"), raw);
      signalled_run(dir.path, "SIGKILL", first_when, first_args);
      RunResult finishing = signalled_run(dir.path, signal, when, args);
      finished = finishing.exit_code == 0;
      // A file whose rewrite is finished counts as cleaned for that run: the
      // run after it cleans it with its own options; where the journal is
      // still there, that run finishes the rewrite and the one after cleans.
      const bool left = !journals_in(dir.path).empty();
      RunResult next = zivra(dir.path, args, {});
      EXPECT_EQ(next.exit_code, 0) << what << next.stderr_bytes;
      EXPECT_TRUE(read_file(dir.file("BIG.TXT")) == (left ? first_clean : last_clean)) << what;
      EXPECT_TRUE(journals_in(dir.path).empty()) << what;
    }
    EXPECT_TRUE(finished) << signal;
  }
}

// A file half rewritten by a run that died, then put back or changed by its
// user before the next run, at several writes of the dead run: appended to,
// copied back from a backup (the same inode), edited in place at the same
// size, or made anew from the backup (unlinked and created, as a checkout
// does: the inode may be handed straight back). The journal never applies to
// any of them: the next run says "journal does not match.", leaves the file
// as the user left it and keeps the journal; a file made anew on another
// inode, or the backup copied back over a run killed at its first record
// (the very bytes that record stands for), is cleaned as it is.
TEST(Journal, FilePutBackAfterTheRunDiedIsNeverWrittenFromTheJournal) {
  if (!strace_kills()) GTEST_SKIP() << "strace cannot trace here (no ptrace): kill loop skipped";
  const std::string raw = sparse_text(300000);
  const std::string clean = reference_clean(raw, true, 1);
  const std::vector<std::string> args = {"-n1", "-wwork", "BIG.TXT"};
  // The writes at which a kill leaves the file half rewritten.
  std::vector<int> torn;
  for (int when = 1; when < 60; ++when) {
    ScratchDir dir;
    std::filesystem::create_directory(dir.file("work"));
    write_file(dir.file("BIG.TXT"), raw);
    signalled_run(dir.path, "SIGKILL", when, args);
    const std::string now = read_file(dir.file("BIG.TXT"));
    if (now != raw && now != clean && journals_in(dir.path).size() == 1) torn.push_back(when);
  }
  ASSERT_GE(torn.size(), 3u) << "no write of the run left the file half rewritten";
  const int kills[] = {torn.front(), torn[torn.size() / 2], torn.back()};
  enum Change { APPENDED, COPIED_BACK, EDITED_SAME_SIZE, MADE_ANEW };
  const struct {
    Change change;
    const char* what;
  } cases[] = {
      {APPENDED, "appended to"},
      {COPIED_BACK, "copied back from the backup (same inode)"},
      {EDITED_SAME_SIZE, "one byte of its cleaned start edited in place"},
      {MADE_ANEW, "unlinked and made anew from the backup"},
  };
  for (int when : kills) {
    for (const auto& c : cases) {
      const std::string what = std::string(c.what) + ", killed at write " + std::to_string(when);
      ScratchDir dir;
      std::filesystem::create_directory(dir.file("work"));
      write_file(dir.file("BIG.TXT"), raw);
      signalled_run(dir.path, "SIGKILL", when, args);
      const std::vector<std::string> left = journals_in(dir.path);
      ASSERT_EQ(left.size(), 1u) << what;
      const std::string journal = read_file(dir.file(left[0]));
      std::string now = read_file(dir.file("BIG.TXT"));
      if (c.change == APPENDED) {
        now += "appended\r\n";
      } else if (c.change == COPIED_BACK || c.change == MADE_ANEW) {
        now = raw;
      } else {
        now[10] = now[10] == 'x' ? 'y' : 'x';
      }
      if (c.change == MADE_ANEW) std::filesystem::remove(dir.file("BIG.TXT"));
      if (c.change == APPENDED || c.change == MADE_ANEW) {
        write_file(dir.file("BIG.TXT"), now);
      } else {
        // In place: the same inode, written over.
        FILE* f = std::fopen(dir.file("BIG.TXT").c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        std::fwrite(now.data(), 1, now.size(), f);
        std::fclose(f);
        ASSERT_EQ(std::filesystem::file_size(dir.file("BIG.TXT")), now.size()) << what;
      }
      RunResult next = zivra(dir.path, {"-wwork", "BIG.TXT"}, {});
      EXPECT_EQ(next.exit_code, 0) << what << next.stderr_bytes;
      const std::string after = read_file(dir.file("BIG.TXT"));
      if (!contains(next.stderr_bytes, "journal does not match.")) {
        // Not refused: only where the file is the state the record stands
        // for (the backup copied back over a run killed at its first record)
        // or not the journal's file (made anew on another inode); either way
        // the result is what the user put back, cleaned: nothing of it lost.
        EXPECT_TRUE(c.change == COPIED_BACK || c.change == MADE_ANEW) << what << next.stderr_bytes;
        EXPECT_TRUE(after == clean) << what;
        continue;
      }
      EXPECT_TRUE(contains(next.stderr_bytes, left[0])) << what << next.stderr_bytes;
      EXPECT_TRUE(after == now) << what;
      ASSERT_EQ(journals_in(dir.path), left) << what;
      EXPECT_TRUE(read_file(dir.file(left[0])) == journal) << what;
    }
  }
}

// A check run (option k) writes nothing: a journal that a failed rewrite
// left is not finished by it (the file and the journal stay as they are);
// it reports the file as a rewrite that waits, with exit code 3; the next
// run that writes finishes the rewrite.
TEST(Journal, CheckRunLeavesAJournalToTheNextRun) {
  const Text text = dirty_text(150000);
  const std::vector<std::string> args = {"-wwork", "BIG.TXT"};
  // The first failing write that leaves the file touched and its journal.
  for (uint32_t index = 0; index < 64; ++index) {
    ScratchDir dir;
    std::filesystem::create_directory(dir.file("work"));
    write_file(dir.file("BIG.TXT"), text.raw);
    FaultRun run{dir.path, args, {}, FilesFault{FILES_WRITE, index, EIO, 0}};
    run_in_child(run_with_fault, &run);
    const std::string touched = read_file(dir.file("BIG.TXT"));
    const std::vector<std::string> left = journals_in(dir.path);
    if (touched == text.raw || touched == text.clean || left.size() != 1) continue;
    const std::string journal = read_file(dir.file(left[0]));

    RunResult check = zivra(dir.path, {"-k1", "-wwork", "BIG.TXT"}, {});
    // Reported as a rewrite that waits, never as clean or as its torn bytes.
    EXPECT_EQ(check.exit_code, 3) << check.stderr_bytes;
    EXPECT_TRUE(contains(check.stderr_bytes, "interrupted rewrite: its journal waits"))
        << check.stderr_bytes;
    EXPECT_FALSE(contains(check.stderr_bytes, "would change.")) << check.stderr_bytes;
    EXPECT_TRUE(read_file(dir.file("BIG.TXT")) == touched) << "a check run wrote the file";
    ASSERT_EQ(journals_in(dir.path), left);
    EXPECT_TRUE(read_file(dir.file(left[0])) == journal) << "a check run changed the journal";

    RunResult next = zivra(dir.path, args, {});
    EXPECT_EQ(next.exit_code, 0) << next.stderr_bytes;
    EXPECT_TRUE(read_file(dir.file("BIG.TXT")) == text.clean);
    EXPECT_TRUE(journals_in(dir.path).empty());
    return;
  }
  FAIL() << "no failing write left a touched file and its journal";
}

namespace {

// The files of a run over several files in one directory: two small ones
// around one of several chunks, every one with blanks to strip.
struct ManyFiles {
  std::vector<std::string> names;
  std::vector<Text> texts;
};

ManyFiles many_files() {
  ManyFiles files;
  files.names = {"A.TXT", "B.TXT", "C.TXT"};
  files.texts = {dirty_text(300), dirty_text(150000), dirty_text(900)};
  return files;
}

void write_many(const ScratchDir& dir, const ManyFiles& files) {
  for (size_t i = 0; i < files.names.size(); ++i) {
    write_file(dir.file(files.names[i]), files.texts[i].raw);
  }
}

}  // namespace

// One journal serves every file of a directory in turn, its records cleared
// between them. A run over several files killed at every write: afterwards
// each file holds its text or its whole cleaned text, or a journal is left;
// the next run leaves every file cleaned and no journal.
TEST(Journal, KilledAtEveryWriteOverManyFiles) {
  if (!strace_kills()) GTEST_SKIP() << "strace cannot trace here (no ptrace): kill loop skipped";
  const ManyFiles files = many_files();
  bool finished = false;
  for (int when = 1; when < 200 && !finished; ++when) {
    const std::string what = "killed at write " + std::to_string(when);
    ScratchDir dir;
    std::filesystem::create_directory(dir.file("work"));
    write_many(dir, files);
    RunResult run = signalled_run(dir.path, "SIGKILL", when, {"-n3", "-wwork", "*.TXT"});
    finished = run.exit_code == 0;
    bool all_whole = true;
    for (size_t i = 0; i < files.names.size(); ++i) {
      const std::string now = read_file(dir.file(files.names[i]));
      if (now != files.texts[i].raw && now != files.texts[i].clean) all_whole = false;
    }
    if (!all_whole) {
      EXPECT_EQ(journals_in(dir.path).size(), 1u) << what;
    }
    RunResult next = zivra(dir.path, {"-n3", "-wwork", "*.TXT"});
    EXPECT_EQ(next.exit_code, 0) << what << next.stderr_bytes;
    for (size_t i = 0; i < files.names.size(); ++i) {
      EXPECT_TRUE(read_file(dir.file(files.names[i])) == files.texts[i].clean)
          << what << " " << files.names[i];
    }
    EXPECT_TRUE(journals_in(dir.path).empty()) << what;
    EXPECT_TRUE(names_in(dir.file("work")).empty()) << what;
  }
  EXPECT_TRUE(finished);
}

namespace {

const char kSharedJournal[] = "~ZJ0000000000000000.ZVJ";

// While the run's question about the read-only B.TXT waits, the directory's
// journal, held by the run since A.TXT, is replaced by another file of that
// name.
void replace_shared_journal(const std::string& dir) {
  const std::string name = dir + "/" + kSharedJournal;
  ASSERT_EQ(unlink(name.c_str()), 0);
  write_file(name, "another program's file");
}

}  // namespace

// The directory's journal is used only under its own name and never deleted
// for another's file: a name taken by a journal of another file (a dead
// run's) or by a file that replaced the run's own journal between two files
// stays as it is, and the files are cleaned with journals of their own.
TEST(Journal, DirectoryJournalTakenOrReplaced) {
  const ManyFiles files = many_files();
  {
    // A dead run's journal of another file holds the name: untouched. Its
    // run failed at the first write that left the file touched.
    ScratchDir dir;
    const Text other = dirty_text(2000);
    for (uint32_t index = 0; index < 16; ++index) {
      write_file(dir.file("OTHER.DOC"), other.raw);
      FaultRun failed{dir.path, {"-n3", "OTHER.DOC"}, {}, FilesFault{FILES_WRITE, index, EIO, 0}};
      run_in_child(run_with_fault, &failed);
      const std::string touched = read_file(dir.file("OTHER.DOC"));
      if (touched != other.raw && touched != other.clean) break;
    }
    ASSERT_EQ(journals_in(dir.path), std::vector<std::string>{kSharedJournal});
    const std::string left = read_file(dir.file(kSharedJournal));
    write_many(dir, files);
    RunResult run = zivra(dir.path, {"-n3", "*.TXT"});
    EXPECT_EQ(run.exit_code, 0) << run.stderr_bytes;
    for (size_t i = 0; i < files.names.size(); ++i) {
      EXPECT_TRUE(read_file(dir.file(files.names[i])) == files.texts[i].clean) << files.names[i];
    }
    EXPECT_EQ(journals_in(dir.path), std::vector<std::string>{kSharedJournal});
    EXPECT_TRUE(read_file(dir.file(kSharedJournal)) == left);
    // Its own file's next run finishes from it and deletes it.
    RunResult own = zivra(dir.path, {"-n3", "OTHER.DOC"});
    EXPECT_EQ(own.exit_code, 0) << own.stderr_bytes;
    EXPECT_TRUE(read_file(dir.file("OTHER.DOC")) == other.clean);
    EXPECT_TRUE(journals_in(dir.path).empty());
  }
  {
    // The run's own journal replaced between two files: the new file stays.
    ScratchDir dir;
    write_many(dir, files);
    chmod(dir.file("B.TXT").c_str(), 0444);
    RunResult run = run_at_question(dir.path, {"-n3", "*.TXT"}, replace_shared_journal);
    EXPECT_EQ(run.exit_code, 0) << run.stderr_bytes;
    for (size_t i = 0; i < files.names.size(); ++i) {
      EXPECT_TRUE(read_file(dir.file(files.names[i])) == files.texts[i].clean) << files.names[i];
    }
    EXPECT_EQ(read_file(dir.file(kSharedJournal)), "another program's file");
    EXPECT_EQ(journals_in(dir.path), std::vector<std::string>{kSharedJournal});
  }
}
