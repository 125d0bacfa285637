// Command-line expansion: the ZIVRA variable and the arguments with their
// response files, the measure against what is written, the size limit, and
// the tokens cut in place.
#include "driver/cmdline.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace {

// Replaces every '%' of text by the scratch directory and a '/', so that a
// case can name its response files by absolute path.
std::string place(const std::string& text, const std::string& dir) {
  std::string out;
  for (char c : text) {
    if (c == '%') {
      out += dir + "/";
    } else {
      out += c;
    }
  }
  return out;
}

void set_variable(const char* value) {
  if (value) {
    setenv("ZIVRA", value, 1);
  } else {
    unsetenv("ZIVRA");
  }
}

// The tokens of the held text, taken as the run sequence takes them.
std::vector<std::string> tokens_of(char* text) {
  std::vector<std::string> tokens;
  const uint16_t length = static_cast<uint16_t>(std::strlen(text));
  uint16_t position = BEFORE_FIRST_TOKEN;
  while (next_token(text, length, &position)) tokens.push_back(text + position);
  return tokens;
}

// Runs expand_command_line on args (the program's name put in front).
Expansion expand(const std::vector<std::string>& args) {
  std::vector<std::string> copies(args);
  std::vector<char*> argv;
  std::string program = "zivra";
  argv.push_back(program.data());
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  return expand_command_line(static_cast<int>(args.size() + 1), argv.data());
}

// Checks that measure_expansion counts exactly the bytes write_expansion
// writes for source with the state *state, and that both leave the same state.
void expect_measure_is_written(const std::string& source, uint8_t* state, const char* comment) {
  uint8_t measured_state = *state;
  const uint32_t measured = measure_expansion(source.c_str(), &measured_state);
  std::vector<char> buffer(measured + 64, '#');
  write_expansion(buffer.data(), source.c_str(), state);
  EXPECT_EQ(buffer[measured], 0) << comment << ": terminator right after the measured bytes";
  EXPECT_EQ(std::strlen(buffer.data()), measured) << comment;
  EXPECT_EQ(buffer[measured + 1], '#') << comment << ": nothing written beyond";
  EXPECT_EQ(measured_state, *state) << comment;
}

struct ExpansionCase {
  const char* comment;
  const char* variable;               // value of ZIVRA, null for unset
  std::vector<std::string> args;      // arguments ('%' is the scratch directory)
  std::vector<std::string> expected;  // tokens ('%' likewise)
};

const std::string LONG_LINE = std::string(511, 'a') + std::string(89, 'b');

}  // namespace

