// The command line as a Linux shell gives it, end to end through the program:
// Japanese names in UTF-8 (a glob, xargs -0, a response file), absolute host
// paths, mistyped ones, '/' options, an argument or a response-file line
// holding a blank, --help and --version; in a UTF-8 locale and in the C
// locale.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/test_support.h"
#include "tests/tmux_support.h"

namespace {

const char* const LOCALES[] = {"LC_ALL=C.UTF-8", "LC_ALL=C"};

// Text with trailing blanks (a full-width space among them), and its cleaned form.
std::string dirty_text() {
  return to_cp932("記録\u3000") + "  \r\nb\t\r\n";
}
std::string clean_text() {
  return to_cp932("記録") + "\r\nb\r\n";
}

// A tree of Japanese names (UTF-8 on the host), every file dirty:
//   議事録/会議.txt  議事録/ascii.txt  議事録/下書き/メモ.txt
//   other/keep.txt  notes  old.txt  notes old.txt
struct JapaneseTree {
  ScratchDir dir;
  JapaneseTree() {
    std::filesystem::create_directories(dir.file("議事録/下書き"));
    std::filesystem::create_directories(dir.file("other"));
    for (const char* name : {"議事録/会議.txt", "議事録/ascii.txt", "議事録/下書き/メモ.txt",
                             "other/keep.txt", "notes", "old.txt", "notes old.txt"}) {
      write_file(dir.file(name), dirty_text());
    }
  }
  std::string path(const std::string& name) const { return dir.file(name); }
};

// Every regular file under root with its bytes, inode and modification time.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    struct stat st;
    stat(entry.path().c_str(), &st);
    files[entry.path().string()] =
        read_file(entry.path().string()) + "|" + std::to_string(st.st_ino) + "|" +
        std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  }
  return files;
}

// Checks that exactly the files named in cleaned (relative to the tree) hold
// the clean text and that every other file is as snapshot before left it.
void expect_only_cleaned(const JapaneseTree& tree, const std::map<std::string, std::string>& before,
                         const std::vector<std::string>& cleaned, const std::string& comment) {
  std::map<std::string, std::string> after = snapshot(tree.dir.path);
  for (const std::string& name : cleaned) {
    EXPECT_EQ(read_file(tree.path(name)), clean_text()) << comment << ": " << name;
    after.erase(tree.path(name));
  }
  for (const auto& [path, state] : after) {
    auto found = before.find(path);
    ASSERT_NE(found, before.end()) << comment << ": new file " << path;
    EXPECT_EQ(state, found->second) << comment << ": touched " << path;
  }
}

}  // namespace

TEST(ShellArguments, JapaneseNamesReachTheirFiles) {
  struct NameCase {
    const char* comment;
    const char* variable;              // the ZIVRA variable
    std::vector<std::string> args;     // as the shell passes them
    std::vector<std::string> cleaned;  // files that end clean
  } cases[] = {
      {"the shell's glob, expanded",
       "ZIVRA",
       {"-m1", "議事録/会議.txt", "議事録/ascii.txt", "議事録/下書き/メモ.txt"},
       {"議事録/会議.txt", "議事録/ascii.txt", "議事録/下書き/メモ.txt"}},
      {"a quoted wild card under a Japanese folder",
       "ZIVRA",
       {"-m1", "議事録/*.txt"},
       {"議事録/会議.txt", "議事録/ascii.txt"}},
      {"a UTF-8 response file",
       "ZIVRA",
       {"-m1", "@list.txt"},
       {"議事録/会議.txt", "議事録/下書き/メモ.txt"}},
      {"the ZIVRA variable in UTF-8, naming a UTF-8 response file",
       "ZIVRA=@一覧.txt",
       {"-m1"},
       {"議事録/会議.txt", "議事録/下書き/メモ.txt"}},
  };
  for (const char* locale : LOCALES) {
    for (const NameCase& c : cases) {
      JapaneseTree tree;
      write_file(tree.path("list.txt"), "議事録/会議.txt\n議事録/下書き/メモ.txt\n");
      write_file(tree.path("一覧.txt"), "議事録/会議.txt\r\n議事録/下書き/メモ.txt\r\n");
      const auto before = snapshot(tree.dir.path);
      RunResult r = run_zivra_program(tree.dir.path, c.args, {locale, c.variable});
      const std::string comment = std::string(c.comment) + " in " + locale;
      EXPECT_EQ(r.exit_code, 0) << comment << "\n" << r.stderr_bytes;
      expect_only_cleaned(tree, before, c.cleaned, comment);
    }
  }
}

