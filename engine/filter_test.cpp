// The filter: the program run with the target '-' on standard input, its
// standard output, standard error and exit code as a caller (git, an editor)
// sees them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/clean_reference.h"
#include "tests/test_support.h"

namespace {

// Lines of standard error: the filter writes error lines only.
size_t lines_of(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A Shift-JIS text of about size bytes that cleaning changes on every line:
// trailing blanks, a full-width space, a double-byte character whose second
// byte is 0x40 before the blanks.
std::string dirty_text(size_t size) {
  const std::string line = "\x82\xa0 text \x81\x40 \x88\x40  \t\n\n\n";
  std::string text;
  while (text.size() < size) text += line;
  return text;
}

struct FilterCase {
  const char* name;
  std::vector<std::string> args;
  std::string input;
  std::string output;  // standard output, exactly
  int exit_code;
  const char* error;  // what the one line of standard error says; null: nothing there
};

}  // namespace

// Standard input cleaned to standard output by the rules of a file; a
// refused text goes out as it came, with exit code 4 and one line; a check
// writes nothing to standard output and gives the check's exit code.
TEST(Filter, CleansRefusesAndChecksAStream) {
  const std::string dirty = "abc  \n\x81\x40x\x81\x40\r\n\n\n\n\x82\xa0\x81\x40 end \t";
  const std::string cleaned = "abc\n  x\r\n\n\x82\xa0   end";
  const std::string utf8 = "caf\xc3\xa9  \n";
  // A line longer than a chunk, not the last: the rest comes after it.
  const std::string long_line = std::string(70000, 'x') + "  \nrest  \n";
  // A 0x00 byte past the probe of the first 500 bytes, in a line that changes.
  const std::string late_nul = std::string(600, 'a') + "\n" + std::string("b\0c  \n", 6);
  // Option j: one Japanese sentence in each encoding, which decides it.
  const std::string euc =
      "\xc6\xfc\xcb\xdc\xb8\xec\xa4\xce\xca\xb8\xbe\xcf\xa4\xc7\xa4\xb9\xa1\xa3";
  const std::string sjis = "\x93\xfa\x96{\x8c\xea\x82\xcc\x95\xb6\x8f\xcd\x82\xc5\x82\xb7\x81\x42";
  const std::string u8 =
      "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe6\x96\x87\xe7\xab\xa0\xe3\x81\xa7\xe3\x81"
      "\x99\xe3\x80\x82";
  // EUC-JP that changes only as EUC-JP (as Shift-JIS its A1 A1 are two
  // half-width letters), and UTF-8 that changes only as Shift-JIS (ぁ is
  // E3 81 81, then '@': 81 40 after an odd run of lead bytes).
  const std::string euc_only = euc + "\n\xa4\xa2\xa1\xa1\n";
  const std::string utf8_not_sjis = u8 + "\nx\xe3\x81\x81@y\nx\xe3\x81\x81@\n";
  const std::vector<FilterCase> cases = {
      {"dirty", {"-m1", "-"}, dirty, cleaned, 0, nullptr},
      {"clean", {"-"}, "one\ntwo\n", "one\ntwo\n", 0, nullptr},
      {"empty", {"-"}, "", "", 0, nullptr},
      {"no final LF", {"-"}, "last  ", "last", 0, nullptr},
      {"only blanks", {"-"}, "  \t", "", 0, nullptr},
      {"z0 and l2",
       {"-z0", "-l2", "-"},
       "a\x81\x40\n\x81\x40 b\n\n\n\n",
       "a\n\x81\x40 b\n\n\n",
       0,
       nullptr},
      // o, e, a and t name or keep a file: a stream has none.
      {"o e a t", {"-oOUT.TXT", "-eBAK", "-a1", "-t1", "-"}, "x \n", "x\n", 0, nullptr},
      {"binary probe", {"-"}, "a\x01 \n", "a\x01 \n", 4, "binary file."},
      {"late 0x00", {"-"}, late_nul, late_nul, 4, "binary file."},
      {"line exceeded", {"-"}, long_line, long_line, 4, "line exceeded."},
      {"UTF-8", {"-"}, utf8, utf8, 4, "UTF-8 text."},
      {"check dirty", {"-k1", "-"}, dirty, "", 3, nullptr},
      {"check clean", {"-k1", "-"}, "one\n", "", 0, nullptr},
      {"check last line", {"-k1", "-"}, "one\ntwo ", "", 3, nullptr},
      {"check binary", {"-k1", "-"}, std::string("a\0b\n", 4), "", 4, "binary file."},
      {"check UTF-8", {"--check", "-"}, utf8, "", 4, "UTF-8 text."},
      // The records of -k2 and -k3 name standard input "-"; the text itself
      // is not written.
      {"lines",
       {"-k2", "-"},
       dirty,
       "-:1:4: trailing blanks\n-:2:1: trailing blanks, full-width spaces\n"
       "-:4:1: empty line beyond the limit\n-:5:1: empty line beyond the limit\n"
       "-:6:3: trailing blanks, full-width spaces\n",
       3,
       nullptr},
      {"lines of a clean text", {"-k2", "-"}, "one\n", "", 0, nullptr},
      // Option j: j1 decides the encoding from the whole text and cleans and
      // judges in it; jS, jE, jU clean as they say.
      {"j1 EUC-JP",
       {"-j1", "-"},
       euc + "\xa1\xa1 \n\xa4\xa2\xa1\xa1x\xa1\xa1\n",
       euc + "\n\xa4\xa2  x\n",
       0,
       nullptr},
      {"j1 EUC-JP judged as EUC-JP", {"-j1", "-k1", "-"}, euc_only, "", 3, nullptr},
      {"j0 EUC-JP judged as Shift-JIS", {"-k1", "-"}, euc_only, "", 0, nullptr},
      {"j1 UTF-8", {"-j1", "-"}, u8 + "\n\xe3\x80\x80x\xe3\x80\x80 \n", u8 + "\n  x\n", 0, nullptr},
      {"j1 z0 UTF-8",
       {"-j1", "-z0", "-"},
       u8 + "\n\xe3\x80\x80x\xe3\x80\x80\n",
       u8 + "\n\xe3\x80\x80x\n",
       0,
       nullptr},
      {"j1 UTF-8 judged as UTF-8", {"-j1", "-k1", "-"}, utf8_not_sjis, "", 0, nullptr},
      {"j1 UTF-8 left as it is", {"-j1", "-"}, utf8_not_sjis, utf8_not_sjis, 0, nullptr},
      {"jS UTF-8 as Shift-JIS", {"-jS", "-k1", "-"}, utf8_not_sjis, "", 3, nullptr},
      {"j1 Shift-JIS", {"-j1", "-"}, sjis + "\x81\x40\n", sjis + "\n", 0, nullptr},
      {"j1 ASCII", {"-j1", "-"}, "a \n", "a\n", 0, nullptr},
      {"j1 undecided", {"-j1", "-"}, "a\x80 \n", "a\x80 \n", 4, "encoding undecided."},
      {"j1 check undecided", {"-j1", "-k1", "-"}, "a\x80 \n", "", 4, "encoding undecided."},
      {"j1 lines",
       {"-j1", "-k2", "-"},
       euc + "\xa1\xa1\nok\n\xa4\xa2 \xa1\xa1\n",
       "-:1:19: trailing blanks\n-:3:3: trailing blanks\n",
       3,
       nullptr},
      {"jE", {"-jE", "-"}, "\xa4\xa2\xa1\xa1\n", "\xa4\xa2\n", 0, nullptr},
      {"jU", {"-jU", "-"}, "caf\xc3\xa9\xe3\x80\x80 \n", "caf\xc3\xa9\n", 0, nullptr},
      {"jS UTF-8 not refused", {"-jS", "-"}, utf8, "caf\xc3\xa9\n", 0, nullptr},
      {"JSON lines",
       {"-k3", "-"},
       "a \nb\n",
       "{\"path\":\"-\",\"line\":1,\"column\":2,\"what\":[\"trailing blanks\"]}\n"
       "{\"path\":\"-\",\"result\":\"would change\"}\n",
       3,
       nullptr},
      {"JSON of a clean text",
       {"-k3", "-"},
       "a\n",
       "{\"path\":\"-\",\"result\":\"unchanged\"}\n",
       0,
       nullptr},
      {"JSON of a refusal",
       {"-k3", "-"},
       utf8,
       "{\"path\":\"-\",\"result\":\"UTF-8 text\"}\n",
       4,
       "UTF-8 text."},
  };
  ScratchDir dir;
  for (const FilterCase& c : cases) {
    RunResult r = run_zivra_program(dir.path, c.args, {}, c.input);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name << ": " << r.stderr_bytes;
    EXPECT_EQ(hex(r.stdout_bytes), hex(c.output)) << c.name;
    if (c.error) {
      EXPECT_TRUE(contains(r.stderr_bytes, c.error)) << c.name << ": " << r.stderr_bytes;
      EXPECT_EQ(lines_of(r.stderr_bytes), 1u) << c.name << ": " << r.stderr_bytes;
    } else {
      // No banner, no result line, no cursor or bell.
      EXPECT_EQ(r.stderr_bytes, "") << c.name;
    }
  }
  // Nothing was written beside the stream.
  EXPECT_TRUE(names_in(dir.path).empty());
}

// A text larger than the memory of the machine spills to the temporary file
// and comes out whole; a refusal found at its very end still gives back the
// input as it came, from the store and the temporary file; the temporary file
// is gone afterwards.
TEST(Filter, LargeInputSpillsInBoundedMemory) {
  ScratchDir dir;
  const std::string work = dir.file("work");
  ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
  const std::vector<std::string> env = {"ZIVRA_MACHINE=mem=1M,ems=off", "TMP=" + work};
  const std::string dirty = dirty_text(5u << 20);

  RunResult cleaned = run_zivra_program(dir.path, {"-"}, env, dirty);
  EXPECT_EQ(cleaned.exit_code, 0) << cleaned.stderr_bytes;
  EXPECT_EQ(cleaned.stderr_bytes, "");
  EXPECT_TRUE(cleaned.stdout_bytes == reference_clean(dirty, true, 1)) << "cleaned text differs";

  // Under j1 an EUC-JP text is judged again from what was kept, the
  // temporary file included, in a check run too.
  std::string euc;
  while (euc.size() < (5u << 20))
    euc += "\xa4\xb3\xa4\xec\xa4\xcf\xc6\xfc\xcb\xdc\xb8\xec\xa1\xa1 \n\n\n";
  RunResult decided = run_zivra_program(dir.path, {"-j1", "-"}, env, euc);
  EXPECT_EQ(decided.exit_code, 0) << decided.stderr_bytes;
  EXPECT_TRUE(decided.stdout_bytes == reference_clean(TextEncoding::EUC_JP, euc, true, 1))
      << "cleaned EUC-JP text differs";
  RunResult checked = run_zivra_program(dir.path, {"-j1", "-k1", "-"}, env, euc);
  EXPECT_EQ(checked.exit_code, 3) << checked.stderr_bytes;
  EXPECT_EQ(checked.stdout_bytes, "");

  const std::string refused = dirty + "\xef\xbb\xbf\xc3\xa9" + std::string(1, '\0');
  RunResult kept = run_zivra_program(dir.path, {"-"}, env, refused);
  EXPECT_EQ(kept.exit_code, 4);
  EXPECT_TRUE(contains(kept.stderr_bytes, "binary file.")) << kept.stderr_bytes;
  EXPECT_TRUE(kept.stdout_bytes == refused) << "the input did not come back as it was";

  // A line too long in the middle: what was kept, then the rest passed through.
  const std::string middle = dirty.substr(0, 3u << 20) + std::string(70000, 'y') + dirty;
  RunResult passed = run_zivra_program(dir.path, {"-"}, env, middle);
  EXPECT_EQ(passed.exit_code, 4);
  EXPECT_TRUE(passed.stdout_bytes == middle) << "the input did not come back as it was";
  EXPECT_TRUE(names_in(work).empty());
}

// No room to keep the text (the temporary file's disk fills up): refused,
// and the input still comes back whole, the piece that half reached the
// temporary file included.
TEST(Filter, NoRoomToKeepTheTextGivesItBack) {
  ScratchDir dir;
  SmallDisk disk(dir.file("small"), "1m");
  REQUIRE_MOUNTED(disk);
  const std::string text = dirty_text(4u << 20);
  RunResult r =
      run_zivra_program(dir.path, {"-w" + disk.path, "-"}, {"ZIVRA_MACHINE=mem=1M,ems=off"}, text);
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_TRUE(contains(r.stderr_bytes, "disk full? [tmp]")) << r.stderr_bytes;
  EXPECT_EQ(lines_of(r.stderr_bytes), 1u) << r.stderr_bytes;
  EXPECT_TRUE(r.stdout_bytes == text) << "the input did not come back as it was";
  EXPECT_TRUE(names_in(disk.path).empty());
}

// '-' from the ZIVRA variable or a response file counts as on the command
// line: the only target of the expanded line makes the filter.
TEST(Filter, TargetsOfTheWholeExpandedLineCount) {
  ScratchDir dir;
  write_file(dir.file("list"), "-\r\n");
  RunResult listed = run_zivra_program(dir.path, {"-m1", "@list"}, {}, "a \n");
  EXPECT_EQ(listed.exit_code, 0) << listed.stderr_bytes;
  EXPECT_EQ(listed.stdout_bytes, "a\n");
  RunResult variable = run_zivra_program(dir.path, {}, {"ZIVRA=-m1 -"}, "b \n");
  EXPECT_EQ(variable.exit_code, 0) << variable.stderr_bytes;
  EXPECT_EQ(variable.stdout_bytes, "b\n");
  write_file(dir.file("a.txt"), "a  \n");
  RunResult beside = run_zivra_program(dir.path, {"a.txt"}, {"ZIVRA=-"}, "c \n");
  EXPECT_EQ(beside.exit_code, 1);
  EXPECT_EQ(read_file(dir.file("a.txt")), "a  \n");
}

// A question is answered by option m, and no without it: standard input is
// the text, never keys. Question 1's no ends the run before the text is read.
TEST(Filter, QuestionsAreAnsweredByOptionMOrNo) {
  ScratchDir dir;
  RunResult no = run_zivra_program(dir.path, {"-q", "-"}, {}, "y\ny\n");
  EXPECT_EQ(no.exit_code, 1);
  EXPECT_EQ(no.stdout_bytes, "");
  EXPECT_TRUE(contains(no.stderr_bytes, "Continue ? [Y/n] n")) << no.stderr_bytes;
  EXPECT_EQ(lines_of(no.stderr_bytes), 1u) << no.stderr_bytes;

  RunResult yes = run_zivra_program(dir.path, {"-m1", "-q", "-"}, {}, "y \n");
  EXPECT_EQ(yes.exit_code, 0);
  EXPECT_EQ(yes.stdout_bytes, "y\n");
  EXPECT_EQ(yes.stderr_bytes, "");
}

// '-' is standard input only alone, before --: beside other targets the run
// does not begin; after -- it is a file named -.
TEST(Filter, DashIsStandardInputOnlyAlone) {
  ScratchDir dir;
  write_file(dir.file("a.txt"), "a  \n");
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-", "a.txt"}, {"a.txt", "-"}, {"-", "-"}}) {
    RunResult r = run_zivra_program(dir.path, args, {}, "x  \n");
    EXPECT_EQ(r.exit_code, 1) << args[0] << " " << args[1];
    EXPECT_EQ(r.stdout_bytes, "");
    EXPECT_TRUE(contains(r.stderr_bytes, "must be the only target")) << r.stderr_bytes;
  }
  EXPECT_EQ(read_file(dir.file("a.txt")), "a  \n");

