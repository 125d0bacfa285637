// The host's command line: the DOS form of a text, absolute host paths told
// from options, the refusal of an argument holding a blank, and the plain
// lines written to standard output.
#include "platform/command_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/test_support.h"

namespace {

std::string dos_form(const std::string& host) {
  std::string dos(host.size(), '\0');
  dos.resize(host_text_to_dos(host.data(), host.size(), dos.data()));
  return dos;
}

// arguments_from_host on args (the program's name put in front): the result
// and the DOS arguments after the name, or the message when refused.
struct Prepared {
  int result;
  std::vector<std::string> arguments;
  std::string message;
};

Prepared prepare(const std::vector<std::string>& args) {
  std::vector<std::string> copies(args);
  std::vector<char*> argv;
  std::string program = "zivra";
  argv.push_back(program.data());
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  char** dos_argv = nullptr;
  char message[256] = "";
  Prepared p;
  p.result = arguments_from_host(static_cast<int>(argv.size() - 1), argv.data(), &dos_argv, message,
                                 sizeof message);
  p.message = message;
  if (p.result == ARGUMENTS_READY) {
    EXPECT_EQ(std::string(dos_argv[0]), "zivra");
    for (size_t i = 1; dos_argv[i] != nullptr; ++i) p.arguments.push_back(dos_argv[i]);
  }
  return p;
}

}  // namespace

TEST(HostCommandLine, TextInCodePage932WhenItHoldsIt) {
  struct FormCase {
    const char* comment;
    std::string host;  // the text as the host gives it
    std::string dos;   // its DOS form
  } cases[] = {
      {"ASCII as it is", "-oOUT.TXT", "-oOUT.TXT"},
      {"UTF-8 kanji and kana", "議事録/会議.txt", to_cp932("議事録/会議.txt")},
      {"half-width katakana become one byte each", "ﾒﾓ.TXT", "\xD2\xD3.TXT"},
      {"Shift-JIS already: its bytes", to_cp932("会議.txt"), to_cp932("会議.txt")},
      {"UTF-8 that code page 932 lacks: its bytes", "café.txt", "café.txt"},
      {"an emoji: its bytes", "\xF0\x9F\x98\x80.txt", "\xF0\x9F\x98\x80.txt"},
      {"invalid UTF-8: its bytes", "a\xFF\xFE.txt", "a\xFF\xFE.txt"},
      {"empty", "", ""},
  };
  for (const FormCase& c : cases) EXPECT_EQ(dos_form(c.host), c.dos) << c.comment;
}

TEST(HostCommandLine, SlashArgumentIsAPathOnlyWhereTheHostHasOne) {
  ScratchDir dir;
  write_file(dir.file("memo.txt"), "x\n");
  ASSERT_EQ(symlink("/nonexistent-target", dir.file("dangling").c_str()), 0);
  struct PathCase {
    const char* comment;
    std::string argument;
    bool path;  // taken for a host path
  } cases[] = {
      {"an existing file", dir.file("memo.txt"), true},
      {"an existing directory", dir.path, true},
      {"a new name in an existing directory", dir.file("new.txt"), true},
      {"a wild card in an existing directory", dir.file("*.txt"), true},
      {"a dangling link is a name that exists", dir.file("dangling"), true},
      {"an existing root-level directory", "/tmp", true},
      {"a name under a missing directory", dir.file("missing/memo.txt"), false},
      {"option a", "/a1", false},
      {"option o", "/oOUT.TXT", false},
      {"option w with a DOS path", "/wC:\\TMP", false},
      {"option w with a host directory as value", "/w" + dir.path, false},
      {"option '-'", "/-", false},
      {"the usage", "/?", false},
      {"a root-level name that does not exist", "//nonexistent-zivra", false},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(is_host_path_argument(c.argument.c_str()), c.path) << c.comment;
  }
}

TEST(HostCommandLine, ArgumentsReachTheProgramAsDOSWouldHandThem) {
  ScratchDir dir;
  write_file(dir.file("会議.txt"), "x\n");
  Prepared p = prepare({"-m1", "/a1", "会議.txt", dir.file("会議.txt"), "/oOUT.TXT"});
  ASSERT_EQ(p.result, ARGUMENTS_READY);
  const std::vector<std::string> expected{"-m1", "/a1", to_cp932("会議.txt"),
                                          "C:" + to_cp932(dir.file("会議.txt")), "/oOUT.TXT"};
  EXPECT_EQ(p.arguments, expected);
  EXPECT_TRUE(prepare({}).arguments.empty());
}