TEST(ShellArguments, ManyArgumentsFromXargs) {
  // Three hundred Japanese names as one argv, then through xargs -0 in
  // batches of a few kilobytes (several runs), as find -print0 lists them.
  for (const char* locale : LOCALES) {
    JapaneseTree tree;
    std::vector<std::string> names;
    std::vector<std::string> args{"-m1", "--"};
    for (int i = 0; i < 300; ++i) {
      names.push_back("議事録/メモ" + std::to_string(i) + ".txt");
      write_file(tree.path(names.back()), dirty_text());
      args.push_back(names.back());
    }
    auto before = snapshot(tree.dir.path);
    RunResult r = run_zivra_program(tree.dir.path, args, {locale, "ZIVRA"});
    EXPECT_EQ(r.exit_code, 0) << locale;
    expect_only_cleaned(tree, before, names, std::string("one argv in ") + locale);

    for (const std::string& name : names) write_file(tree.path(name), dirty_text());
    names.push_back("議事録/会議.txt");
    names.push_back("議事録/ascii.txt");
    names.push_back("議事録/下書き/メモ.txt");
    before = snapshot(tree.dir.path);
    const std::string pipeline = "find 議事録 -name '*.txt' -print0 | xargs -0 -r -s 4000 '" +
                                 std::string(ZIVRA_BINARY) + "' -m1 --";
    r = run_command(tree.dir.path, {"sh", "-c", pipeline}, {locale, "ZIVRA"});
    EXPECT_EQ(r.exit_code, 0) << locale << "\n" << r.stderr_bytes.substr(0, 2000);
    expect_only_cleaned(tree, before, names, std::string("xargs -0 in ") + locale);
  }
}

TEST(ShellArguments, AbsolutePathFromAnotherDirectory) {
  // Run in other/: only the file named by its absolute path is cleaned; the
  // files of the current directory stay untouched (once, "/..." was option
  // D, and question 0 then cleaned the current directory).
  struct PathCase {
    const char* comment;
    std::string arg;                   // after -m1 ('%' the tree)
    std::vector<std::string> cleaned;  // files that end clean
  } cases[] = {
      {"an existing file", "%/議事録/会議.txt", {"議事録/会議.txt"}},
      {"a wild card in an existing directory",
       "%/議事録/*.txt",
       {"議事録/会議.txt", "議事録/ascii.txt"}},
      {"a missing file of an existing directory matches nothing", "%/議事録/none.txt", {}},
  };
  for (const char* locale : LOCALES) {
    for (const PathCase& c : cases) {
      JapaneseTree tree;
      const auto before = snapshot(tree.dir.path);
      std::string arg = c.arg;
      arg.replace(0, 1, tree.dir.path);
      RunResult r = run_zivra_program(tree.path("other"), {"-m1", arg}, {locale, "ZIVRA"});
      const std::string comment = std::string(c.comment) + " in " + locale;
      EXPECT_EQ(r.exit_code, 0) << comment;
      expect_only_cleaned(tree, before, c.cleaned, comment);
    }
  }
}