  write_file(dir.file("-"), "file  \n");
  RunResult file = run_zivra_program(dir.path, {"-m1", "--", "-"}, {}, "stdin  \n");
  EXPECT_EQ(file.exit_code, 0) << file.stderr_bytes;
  EXPECT_EQ(file.stdout_bytes, "");
  EXPECT_EQ(read_file(dir.file("-")), "file\n");
  // /- gives '-' its meaning back.
  RunResult back = run_zivra_program(dir.path, {"--", "/-", "-"}, {}, "stdin  \n");
  EXPECT_EQ(back.exit_code, 0) << back.stderr_bytes;
  EXPECT_EQ(back.stdout_bytes, "stdin\n");
}

// A standard output that cannot take the text: a full disk, a reader that
// has gone. Exit code 1 and one line; the run never reports success.
TEST(Filter, OutputThatFailsEndsWithAnError) {
  ScratchDir dir;
  write_file(dir.file("in"), dirty_text(1u << 20));
  ChildStreams full;
  full.input = open_for_child(dir.file("in"), false);
  full.output = open("/dev/full", O_WRONLY | O_CLOEXEC);
  full.error = open_for_child(dir.file("err"), true);
  ASSERT_GE(full.output, 0);
  pid_t pid = start_child(dir.path, {ZIVRA_BINARY, "-"}, {}, full);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_TRUE(contains(read_file(dir.file("err")), "disk full? [out]"))
      << read_file(dir.file("err"));

  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  close(ends[0]);  // nobody reads
  ChildStreams gone;
  gone.input = open_for_child(dir.file("in"), false);
  gone.output = ends[1];
  gone.error = open_for_child(dir.file("err"), true);
  pid = start_child(dir.path, {ZIVRA_BINARY, "-"}, {}, gone);
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by a signal";
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_TRUE(contains(read_file(dir.file("err")), "open error. [out]"))
      << read_file(dir.file("err"));
  for (int fd : {full.input, full.output, full.error, gone.input, gone.error, ends[1]}) close(fd);
}

// Standard input that is a terminal holds keys, not a text: the run does
// not begin. Ctrl-C (SIGINT) while the text is awaited ends the run as a
// user abort, with nothing on standard output.
TEST(Filter, TerminalInputIsRefusedAndInterruptEndsTheWait) {
  ScratchDir dir;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  ChildStreams tty;
  tty.input = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  tty.output = open_for_child(dir.file("out"), true);
  tty.error = open_for_child(dir.file("err"), true);
  pid_t pid = start_child(dir.path, {ZIVRA_BINARY, "-m1", "-"}, {}, tty);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_TRUE(contains(read_file(dir.file("err")), "standard input is a terminal"))
      << read_file(dir.file("err"));
  close(tty.input);
  close(master);

  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  ASSERT_EQ(write(ends[1], "half a text  \n", 14), 14);
  ChildStreams silent = tty;
  silent.input = ends[0];
  pid = start_child(dir.path, {ZIVRA_BINARY, "-m1", "-"}, {}, silent);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(pid, SIGINT);
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(read_file(dir.file("out")), "");
  EXPECT_TRUE(contains(read_file(dir.file("err")), "User abort!")) << read_file(dir.file("err"));
  for (int fd : {ends[0], ends[1], tty.output, tty.error}) close(fd);
}