TEST(HostCommandLine, ArgumentMadeAPathAfterward) {
  // A '/' argument that stayed an option, made a path once the run's own
  // rules call it one: only that argument changes, in the same array.
  std::string program = "zivra", first = "-m1", second = "/home/me/no-such-dir/memo.txt",
              third = "/a1";
  char* argv[] = {program.data(), first.data(), second.data(), third.data(), nullptr};
  char** dos_argv = nullptr;
  char message[256] = "";
  ASSERT_EQ(arguments_from_host(4, argv, &dos_argv, message, sizeof message), ARGUMENTS_READY);
  ASSERT_STREQ(dos_argv[2], "/home/me/no-such-dir/memo.txt");
  char** array = dos_argv;
  argument_to_host_path(2);
  EXPECT_STREQ(array[1], "-m1");
  EXPECT_STREQ(array[2], "C:/home/me/no-such-dir/memo.txt");
  EXPECT_STREQ(array[3], "/a1");
  EXPECT_EQ(array[4], nullptr);
}

TEST(HostCommandLine, SplitLineMessageNamesTheLineAndItsFile) {
  struct SplitCase {
    const char* comment;
    std::string list;  // the response file's name, DOS form
    std::string line;  // the line as the file holds it
    std::string shown_line;
    std::string shown_list;
  } cases[] = {
      {"find's output", "list", "./notes old.txt", "\"./notes old.txt\"", "\"list\""},
      {"a Japanese list name shown in UTF-8, a UTF-8 line as it is", to_cp932("一覧"),
       "./議事 録.txt", "\"./議事 録.txt\"", "\"一覧\""},
      {"a tab and control bytes written out", "l", "a\tb \x1b[2J", "\"a\\tb \\x1B[2J\"", "\"l\""},
  };
  for (const SplitCase& c : cases) {
    char message[256];
    split_line_message(c.list.c_str(), c.line.c_str(), message, sizeof message);
    const std::string m = message;
    EXPECT_NE(m.find("line " + c.shown_line + " of response file " + c.shown_list),
              std::string::npos)
        << c.comment << ": " << m;
    EXPECT_NE(m.find("nothing was done"), std::string::npos) << c.comment << ": " << m;
  }
  // Names far too long for the line are cut, and the line still ends whole.
  std::string long_line(300, 'x');
  long_line += " y";
  char message[256];
  split_line_message(std::string(200, 'L').c_str(), long_line.c_str(), message, sizeof message);
  const std::string m = message;
  EXPECT_LT(m.size(), sizeof message);
  EXPECT_NE(m.find("x...\""), std::string::npos) << m;
  EXPECT_NE(m.find("L...\""), std::string::npos) << m;
  EXPECT_TRUE(m.ends_with("nothing was done")) << m;
}

TEST(HostCommandLine, ArgumentHoldingABlankOrATabIsRefused) {
  struct BlankCase {
    const char* comment;
    std::vector<std::string> args;
    std::string shown;  // how the message names the argument
  } cases[] = {
      {"a blank", {"-m1", "a.txt", "notes old.txt"}, "\"notes old.txt\""},
      {"a tab, shown as \\t", {"x\ty"}, "\"x\\ty\""},
      {"a lone blank", {" "}, "\" \""},
      {"a Japanese name as it was typed", {"議事 録.txt"}, "\"議事 録.txt\""},
      {"control and stray bytes written out", {"a \x1b[2J\xFF"}, "\"a \\x1B[2J\\xFF\""},
  };
  for (const BlankCase& c : cases) {
    Prepared p = prepare(c.args);
    EXPECT_EQ(p.result, ARGUMENTS_REFUSED) << c.comment;
    EXPECT_NE(p.message.find(c.shown), std::string::npos) << c.comment << ": " << p.message;
    EXPECT_NE(p.message.find("blank or a tab"), std::string::npos) << c.comment;
  }
  // A name far too long for the line is cut at a whole character.
  std::string long_name;
  for (int i = 0; i < 200; ++i) long_name += "議";
  Prepared p = prepare({long_name + " x"});
  ASSERT_EQ(p.result, ARGUMENTS_REFUSED);
  EXPECT_LT(p.message.size(), 256u);
  EXPECT_NE(p.message.find("議...\""), std::string::npos) << p.message;
}

TEST(HostCommandLine, PlainOutputHasLFLinesWithoutEscapes) {
  struct PlainCase {
    const char* text;
    const char* plain;
  };
  static const PlainCase cases[] = {
      {"a\r\nb\r\n", "a\nb\n"},
      {"\x1b[36mZIVRA.EXE version 1.07\x1b[37m\x1b[m\r\n", "ZIVRA.EXE version 1.07\n"},
      {"\x1b[>5hx\x1b[>5l", "x"},
      {"cut \x1b[3", "cut "},
  };
  for (const PlainCase& c : cases) {
    RunResult r = run_in_child(
        [](void* text) {
          if (!output_write_plain(static_cast<const char*>(text))) _exit(9);
        },
        const_cast<char*>(c.text));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.stdout_bytes, c.plain);
  }
}