TEST(ShellArguments, SlashOptionsStayOptions) {
  // No -m1 and no keys: an option taken for anything else would ask question
  // 1, answered no, exit code 1.
  for (const char* locale : LOCALES) {
    JapaneseTree tree;
    const auto before = snapshot(tree.dir.path);
    const std::string work = "/wC:" + tree.path("other");
    RunResult r = run_zivra_program(
        tree.dir.path, {"/a1", "/t1", work, "/-", "/-", "/oOUT.TXT", "議事録/会議.txt"},
        {locale, "ZIVRA"});
    EXPECT_EQ(r.exit_code, 0) << locale << "\n" << r.stderr_bytes;
    EXPECT_EQ(read_file(tree.path("OUT.TXT")), clean_text()) << locale;
    std::filesystem::remove(tree.path("OUT.TXT"));
    expect_only_cleaned(tree, before, {}, locale);
  }
}

TEST(ShellArguments, ArgumentHoldingABlankStopsTheRun) {
  // "notes old.txt" would become the targets notes and old.txt.
  for (const char* locale : LOCALES) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-m1", "notes old.txt"},
          std::vector<std::string>{"-m1", "議事録/会議.txt", "notes\told.txt"}}) {
      JapaneseTree tree;
      const auto before = snapshot(tree.dir.path);
      RunResult r = run_zivra_program(tree.dir.path, args, {locale, "ZIVRA"});
      EXPECT_EQ(r.exit_code, 1) << locale;
      EXPECT_NE(r.stderr_bytes.find("zivra: argument \"notes"), std::string::npos)
          << r.stderr_bytes;
      EXPECT_EQ(r.stderr_bytes.find("ZIVRA.EXE"), std::string::npos) << "no run began";
      expect_only_cleaned(tree, before, {}, locale);
    }
  }
}