TEST(CommandLine, ExpansionGivesTheTokensInOrder) {
  ScratchDir dir;
  write_file(dir.file("LIST"), "A.TXT\r\nB.TXT\r\n");
  write_file(dir.file("OPEN"), "A.TXT\r\nB.TXT");
  write_file(dir.file("EMPTY"), "");
  write_file(dir.file("LONG"), LONG_LINE + "\r\n");
  write_file(dir.file("EXACT"), std::string(511, 'e') + "\nf\n");
  write_file(dir.file("BIN"), std::string("A.TXT\x01\r\n", 8));
  write_file(dir.file("DASH"), "--\r\n");
  write_file(dir.file("NEST"), place("@%LIST\r\n", dir.path));
  write_file(dir.file("CTRLZ"),
             "A\rB.TXT\r\n\x1a"
             "C.TXT\r\n");
  write_file(dir.file("TABS"), "\tA.TXT\t \tB.TXT\t\r\n");
  write_file(dir.file("UTF8"), "議事録/会議.txt メモ.txt\r\nﾒﾓ.TXT\n");
  write_file(dir.file("SJIS"), to_cp932("会議.txt") + "\r\n");
  write_file(dir.file("MIXED"), "é.txt 会議.txt \xff.txt \xf0\x9f\x98\x80.txt\n");
  write_file(dir.file("HUGE"), std::string(1500, 'x') + "\n");
  std::string dirty_tail;
  for (int i = 0; i < 100; ++i) dirty_tail += "A.TXT\r\n";
  write_file(dir.file("ZERO"), dirty_tail + std::string("\0B.TXT\r\n", 8));
  write_file(dir.file("NULZ"), dirty_tail + std::string("\x1a\0", 2));
  const ExpansionCase cases[] = {
      {"ZIVRA comes first", "-a1", {"-a0", "FILE"}, {"-a1", "-a0", "FILE"}},
      {"lines in CR LF replace the reference",
       nullptr,
       {"@%LIST", "C.TXT"},
       {"A.TXT", "B.TXT", "C.TXT"}},
      {"a last line without a line end", nullptr, {"@%OPEN", "C.TXT"}, {"A.TXT", "B.TXT", "C.TXT"}},
      {"an empty file gives nothing", nullptr, {"X", "@%EMPTY", "Y"}, {"X", "Y"}},
      {"a line of 600 gives pieces of 511 and 89",
       nullptr,
       {"@%LONG"},
       {std::string(511, 'a'), std::string(89, 'b')}},
      {"511 bytes, then the line feed alone", nullptr, {"@%EXACT"}, {std::string(511, 'e'), "f"}},
      {"'@' alone stays", nullptr, {"@", "X"}, {"@", "X"}},
      {"a missing file stays", nullptr, {"@%NONE", "X"}, {"@%NONE", "X"}},
      {"a binary file stays", nullptr, {"@%BIN"}, {"@%BIN"}},
      {"after -- no replacement, after /- again",
       nullptr,
       {"--", "@%LIST", "/-", "@%LIST"},
       {"--", "@%LIST", "/-", "A.TXT", "B.TXT"}},
      {"-- in ZIVRA reaches into the arguments", "--", {"@%LIST"}, {"--", "@%LIST"}},
      {"-- while off does not turn it on", "-- --", {"@%LIST"}, {"--", "--", "@%LIST"}},
      {"a name ending in -- toggles too", nullptr, {"ab--", "@%LIST"}, {"ab--", "@%LIST"}},
      {"-- inside a response file is not scanned",
       nullptr,
       {"@%DASH", "@%LIST"},
       {"--", "A.TXT", "B.TXT"}},
      {"x@LIST is one token", nullptr, {"x@%LIST"}, {"x@%LIST"}},
      {"@OTHER inside a file is not replaced", nullptr, {"@%NEST"}, {"@%LIST"}},
      {"a tab before '@' starts no reference", nullptr, {"X\t@%LIST"}, {"X", "@%LIST"}},
      {"a reference in ZIVRA", "@%LIST", {"C.TXT"}, {"A.TXT", "B.TXT", "C.TXT"}},
      {"CR dropped, Ctrl-Z ends the file", nullptr, {"@%CTRLZ", "D"}, {"AB.TXT", "D"}},
      {"tabs in a response file separate tokens", nullptr, {"@%TABS"}, {"A.TXT", "B.TXT"}},
      {"a UTF-8 response file names its files in code page 932",
       nullptr,
       {"@%UTF8"},
       {to_cp932("議事録/会議.txt"), to_cp932("メモ.txt"), to_cp932("ﾒﾓ.TXT")}},
      {"a Shift-JIS response file stays as it is", nullptr, {"@%SJIS"}, {to_cp932("会議.txt")}},
      {"each token on its own: only those code page 932 holds are converted",
       nullptr,
       {"@%MIXED"},
       {"é.txt", to_cp932("会議.txt"), "\xff.txt", "\xf0\x9f\x98\x80.txt"}},
      {"a token too long for any name goes as its bytes, in pieces",
       nullptr,
       {"@%HUGE"},
       {std::string(511, 'x'), std::string(511, 'x'), std::string(478, 'x')}},
      {"a NUL after the first 500 bytes makes the file binary",
       nullptr,
       {"@%ZERO", "C.TXT"},
       {"@%ZERO", "C.TXT"}},
      {"a NUL after Ctrl-Z counts too", nullptr, {"@%NULZ", "C.TXT"}, {"@%NULZ", "C.TXT"}},
      {"UTF-8 in ZIVRA reaches the run in code page 932",
       "-a1 議事録/*.txt",
       {"X"},
       {"-a1", to_cp932("議事録/*.txt"), "X"}},
      {"no arguments", "-n3", {}, {"-n3"}},
      {"nothing at all", nullptr, {}, {}},
  };
  for (const ExpansionCase& c : cases) {
    const std::string variable = c.variable ? place(c.variable, dir.path) : "";
    set_variable(c.variable ? variable.c_str() : nullptr);
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(place(a, dir.path));
    ASSERT_EQ(expand(args), Expansion::DONE) << c.comment;
    ASSERT_NE(expanded_command_line, nullptr) << c.comment;
    std::vector<std::string> expected;
    for (const std::string& t : c.expected) expected.push_back(place(t, dir.path));
    EXPECT_EQ(tokens_of(expanded_command_line), expected) << c.comment;
    release_command_line();
    EXPECT_EQ(expanded_command_line, nullptr);

    // Each source's measure is what is written, with the state carried on.
    uint8_t state = 1;
    if (c.variable) expect_measure_is_written(variable, &state, c.comment);
    std::string joined;
    for (const std::string& a : args) joined += (joined.empty() ? "" : " ") + a;
    if (!args.empty()) expect_measure_is_written(joined, &state, c.comment);
  }
  unsetenv("ZIVRA");
}

