// Tests of target expansion: the 12-column display name and the full path in
// process, and the search through the zivra program on directories the tests
// make (order, no match, directories, case and separators, option o), and
// names holding escape sequences shown safely, in exact bytes and in a
// terminal.
#include "driver/targets.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "console/pc98_console.h"
#include "console/sjis.h"
#include "driver/run.h"
#include "gtest/gtest.h"
#include "platform/console_test_helper.h"
#include "platform/files_test_helper.h"
#include "platform/screen_test_helper.h"
#include "tests/test_support.h"
#include "tests/tmux_support.h"

namespace {

RunResult zivra(const ScratchDir& dir, const std::vector<std::string>& args) {
  return run_zivra_program(dir.path, args, kCleanEnvironment);
}

// The error line of a target that matched nothing, at message level 0.
std::string no_match_line(const std::string& name) {
  return "\x1b[80D\x1b[31m==>\x1b[m " + name + "\x1b[K\r\n";
}

// The short result line of a finished file at message level 2.
std::string result_line(const std::string& display_name) {
  return "\x1b[80D==> " + display_name + "\x1b[K\r\n";
}

// The canonical DOS name of an existing host directory: C: and the real path
// in capitals with backslashes.
std::string dos_name_of(const std::string& host_dir) {
  std::string name = "C:" + std::filesystem::canonical(host_dir).string();
  std::replace(name.begin(), name.end(), '/', '\\');
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

const std::string kDirty = "text  \r\n";
const std::string kClean = "text\r\n";

}  // namespace

TEST(Targets, DisplayNameLayout) {
  struct Case {
    const char* found;
    const char* shown;
  } cases[] = {
      {"MEMO.TXT", "MEMO    .TXT"},             // 8 + 4 columns
      {"README", "README      "},               // no dot: 4 blanks for the extension
      {"A.B", "A       .B  "},                  // short parts padded
      {"VERYLONGNAME.TEXT", "VERYLONG.TEX"},    // long host names cut to the layout
      {"a.b.c", "a       .b.c"},                // the name part ends at the first dot
      {".profile", "        .pro"},             // a hidden host name: empty name part
      {"\x95\x5c.TXT", "\x95\x5c      .TXT"},   // a full-width character takes 2 columns
      {"\x85\x40.TXT", "\x85\x40       .TXT"},  // 0x8540 .. 0x869E take 1 column
      {"ABCDEFG\x95\x5c.TXT",
       "ABCDEFG\x95\x5c.TXT"},                  // a character from the 8th byte is kept whole
      {"A.BC\x95\x5c", "A       .BC\x95\x5c"},  // likewise in the extension
      {"\xe0.TXT", "\xe0       .TXT"},          // a lead byte without a trail byte is one byte
      // Control bytes are shown as stand-ins of one column each; a lone lead
      // byte of 0x81..0x9F is one of them.
      {"\x95.TXT", "?       .TXT"},
      {"\x1b[2J.TXT", "?[2J    .TXT"},
      {"\x1b]2;T\x07.TXT", "?]2;T?  .TXT"},
      {"\x1b[?1049h.\x1b[K", "?[?1049h.?[K"},
      {"A\r\n.\x7f\x9b", "A??     .?? "},
      {"\x80\x85.\x9f", "??      .?  "},
      {"ABCDEFG\x1b[2J", "ABCDEFG?    "},
      // Characters whose second byte lies in 0x80..0x9F stay whole.
      {"ABCDEFG\x88\x9f.\x81\x80", "ABCDEFG\x88\x9f.\x81\x80 "},
      // the longest layout: half-width characters of 2 bytes per column
      {"\x85\x40\x85\x40\x85\x40\x85\x40.\x85\x41\x85\x42",
       "\x85\x40\x85\x40\x85\x40\x85\x40    .\x85\x41\x85\x42 "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::string(make_display_name(c.found)), c.shown) << c.found;
  }
}

TEST(Targets, FullPathOfFoundFile) {
  ScratchDir dir;
  std::string base = dos_name_of(dir.path);
  struct Case {
    std::string pattern;
    const char* found;
    std::string path;
  } cases[] = {
      // the directory of the canonical name, the found name in capitals
      {dir.path + "/*.TXT", "memo.txt", base + "\\MEMO.TXT"},
      // the second byte of a double-byte character is no letter to capitalise
      {dir.path + "/*.*", "\x82\x61x.txt", base + "\\\x82\x61X.TXT"},
      // no canonical name (an unknown drive): the pattern's own directory part
      {"Q:nope/*.txt", "memo.txt", "Q:NOPE\\MEMO.TXT"},
      {"q:*.txt", "memo.txt", "Q:MEMO.TXT"},
  };
  for (const Case& c : cases) {
    char* path = make_full_path(c.pattern.c_str(), c.found);
    ASSERT_NE(path, nullptr) << c.pattern;
    EXPECT_EQ(std::string(path), c.path) << c.pattern;
    std::free(path);
  }
}

// A directory whose name ends in a character with the second byte 0x5C keeps
// that character whole, and the separator after it, whichever separator the
// pattern used.
TEST(Targets, FullPathInDirectoryEndingIn5C) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.file("\xe8\xa1\xa8"));  // 表, 0x95 0x5C in Shift-JIS
  for (const char* separator : {"/", "\\"}) {
    std::string pattern = dir.path + "/\x95\x5c" + separator + "m*.*";
    char* path = make_full_path(pattern.c_str(), "memo.txt");
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::string(path), dos_name_of(dir.path) + "\\\x95\x5c\\MEMO.TXT") << separator;
    std::free(path);
  }
}