TEST(ShellArguments, MistypedAbsolutePathNeverWidensTheRun) {
  // Once each of these left the run without a target (an option passed over
  // under m1, or a valid option o), and question 0, answered yes unasked,
  // rewrote every file of the current directory. Now a path under a missing
  // directory gives the no-match line, and where a '/' token was taken for an
  // option question 0 is asked after a line naming it: with no keyboard the
  // answer is no.
  const std::string NOTE_TAIL = "\" was taken for an option, not a file name: no target was given.";
  const std::string Q0_NO =
      "The TARGET file which you specified is all of current directory. OK ? [Y/n] n";
  struct MistypedCase {
    const char* comment;
    const char* variable;           // the ZIVRA variable
    std::vector<std::string> args;  // '%' the tree
    int exit_code;
    std::string line;  // in the console's output ('%' the tree in capitals, '\\')
  } cases[] = {
      {"a path under a missing directory",
       "ZIVRA",
       {"-m1", "%/no-such-dir/memo.txt"},
       0,
       "%\\NO-SUCH-DIR\\MEMO.TXT"},
      {"the same path from the root",
       "ZIVRA",
       {"-m1", "/home/me/no-such-dir/memo.txt"},
       0,
       "C:\\HOME\\ME\\NO-SUCH-DIR\\MEMO.TXT"},
      {"a valid option o",
       "ZIVRA",
       {"-m1", "/output/memo.txt"},
       1,
       "\"/output/memo.txt" + NOTE_TAIL},
      {"m1 from the ZIVRA variable",
       "ZIVRA=-m1",
       {"/output/memo.txt"},
       1,
       "\"/output/memo.txt" + NOTE_TAIL},
      {"a name under the root, an invalid option n",
       "ZIVRA",
       {"-m1", "/notes.txt"},
       1,
       "\"/notes.txt" + NOTE_TAIL},
      {"an absolute path in a response file", "ZIVRA", {"-m1", "@list.txt"}, 1, NOTE_TAIL},
      {"an option written with '/' and no name", "ZIVRA", {"/m1"}, 1, "\"/m1" + NOTE_TAIL},
  };
  for (const char* locale : LOCALES) {
    for (const MistypedCase& c : cases) {
      JapaneseTree tree;
      chmod(tree.path("old.txt").c_str(), 0444);
      write_file(tree.path("list.txt"), tree.path("議事録/会議.txt") + "\n");
      const auto before = snapshot(tree.dir.path);
      std::vector<std::string> args;
      for (std::string a : c.args) {
        if (a[0] == '%') a.replace(0, 1, tree.dir.path);
        args.push_back(a);
      }
      RunResult r = run_zivra_program(tree.dir.path, args, {locale, c.variable});
      const std::string comment = std::string(c.comment) + " in " + locale;
      EXPECT_EQ(r.exit_code, c.exit_code) << comment << "\n" << r.stderr_bytes;
      std::string line = c.line;
      if (line[0] == '%') {
        std::string shown = "C:" + tree.dir.path;
        for (char& ch : shown) ch = ch == '/' ? '\\' : static_cast<char>(std::toupper(ch));
        line.replace(0, 1, shown);
      }
      EXPECT_NE(r.stderr_bytes.find(line), std::string::npos) << comment << "\n" << r.stderr_bytes;
      if (c.exit_code == 1) {
        EXPECT_NE(r.stderr_bytes.find(Q0_NO), std::string::npos) << comment;
      }
      expect_only_cleaned(tree, before, {}, comment);
      struct stat st;
      ASSERT_EQ(stat(tree.path("old.txt").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0444u) << comment << ": the read-only file stays so";
    }
  }
}

TEST(ShellArguments, SlashOptionsAndQuestionZeroUnderM1) {
  // With a name given, '/' options holding a second '/' stay options; '-'
  // options alone keep question 0 answered yes unasked; a yes typed to the
  // question asked for a '/' option still cleans the directory.
  struct M1Case {
    const char* comment;
    std::vector<std::string> args;
    std::string keys;                  // standard input
    std::vector<std::string> cleaned;  // files that end clean
    std::string output;                // a file written besides, with the clean text
  } cases[] = {
      {"/oOUT/X.TXT names the output of the next name",
       {"-m1", "/a1", "/oOUT/X.TXT", "議事録/会議.txt"},
       "",
       {},
       "OUT/X.TXT"},
      {"/wC:/TMP is the work directory", {"-m1", "/wC:/TMP", "/t1", "notes"}, "", {"notes"}, ""},
      {"-m1 alone: every file of the directory",
       {"-m1", "-a1"},
       "",
       {"notes", "old.txt", "notes old.txt"},
       ""},
      {"/m1 alone, question 0 answered yes",
       {"/m1"},
       "y",
       {"notes", "old.txt", "notes old.txt"},
       ""},
  };
  for (const M1Case& c : cases) {
    JapaneseTree tree;
    std::filesystem::create_directories(tree.path("OUT"));
    const auto before = snapshot(tree.dir.path);
    RunResult r = run_zivra_program(tree.dir.path, c.args, {"LC_ALL=C.UTF-8", "ZIVRA"}, c.keys);
    EXPECT_EQ(r.exit_code, 0) << c.comment << "\n" << r.stderr_bytes;
    if (!c.output.empty()) {
      EXPECT_EQ(read_file(tree.path(c.output)), clean_text()) << c.comment;
      std::filesystem::remove(tree.path(c.output));
    }
    expect_only_cleaned(tree, before, c.cleaned, c.comment);
  }
}

TEST(ShellArguments, ResponseFileLineThatSplitsANameStopsTheRun) {
  // find writes "./notes old.txt" on one line; read as DOS reads it, the line
  // was the names ./notes and old.txt, and old.txt, never named, was
  // rewritten. A line that names a file, blanks and all, now stops the run as
  // such an argument does.
  struct ListCase {
    const char* comment;
    const char* command;  // makes the response file
    const char* variable;
    std::vector<std::string> args;
    std::string shown;  // the line and the list as the message names them
  } cases[] = {
      {"find's list",
       "find . -name 'notes*' | sort > list",
       "ZIVRA",
       {"-m1", "@list"},
       "line \"./notes old.txt\" of response file \"list\""},
      {"a Japanese name in a Japanese list",
       "find 議事録 -name '議事 *' > 一覧",
       "ZIVRA",
       {"-m1", "@一覧"},
       "line \"議事録/議事 録.txt\" of response file \"一覧\""},
      {"a list named by the ZIVRA variable",
       "find . -name 'notes*' | sort > list",
       "ZIVRA=@list",
       {"-m1"},
       "line \"./notes old.txt\" of response file \"list\""},
  };
  for (const char* locale : LOCALES) {
    for (const ListCase& c : cases) {
      JapaneseTree tree;
      write_file(tree.path("議事録/議事 録.txt"), dirty_text());
      RunResult made = run_command(tree.dir.path, {"sh", "-c", c.command}, {"LC_ALL=C.UTF-8"});
      ASSERT_EQ(made.exit_code, 0) << made.stderr_bytes;
      const auto before = snapshot(tree.dir.path);
      RunResult r = run_zivra_program(tree.dir.path, c.args, {locale, c.variable});
      const std::string comment = std::string(c.comment) + " in " + locale;
      EXPECT_EQ(r.exit_code, 1) << comment;
      EXPECT_NE(r.stderr_bytes.find("zivra: " + c.shown), std::string::npos) << comment << "\n"
                                                                             << r.stderr_bytes;
      EXPECT_EQ(r.stderr_bytes.find("ZIVRA.EXE"), std::string::npos) << comment << ": no run began";
      expect_only_cleaned(tree, before, {}, comment);
    }
  }
  // Lines of several names still name each: no file "old.txt notes" exists.
  for (const char* locale : LOCALES) {
    JapaneseTree tree;
    write_file(tree.path("list"), "old.txt notes\n議事録/会議.txt\t議事録/ascii.txt\n");
    const auto before = snapshot(tree.dir.path);
    RunResult r = run_zivra_program(tree.dir.path, {"-m1", "@list"}, {locale, "ZIVRA"});
    EXPECT_EQ(r.exit_code, 0) << locale << "\n" << r.stderr_bytes;
    expect_only_cleaned(tree, before, {"old.txt", "notes", "議事録/会議.txt", "議事録/ascii.txt"},
                        locale);
  }
  // --help reads no response file, so a list in the ZIVRA variable stops nothing.
  JapaneseTree tree;
  write_file(tree.path("list"), "./notes old.txt\n");
  RunResult help = run_zivra_program(tree.dir.path, {"--help"}, {"ZIVRA=@list"});
  EXPECT_EQ(help.exit_code, 0) << help.stderr_bytes;
  EXPECT_TRUE(help.stdout_bytes.starts_with("Usage: ZIVRA")) << help.stdout_bytes;
}

TEST(ShellArguments, HelpAndVersionOnStandardOutput) {
  const std::string usage_head = "Usage: ZIVRA [command] [file...]\n\ncommand is of the form: ";
  for (const char* locale : LOCALES) {
    JapaneseTree tree;
    const auto before = snapshot(tree.dir.path);
    RunResult help = run_zivra_program(tree.dir.path, {"--help"}, {locale, "ZIVRA=-m1"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.stdout_bytes.rfind(usage_head, 0), 0u) << help.stdout_bytes;
    EXPECT_EQ(help.stdout_bytes.find('\r'), std::string::npos);
    EXPECT_NE(help.stdout_bytes.find("Cardinal number when the dot is calculated\n"
                                     "    j[0|1|S|E|U]    Text encoding: 0 Shift-JIS, 1 "
                                     "decided per file, S|E|U for all\n"
                                     "    k[0|1|2|3]      Check only: write nothing, exit 3 "
                                     "when a file would change;\n"
                                     "                    2 lists the lines to change, 3 as "
                                     "JSON Lines\n"
                                     "    -               Command recognition"),
              std::string::npos)
        << help.stdout_bytes;
    EXPECT_TRUE(
        help.stdout_bytes.ends_with("\nPlease read document file for further details (.doc)\n"));
    EXPECT_NE(help.stderr_bytes.find("ZIVRA.EXE version 1.07"), std::string::npos);
    EXPECT_EQ(help.stderr_bytes.find("Usage"), std::string::npos);

    RunResult version = run_zivra_program(tree.dir.path, {"--version"}, {locale, "ZIVRA=-m1"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.stdout_bytes, "ZIVRA.EXE version 1.07\n");
    expect_only_cleaned(tree, before, {}, locale);

    // Only alone: among other arguments --help is the invalid option '-'
    // (question 1, answered no without keys).
    RunResult among = run_zivra_program(tree.dir.path, {"--help", "notes"}, {locale, "ZIVRA"});
    EXPECT_EQ(among.exit_code, 1);
    EXPECT_TRUE(among.stdout_bytes.empty());
    expect_only_cleaned(tree, before, {}, locale);
  }
}

TEST(ShellArguments, JapaneseNameShownOnAUTF8Terminal) {
  if (!tmux_available()) GTEST_SKIP() << "tmux is not installed";
  JapaneseTree tree;
  TmuxSession session;
  const std::string command = std::string("'") + ZIVRA_BINARY + "' -m1 議事録/会議.txt";
  ASSERT_TRUE(tmux_start(session, command, tree.dir.path, {"LC_ALL=C.UTF-8", "ZIVRA"}));
  EXPECT_EQ(tmux_exit_code(session), 0);
  EXPECT_TRUE(tmux_wait_for_text(session, "会議")) << tmux_capture(session);
  EXPECT_EQ(read_file(tree.path("議事録/会議.txt")), clean_text());
}

// Long options as a Linux user writes them: --check and --dry-run make a
// check run (nothing written, exit code 3 for a file that would change, also
// under -m1); any other token beginning with "--" stops the run before it
// begins, naming it; after "--" such a token is a file's name.
TEST(ShellArguments, LongOptionsCheckOrStopTheRun) {
  const struct {
    std::vector<std::string> args;
    int exit_code;
    const char* says;  // in standard error
    std::vector<std::string> cleaned;
  } cases[] = {
      {{"--check", "old.txt"}, 3, "would change.", {}},
      {{"-m1", "--dry-run", "old.txt"}, 3, "would change.", {}},
      {{"-m1", "--check", "--", "old.txt"}, 3, "would change.", {}},
      {{"--dry-run"}, 1, "", {}},  // no target: question 0 asked, no keyboard: no
      {{"-m1", "--frobnicate", "old.txt"}, 1, "unknown option \"--frobnicate\"", {}},
      {{"--check=yes", "old.txt"}, 1, "unknown option \"--check=yes\"", {}},
      {{"-m1", "old.txt", "--verbose"}, 1, "unknown option \"--verbose\"", {}},
      {{"-m1", "--", "--help.txt", "old.txt"}, 0, "", {"old.txt"}},  // a name after --
  };
  for (const auto& c : cases) {
    std::string what;
    for (const std::string& a : c.args) what += a + " ";
    JapaneseTree tree;
    const auto before = snapshot(tree.dir.path);
    RunResult r = run_zivra_program(tree.dir.path, c.args, {"LC_ALL=C.UTF-8", "ZIVRA"});
    EXPECT_EQ(r.exit_code, c.exit_code) << what << r.stderr_bytes;
    EXPECT_NE(r.stderr_bytes.find(c.says), std::string::npos) << what << r.stderr_bytes;
    if (c.exit_code == 1 && *c.says) {
      EXPECT_EQ(r.stderr_bytes.find("ZIVRA.EXE"), std::string::npos) << what << "no run began";
    }
    expect_only_cleaned(tree, before, c.cleaned, what);
  }
}