TEST(CommandLine, TextLayoutAroundTheVariable) {
  ScratchDir dir;
  write_file(dir.file("EMPTY"), "");
  const std::string empty_ref = "@" + dir.file("EMPTY");
  struct LayoutCase {
    const char* comment;
    const char* variable;           // ZIVRA, null for unset
    std::vector<std::string> args;  // arguments
    std::string text;               // the expanded text, exactly
  } cases[] = {
      {"one blank after the variable's part", "-a1", {"X"}, "-a1 X"},
      {"an empty value gives no blank", "", {"X"}, "X"},
      {"a value whose expansion is empty gives no blank", empty_ref.c_str(), {"X"}, "X"},
      {"a blank after the variable even without arguments", "-a1", {}, "-a1 "},
      {"an empty reference leaves the blank after it", nullptr, {empty_ref, "Y"}, " Y"},
  };
  for (const LayoutCase& c : cases) {
    set_variable(c.variable);
    ASSERT_EQ(expand(c.args), Expansion::DONE) << c.comment;
    EXPECT_EQ(std::string(expanded_command_line), c.text) << c.comment;
    release_command_line();
  }
  unsetenv("ZIVRA");
}

TEST(CommandLine, ExpansionOf65536BytesOrMoreIsRefused) {
  // A response file whose expansion measures exactly target bytes: lines of
  // 100 characters and a shorter last line, each line giving its length and
  // a blank.
  ScratchDir dir;
  auto response_measuring = [](uint32_t target) {
    std::string text;
    while (target >= 101) {
      text += std::string(100, 'x') + "\r\n";
      target -= 101;
    }
    if (target > 0) text += std::string(target - 1, 'y') + "\n";
    return text;
  };
  unsetenv("ZIVRA");
  const std::string ref = "@" + dir.file("BIG");
  // 65,533 bytes with the 2 of the blank and the terminator: 65,535, fits.
  write_file(dir.file("BIG"), response_measuring(65533));
  uint8_t state = 1;
  EXPECT_EQ(measure_expansion(ref.c_str(), &state), 65533u);
  ASSERT_EQ(expand({ref}), Expansion::DONE);
  EXPECT_EQ(std::strlen(expanded_command_line), 65533u);
  release_command_line();
  // One byte more needs 65,536: result 1 and nothing held.
  write_file(dir.file("BIG"), response_measuring(65534));
  EXPECT_EQ(expand({ref}), Expansion::TOO_LONG);
  EXPECT_EQ(expanded_command_line, nullptr);
  // The same in the variable, and far beyond the limit.
  write_file(dir.file("BIG"), std::string(3000000, 'z'));
  setenv("ZIVRA", ref.c_str(), 1);
  EXPECT_EQ(expand({"X"}), Expansion::TOO_LONG);
  EXPECT_EQ(expanded_command_line, nullptr);
  unsetenv("ZIVRA");
  // Arguments that are far too long on their own.
  EXPECT_EQ(expand({std::string(70000, 'a')}), Expansion::TOO_LONG);
  EXPECT_EQ(expanded_command_line, nullptr);
}

TEST(CommandLine, TooLongExpansionEndsTheProgram) {
  ScratchDir dir;
  write_file(dir.file("BIG"), std::string(70000, 'z'));
  RunResult r = run_zivra_program(dir.path, {"@BIG"}, {"ZIVRA"});
  EXPECT_EQ(r.exit_code, 1);
  // The fatal line names the expansion of the command line (in Shift-JIS).
  EXPECT_NE(r.stderr_bytes.find(
                "\x83\x52\x83\x7d\x83\x93\x83\x68\x83\x89\x83\x43\x83\x93\x82\xcc\x93\x57\x8a\x4a"),
            std::string::npos)
      << r.stderr_bytes;
}