// *.TXT hands every file to the pipeline, in the order of their names.
TEST(Targets, WildCardInNameOrder) {
  ScratchDir dir;
  for (const char* name : {"C.TXT", "A.TXT", "B.TXT", "D.DOC"}) write_file(dir.file(name), kDirty);
  RunResult run = zivra(dir, {"-n2", "*.TXT"});
  EXPECT_EQ(run.exit_code, 0);
  size_t a = run.stderr_bytes.find(result_line("A       .TXT"));
  size_t b = run.stderr_bytes.find(result_line("B       .TXT"));
  size_t c = run.stderr_bytes.find(result_line("C       .TXT"));
  ASSERT_NE(c, std::string::npos) << run.stderr_bytes;
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) EXPECT_EQ(read_file(dir.file(name)), kClean);
  EXPECT_EQ(read_file(dir.file("D.DOC")), kDirty);
}

// Targets that match nothing are reported by their name in capitals with
// backslashes, and the run goes on; a directory is not a match, its files are
// reached with a wild card; lower case and '/' reach the same files.
TEST(Targets, NoMatchDirectoriesCaseAndSeparators) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.file("WORK"));
  std::filesystem::create_directory(dir.file("sub"));
  write_file(dir.file("WORK/W.TXT"), kDirty);
  write_file(dir.file("sub/Memo.txt"), kDirty);
  RunResult run = zivra(dir, {"-n0", "nope*.txt", "sub/nope.txt", "WORK", "WORK\\"});
  EXPECT_EQ(run.exit_code, 0);
  for (const char* name : {"NOPE*.TXT", "SUB\\NOPE.TXT", "WORK", "WORK\\"}) {
    EXPECT_TRUE(contains(run.stderr_bytes, no_match_line(name))) << name;
  }
  EXPECT_EQ(read_file(dir.file("WORK/W.TXT")), kDirty);

  run = zivra(dir, {"-n2", "work\\*.*", "sub/memo.txt"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(read_file(dir.file("WORK/W.TXT")), kClean);
  EXPECT_EQ(read_file(dir.file("sub/Memo.txt")), kClean);
  EXPECT_TRUE(contains(run.stderr_bytes, result_line("Memo    .txt"))) << run.stderr_bytes;
}

// Two host files whose names differ only by case: the one whose name is
// its own capitals is cleaned, and the other is never written with its
// neighbour's text (it is cleaned as itself or passed over).
TEST(Targets, NamesDifferingByCase) {
  ScratchDir dir;
  write_file(dir.file("NOTE.TXT"), "upper  \r\n");
  write_file(dir.file("note.txt"), "lower  \r\n");
  RunResult run = zivra(dir, {"-n3", "*.TXT"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(read_file(dir.file("NOTE.TXT")), "upper\r\n");
  std::string lower = read_file(dir.file("note.txt"));
  EXPECT_TRUE(lower == "lower  \r\n" || lower == "lower\r\n") << lower;
}

// A token longer than 125 bytes is searched as its first 125 bytes.
TEST(Targets, LongPatternCut) {
  ScratchDir dir;
  write_file(dir.file("MEMO.TXT"), kDirty);
  std::string token;
  for (int i = 0; i < 58; ++i) token += "./";
  token += "MEMO.TXT?";  // byte 125 is the '?'
  ASSERT_EQ(token.size(), 125u);
  RunResult run = zivra(dir, {"-n3", token + "XYZ"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(read_file(dir.file("MEMO.TXT")), kClean);
}

// Option o names the output of the first file of the next target only, also
// when that target matches nothing.
TEST(Targets, OutputNameForFirstFileOnly) {
  {
    ScratchDir dir;
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) write_file(dir.file(name), kDirty);
    RunResult run = zivra(dir, {"-n3", "-oRESULT.OUT", "*.TXT"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(read_file(dir.file("RESULT.OUT")), kClean);
    EXPECT_EQ(read_file(dir.file("A.TXT")), kDirty);
    EXPECT_EQ(read_file(dir.file("B.TXT")), kClean);
    EXPECT_EQ(read_file(dir.file("C.TXT")), kClean);
  }
  {
    ScratchDir dir;
    write_file(dir.file("B.TXT"), kDirty);
    RunResult run = zivra(dir, {"-n3", "-oRESULT.OUT", "NOPE.TXT", "B.TXT"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_FALSE(file_exists(dir.file("RESULT.OUT")));
    EXPECT_EQ(read_file(dir.file("B.TXT")), kClean);
  }
}

namespace {

// Host names that, written raw, would clear the screen, set the window
// title, switch to the alternate screen, turn mouse reporting on and break
// the line; with the display names that stand for them. A name that holds
// the DOS wild card '?' is found, but cannot be opened by that name: its
// open error names it, and the file stays as it was.
struct HostileName {
  const char* host;
  const char* shown;
  bool cleaned;
};
const HostileName kHostileNames[] = {
    {"\x1b]2;PWN\x07.TXT", "?]2;PWN?.TXT", true},  // sets the window title
    {"\x1b[?1049h.TXT", "?[?1049h.TXT", false},    // the alternate screen
    {"\x1b[?1000h.TXT", "?[?1000h.TXT", false},    // mouse reporting
    {"\x1b[2J.TXT", "?[2J    .TXT", true},         // clears the screen
    {"A\r\nB.TXT", "A??B    .TXT", true},          // breaks the line
};

// The start of the line that ends the file's part of the run: its result
// line, or its error line.
std::string final_line(const HostileName& n) {
  return std::string(n.cleaned ? "\x1b[80D==> " : "\x1b[80D\x1b[31m==>\x1b[m ") + n.shown;
}

void expect_files_after_run(const ScratchDir& dir) {
  for (const HostileName& n : kHostileNames) {
    EXPECT_EQ(read_file(dir.file(n.host)), n.cleaned ? kClean : kDirty) << n.shown;
  }
}
// A target that matches nothing, reported by its name: it would set the title.
const char kHostileToken[] = "\x1b]2;GONE\x07.TXT";
const char kHostileTokenShown[] = "?]2;GONE?.TXT";

// Where the console bytes hold a control byte that is not part of one of the
// program's own sequences (escape sequences, CR LF, the bell): its index, or
// npos when there is none. Double-byte characters are stepped over whole.
size_t foreign_control_at(const std::string& bytes) {
  const char* own[] = {"\x1b[36m", "\x1b[37m", "\x1b[m", "\x1b[31m", "\x1b[33m", "\x1b[>5h",
                       "\x1b[>5l", "\x1b[80D", "\x1b[K", "\x1b[s",   "\x1b[u",   "\x1b[4D"};
  size_t i = 0;
  while (i < bytes.size()) {
    const uint8_t b = static_cast<uint8_t>(bytes[i]);
    const uint8_t next = i + 1 < bytes.size() ? static_cast<uint8_t>(bytes[i + 1]) : 0;
    if (is_lead_byte(b) && is_trail_byte(next)) {
      i += 2;
    } else if (b == 0x1b) {
      size_t length = 0;
      for (const char* sequence : own) {
        if (bytes.compare(i, std::strlen(sequence), sequence) == 0) length = std::strlen(sequence);
      }
      if (length == 0) return i;
      i += length;
    } else if (b == '\r' && next == '\n') {
      i += 2;
    } else if (b == '\a' || (b >= 0x20 && b < 0x7F) || b >= 0xA0) {
      ++i;
    } else {
      return i;
    }
  }
  return std::string::npos;
}

struct CapturedRun {
  std::string dir;
  std::vector<std::string> args;
};

// The whole run in a child with the console captured: the program's exact
// bytes go to standard output.
void run_with_capture(void* context) {
  CapturedRun* c = static_cast<CapturedRun*>(context);
  if (chdir(c->dir.c_str()) != 0) std::exit(126);
  console_state_reset_for_test();
  screen_reset_for_test(SCREEN_ASK_STANDARD_ERROR);
  unsetenv("ZIVRA");
  std::string bytes;
  console_capture_for_test(&bytes);
  std::vector<char*> argv;
  std::string name = "zivra";
  argv.push_back(name.data());
  for (std::string& a : c->args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int code = run_zivra(static_cast<int>(c->args.size() + 1), argv.data());
  console_capture_for_test(nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
  std::exit(code);
}

}  // namespace

// Files whose names hold escape sequences and line ends are found and
// cleaned; the program's bytes name them with stand-ins, and the only
// control bytes they hold are the program's own.
TEST(Targets, HostileNamesInExactBytes) {
  ScratchDir dir;
  for (const HostileName& n : kHostileNames) write_file(dir.file(n.host), kDirty);
  for (const char* level : {"-n0", "-n2"}) {
    CapturedRun run{dir.path, {"-m2", level, "*.TXT", kHostileToken}};
    RunResult r = run_in_child(run_with_capture, &run);
    EXPECT_EQ(r.exit_code, 0) << level;
    const std::string& bytes = r.stdout_bytes;
    for (const HostileName& n : kHostileNames) {
      EXPECT_TRUE(contains(bytes, final_line(n))) << level << " " << n.shown << "\n" << bytes;
    }
    EXPECT_TRUE(contains(bytes, no_match_line(kHostileTokenShown))) << level << "\n" << bytes;
    size_t foreign = foreign_control_at(bytes);
    EXPECT_EQ(foreign, std::string::npos) << level << " at " << foreign << "\n" << bytes;
  }
  expect_files_after_run(dir);
}

// The same names in a real terminal: the window title and its modes are
// what they were, and the stand-ins are on the screen.
TEST(Targets, HostileNamesInATerminal) {
  if (!tmux_available()) GTEST_SKIP() << "tmux is not installed";
  ScratchDir dir;
  for (const HostileName& n : kHostileNames) write_file(dir.file(n.host), kDirty);
  TmuxSession tmux;
  // The hostile token is made by the shell, from printf's octal escapes.
  std::string command =
      std::string(ZIVRA_BINARY) + " -m2 -n2 '*.TXT' \"$(printf '\\033]2;GONE\\007.TXT')\"";
  ASSERT_TRUE(tmux_start(tmux, command, dir.path,
                         {"LANG=C.UTF-8", "LC_ALL=", "LC_CTYPE=", "ZIVRA", "ZIVRA_MACHINE"}));
  ASSERT_EQ(tmux_exit_code(tmux), 0) << tmux_capture(tmux);
  EXPECT_TRUE(tmux_wait_for_text(tmux, kHostileTokenShown)) << tmux_capture(tmux);
  std::string screen = tmux_capture(tmux);
  for (const HostileName& n : kHostileNames) {
    EXPECT_TRUE(contains(screen, std::string("==> ") + n.shown)) << n.shown << "\n" << screen;
  }
  RunResult state = run_command(dir.path, {"tmux", "-S", tmux.socket, "display", "-p", "-t", "test",
                                           "#{pane_title}|#{alternate_on}|#{mouse_any_flag}"});
  ASSERT_EQ(state.exit_code, 0);
  EXPECT_FALSE(contains(state.stdout_bytes, "PWN")) << state.stdout_bytes;
  EXPECT_FALSE(contains(state.stdout_bytes, "GONE")) << state.stdout_bytes;
  EXPECT_TRUE(contains(state.stdout_bytes, "|0|0\n")) << state.stdout_bytes;
  expect_files_after_run(dir);
}

namespace {

// A directory a few levels down, in small letters (so that the capitals the
// program names files by are no host path of their own), holding count
// files of a few lines with trailing blanks, also in small letters.
std::string make_many_files(const ScratchDir& dir, int count) {
  const std::string work = dir.file("deep/er/work");
  std::filesystem::create_directories(work);
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/memo%03d.txt", i);
    write_file(work + name, "line one  \r\nline two\t\r\n\r\nline three\r\n");
  }
  return work;
}

// What a run in process over a directory of files cost the file service.
struct ServiceCounts {
  uint64_t part_lookups;     // names looked up part by part
  uint64_t directory_reads;  // listings read from the host
  uint64_t opens;            // files_open calls
  uint64_t made;             // files made new (files_create_new and its private form)
  uint64_t deleted;          // files_delete calls
};

struct CountedRun {
  std::string dir;       // working directory
  ServiceCounts counts;  // filled by the child, read back from its output
};

void run_and_count(void* context) {
  CountedRun* run = static_cast<CountedRun*>(context);
  if (chdir(run->dir.c_str()) != 0) std::exit(126);
  if (!fresh_run_state()) std::exit(125);
  // The service's clock stands still just after the test made the files:
  // every directory counts as just changed for the whole run, whatever the
  // speed of the machine, so the counts do not depend on it.
  struct stat st {};
  if (stat(".", &st) != 0) std::exit(124);
  const int64_t modified =
      static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  const int64_t changed = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  files_clock_for_test(std::max(modified, changed));
  int code = run_zivra_here({"-n3", "*.TXT"});
  std::printf("%llu %llu %llu %llu %llu\n",
              static_cast<unsigned long long>(files_part_lookups_for_test()),
              static_cast<unsigned long long>(files_directory_reads_for_test()),
              static_cast<unsigned long long>(files_calls_for_test(FILES_OPEN)),
              static_cast<unsigned long long>(files_calls_for_test(FILES_CREATE)),
              static_cast<unsigned long long>(files_calls_for_test(FILES_DELETE)));
  std::fflush(stdout);
  std::exit(code);
}

ServiceCounts counted_run(const std::string& work) {
  CountedRun run{work, {0, 0, 0, 0, 0}};
  RunResult r = run_in_child(run_and_count, &run);
  EXPECT_EQ(r.exit_code, 0) << r.stderr_bytes;
  unsigned long long lookups = 0;
  unsigned long long reads = 0;
  unsigned long long opens = 0;
  unsigned long long made = 0;
  unsigned long long deleted = 0;
  EXPECT_EQ(std::sscanf(r.stdout_bytes.c_str(), "%llu %llu %llu %llu %llu", &lookups, &reads,
                        &opens, &made, &deleted),
            5)
      << r.stdout_bytes;
  return ServiceCounts{lookups, reads, opens, made, deleted};
}

// The file-system calls that strace counts: opens, looks at files and
// directories, reads, writes, seeks, cuts, closes, directory reads, deletes,
// attribute and time changes, flushes (not memory mappings, which a
// sanitizer makes of its own).
const char kFileCalls[] =
    "trace=openat,open,creat,newfstatat,fstat,stat,lstat,statx,access,faccessat,faccessat2,"
    "read,pread64,readv,write,pwrite64,writev,lseek,ftruncate,truncate,close,getdents64,"
    "unlink,unlinkat,rename,renameat,renameat2,chmod,fchmod,fchmodat,utimensat,fsync,"
    "fdatasync,statfs,fstatfs,getcwd,readlink,readlinkat,fcntl,ioctl";

// The file-system calls (kFileCalls) of the program run over the files of
// work under strace, or -1 when the count could not be had.
long traced_file_calls(const ScratchDir& dir, const std::string& work) {
  const std::string trace = dir.file("calls.txt");
  RunResult r = run_command(
      work, {"strace", "-f", "-c", "-o", trace, "-e", kFileCalls, ZIVRA_BINARY, "-n3", "*.TXT"},
      {"TMP", "TEMP", "ZIVRA", "ZIVRA_MACHINE", "ASAN_OPTIONS=detect_leaks=0"});
  if (r.exit_code != 0) return -1;
  // The last line: "100.00 seconds usecs calls errors total" (errors may be empty).
  std::string text = read_file(trace);
  size_t at = text.rfind("total");
  if (at == std::string::npos) return -1;
  size_t start = text.rfind('\n', at);
  std::vector<std::string> fields;
  std::string line = text.substr(start + 1, at - start - 1);
  for (size_t i = 0; i < line.size();) {
    size_t end = line.find(' ', i);
    if (end == std::string::npos) end = line.size();
    if (end > i) fields.push_back(line.substr(i, end - i));
    i = end + 1;
  }
  // percent, seconds, usecs/call, calls[, errors]
  return fields.size() >= 4 ? std::atol(fields[3].c_str()) : -1;
}

}  // namespace

// The work done per file of a wild-card target has a fixed budget. The
// search reads its directory once and resolves its canonical name once: the
// files it hands out are opened once (for the probe and the reading) without
// a name looked up part by part, however deep the directory, and no
// directory is read again per file; the only names looked up are the
// journals' (beside the file and in the work directory). The directory's
// journal is made once for all its files and deleted once, after the last.
// Under strace, each changed file of fewer bytes than the probe costs at
// most 42 file-system calls, the journal's included (its records, each
// placed by a seek).
TEST(Targets, ManyFilesCostAFixedNumberOfCalls) {
  ScratchDir few_dir;
  ScratchDir more_dir;
  const int kFew = 10;
  const int kMore = 50;
  const std::string few = make_many_files(few_dir, kFew);
  const std::string more = make_many_files(more_dir, kMore);
  ServiceCounts a = counted_run(few);
  ServiceCounts b = counted_run(more);
  EXPECT_EQ(read_file(more + "/memo029.txt"), "line one\r\nline two\r\n\r\nline three\r\n");
  EXPECT_LE(b.part_lookups - a.part_lookups, 3u * (kMore - kFew)) << "names looked up per file";
  EXPECT_EQ(b.directory_reads, a.directory_reads) << "a directory read again for every file";
  EXPECT_LE(b.opens - a.opens, 1u * (kMore - kFew)) << "one open to probe and read";
  EXPECT_EQ(b.made, a.made) << "a journal made for every file";
  EXPECT_EQ(b.deleted, a.deleted) << "a journal deleted for every file";

  RunResult probe = run_command(few_dir.path, {"strace", "-o", "/dev/null", "true"});
  if (probe.exit_code != 0) GTEST_SKIP() << "strace cannot trace here";
  ScratchDir again_few;
  ScratchDir again_more;
  long calls_few = traced_file_calls(again_few, make_many_files(again_few, kFew));
  long calls_more = traced_file_calls(again_more, make_many_files(again_more, kMore));
  ASSERT_GT(calls_few, 0);
  ASSERT_GT(calls_more, calls_few);
  // The first listings may be read while the test's own writes are still
  // fresh or not, as the machine's speed has it: a few calls, once per run,
  // fewer than one more call per file would add.
  const long kStart = 30;
  const long per_file = 42L;
  EXPECT_LE(calls_more - calls_few, per_file * (kMore - kFew) + kStart)
      << "file-system calls per file: "
      << static_cast<double>(calls_more - calls_few) / (kMore - kFew);
}