TEST(CommandLine, ReferencesThatStayAreTargetsMatchingNothing) {
  // '@' alone, a missing file and a binary file stay as tokens; the run
  // searches them as targets and reports each as matching no file.
  ScratchDir dir;
  write_file(dir.file("BIN"), "A\x01");
  RunResult r = run_zivra_program(dir.path, {"-m1", "@", "@NONE", "@BIN"}, {"ZIVRA"});
  EXPECT_EQ(r.exit_code, 0);
  for (const char* name : {"@", "@NONE", "@BIN"}) {
    EXPECT_NE(r.stderr_bytes.find(std::string("==>\x1b[m ") + name + "\x1b[K\r\n"),
              std::string::npos)
        << name << " in " << r.stderr_bytes;
  }
  EXPECT_EQ(read_file(dir.file("BIN")), "A\x01");
}

TEST(CommandLine, VariableOptionsComeBeforeTheCommandLines) {
  // Option a on a read-only file: with a1 the file is read-only again after
  // it is rewritten, with a0 it stays writable. The command line's choice wins.
  struct EffectCase {
    const char* variable;  // ZIVRA
    const char* option;    // on the command line
    bool read_only;        // the file read-only afterwards
  } cases[] = {
      {"ZIVRA=-a1", "-a0", false},
      {"ZIVRA=-a0", "-a1", true},
  };
  for (const EffectCase& c : cases) {
    ScratchDir dir;
    write_file(dir.file("FILE"), "a  \n");
    chmod(dir.file("FILE").c_str(), 0444);
    RunResult r = run_zivra_program(dir.path, {"-m1", c.option, "FILE"}, {c.variable});
    EXPECT_EQ(r.exit_code, 0) << c.variable;
    EXPECT_EQ(read_file(dir.file("FILE")), "a\n") << c.variable;
    struct stat st;
    ASSERT_EQ(stat(dir.file("FILE").c_str(), &st), 0);
    EXPECT_EQ((st.st_mode & S_IWUSR) == 0, c.read_only) << c.variable << " " << c.option;
  }
}

TEST(CommandLine, NextTokenCutsInPlace) {
  struct TokenCase {
    const char* comment;
    std::string text;                 // the expanded text
    std::vector<std::string> tokens;  // tokens in order
  } cases[] = {
      {"blanks and tabs separate", "  a\t\tb  c", {"a", "b", "c"}},
      {"a token up to the end", "abc", {"abc"}},
      {"only blanks", " \t ", {}},
      {"empty", "", {}},
      {"double-byte characters stay whole", "\x82\xa0\x82\xa2 x", {"\x82\xa0\x82\xa2", "x"}},
  };
  for (TokenCase& c : cases) {
    std::vector<char> text(c.text.begin(), c.text.end());
    text.push_back(0);
    EXPECT_EQ(tokens_of(text.data()), c.tokens) << c.comment;
  }
  // The position points into the text itself, each token terminated there.
  char text[] = "ab cd";
  uint16_t position = BEFORE_FIRST_TOKEN;
  ASSERT_TRUE(next_token(text, 5, &position));
  EXPECT_EQ(position, 0);
  EXPECT_EQ(text[2], 0);
  ASSERT_TRUE(next_token(text, 5, &position));
  EXPECT_EQ(position, 3);
  EXPECT_FALSE(next_token(text, 5, &position));
}

TEST(CommandLine, ResponseFileWithANulAfterItsFirst500BytesIsBinary) {
  // The NUL once ended the expanded text there: every later name, in the file
  // and on the command line, was passed over silently. Now the reference
  // stays (a target matching nothing) and the names after it are cleaned.
  ScratchDir dir;
  std::string list;
  for (int i = 0; i < 120; ++i) list += "A.TXT\r\n";
  write_file(dir.file("LIST"), list + std::string("\0B.TXT\r\n", 8));
  for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) write_file(dir.file(name), "x  \r\n");
  RunResult r = run_zivra_program(dir.path, {"-m1", "@LIST", "C.TXT"}, {"ZIVRA"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(read_file(dir.file("A.TXT")), "x  \r\n");
  EXPECT_EQ(read_file(dir.file("B.TXT")), "x  \r\n");
  EXPECT_EQ(read_file(dir.file("C.TXT")), "x\r\n");
  EXPECT_NE(r.stderr_bytes.find("@LIST"), std::string::npos) << r.stderr_bytes;
}

TEST(CommandLine, ResponseLineThatNamesAFileWithABlankIsFound) {
  // Each line of a response file that holds a blank or a tab is looked up as
  // one name; a line naming an existing file or directory would give tokens
  // that name something else.
  ScratchDir dir;
  for (const char* name : {"notes old.txt", "notes", "old.txt", "tab\there.txt", "会議 メモ.txt"}) {
    write_file(dir.file(name), "x\n");
  }
  mkdir(dir.file("my docs").c_str(), 0755);
  write_file(dir.file("SPLIT"), place("C:%notes\r\nC:%notes old.txt\r\nC:%old.txt\r\n", dir.path));
  write_file(dir.file("SEVERAL"), place("C:%notes C:%old.txt\nC:%old.txt\tC:%notes\n", dir.path));
  write_file(dir.file("TAB"), place("C:%tab\there.txt\n", dir.path));
  write_file(dir.file("LAST"), place("C:%old.txt\nC:%notes old.txt", dir.path));
  write_file(dir.file("PADDED"), place("  C:%notes old.txt \t\r\n", dir.path));
  write_file(dir.file("PADONE"), place("  C:%notes  \r\n", dir.path));
  write_file(dir.file("DIR"), place("C:%my docs\n", dir.path));
  write_file(dir.file("UTF8"), place("C:%会議 メモ.txt\n", dir.path));
  write_file(dir.file("SJIS"), place(to_cp932("C:%会議 メモ.txt") + "\r\n", dir.path));
  write_file(dir.file("CTRLZ"), place("C:%old.txt\n\x1a"
                                      "C:%notes old.txt\n",
                                      dir.path));
  write_file(dir.file("BIN"), place("C:%notes old.txt\n", dir.path) + std::string("\0", 1));
  struct LineCase {
    const char* comment;
    const char* variable;           // ZIVRA, null for unset
    std::vector<std::string> args;  // '%' is the scratch directory
    const char* line;               // the line as the message shows it, null when none is found
  } cases[] = {
      {"a name with a blank among names", nullptr, {"-m1", "@%SPLIT"}, "C:%notes old.txt"},
      {"the last line without a line end", nullptr, {"@%LAST"}, "C:%notes old.txt"},
      {"a name with a tab, shown as \\t", nullptr, {"@%TAB"}, "C:%tab\\there.txt"},
      {"blanks around the name", nullptr, {"@%PADDED"}, "  C:%notes old.txt \\t"},
      {"a directory's name", nullptr, {"@%DIR"}, "C:%my docs"},
      {"a UTF-8 Japanese name", nullptr, {"@%UTF8"}, "C:%会議 メモ.txt"},
      {"a Shift-JIS Japanese name names the same file",
       nullptr,
       {"@%SJIS"},
       "C:%\\x89\\xEF\\x8Bc \\x83\\x81\\x83\\x82.txt"},
      {"a list named by the ZIVRA variable", "@%SPLIT", {"-m1"}, "C:%notes old.txt"},
      {"lines of several names", nullptr, {"@%SEVERAL"}, nullptr},
      {"one name with blanks around it", nullptr, {"@%PADONE"}, nullptr},
      {"after Ctrl-Z nothing is read", nullptr, {"@%CTRLZ"}, nullptr},
      {"a binary file is no response file", nullptr, {"@%BIN"}, nullptr},
      {"after -- '@' is a name", nullptr, {"--", "@%SPLIT"}, nullptr},
      {"no response file", nullptr, {"-m1", "C:%notes"}, nullptr},
  };
  for (const LineCase& c : cases) {
    const std::string variable = c.variable ? place(c.variable, dir.path) : "";
    set_variable(c.variable ? variable.c_str() : nullptr);
    std::vector<std::string> copies;
    for (const std::string& a : c.args) copies.push_back(place(a, dir.path));
    std::vector<char*> argv{const_cast<char*>("zivra")};
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    char message[256] = "";
    const bool found = response_line_splits_a_name(static_cast<int>(argv.size() - 1), argv.data(),
                                                   message, sizeof message);
    EXPECT_EQ(found, c.line != nullptr) << c.comment << ": " << message;
    if (!c.line || !found) continue;
    const std::string expected = "line \"" + place(c.line, dir.path) + "\"";
    EXPECT_NE(std::string(message).find(expected), std::string::npos)
        << c.comment << ": " << message;
  }
  unsetenv("ZIVRA");
}
