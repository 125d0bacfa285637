// Option tokens: every letter's values that matter, the settings each
// leaves, the letter shown for a refused option, and the number and
// extension checks.
#include "driver/options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/messages.h"
#include "driver/run.h"
#include "platform/console_test_helper.h"
#include "records/run_settings.h"
#include "tests/test_support.h"

// The fixture puts back what a test changes in this process.
class Options : public RestoresProcessState {};

namespace {

// The settings a row expects after its tokens.
struct Expect {
  uint16_t flags = DEFAULT_FLAGS;
  uint16_t blank_limit = 1;
  uint8_t answer_mode = 1;  // every row starts under m1: a refused option is passed over silently
  uint8_t message_level = 0;
  uint8_t check_level = 0;
  uint32_t dot_step = 4000;
  std::string extension;
  std::string output_name;
  uint8_t text_encoding = TEXT_SJIS_DEFAULT;
};

// The defaults of a run, under m1.
void start_settings() {
  run_settings.flags = DEFAULT_FLAGS;
  run_settings.blank_limit = 1;
  run_settings.answer_mode = 1;
  run_settings.message_level = 0;
  run_settings.check_level = 0;
  run_settings.dot_step = 4000;
  run_settings.extension[0] = 0;
  run_settings.output_name[0] = 0;
  run_settings.text_encoding = TEXT_SJIS_DEFAULT;
  std::strcpy(run_settings.work_path, ".\\");
  exit_code = 0;
}

Expect with_flags(uint16_t flags) {
  Expect e;
  e.flags = flags;
  return e;
}

struct OptionCase {
  std::vector<std::string> before;  // tokens applied first
  std::string token;
  bool applied;  // false: refused (question 1)
  bool asked;    // the question was shown although m1 holds
  Expect after;
};

std::vector<OptionCase> option_cases() {
  const uint16_t D = DEFAULT_FLAGS;
  Expect e;
  std::vector<OptionCase> cases = {
      // a, t, f, z, c: empty or 0 clears, 1 sets, anything else refused.
      {{}, "-a1", true, false, with_flags(D | KEEP_ATTRIBUTES)},
      {{}, "-A1", true, false, with_flags(D | KEEP_ATTRIBUTES)},
      {{"-a1"}, "-a", true, false, with_flags(D)},
      {{}, "-a2", false, false, with_flags(D)},
      {{}, "-a10", false, false, with_flags(D)},
      {{}, "-at", false, false, with_flags(D)},  // one option per token
      {{}, "/t1", true, false, with_flags(D | KEEP_TIMESTAMP)},
      {{}, "-f", true, false, with_flags(D & ~CHECK_SPACE)},
      {{}, "-z0", true, false, with_flags(D & ~CONVERT_FULLWIDTH)},
      {{}, "-c1", true, false, with_flags(D | SHOW_BAR)},
      {{}, "-C", true, false, with_flags(D)},
  };
  // k, the check run: off by default, -k1 to -k3 on at their level, -k0 or
  // -k off; anything else refused, the level kept.
  const auto check = [D](uint8_t level) {
    Expect c = with_flags(static_cast<uint16_t>(level != 0 ? D | CHECK_ONLY : D));
    c.check_level = level;
    return c;
  };
  cases.push_back({{}, "-k1", true, false, check(1)});
  cases.push_back({{}, "/K1", true, false, check(1)});
  cases.push_back({{"-k1"}, "-k0", true, false, check(0)});
  cases.push_back({{"-k3"}, "-k", true, false, check(0)});
  cases.push_back({{}, "-k2", true, false, check(2)});
  cases.push_back({{"-k1"}, "-K3", true, false, check(3)});
  cases.push_back({{"-k2"}, "-k1", true, false, check(1)});
  cases.push_back({{}, "-k4", false, false, check(0)});
  cases.push_back({{"-k2"}, "-k12", false, false, check(2)});
  cases.push_back({{"-k1"}, "-kk", false, false, check(1)});
  // l: digits only, at most 65,535.
  e = Expect{};
  e.blank_limit = 65535;
  cases.push_back({{}, "-l65535", true, false, e});
  cases.push_back({{}, "-l65536", false, false, Expect{}});
  cases.push_back({{}, "-l-1", false, false, Expect{}});
  cases.push_back({{}, "-l 1", false, false, Expect{}});
  e.blank_limit = 0;
  cases.push_back({{}, "-l", true, false, e});
  e.blank_limit = 7;
  cases.push_back({{}, "-L007", true, false, e});
  // x: digits only, at most 2,147,483,647; DOT_STEP_SET follows the value.
  e = Expect{};
  e.dot_step = 2147483647;
  cases.push_back({{}, "-x2147483647", true, false, e});
  cases.push_back({{}, "-x2147483648", false, false, Expect{}});
  cases.push_back({{}, "-x4294967296", false, false, Expect{}});   // wraps to 0 in 32 bits
  cases.push_back({{}, "-x42949672960", false, false, Expect{}});  // wraps to 0 too
  cases.push_back({{}, "-x0x10", false, false, Expect{}});
  e.dot_step = 4000;
  cases.push_back({{"-x1"}, "-x0004000", true, false, e});
  e = with_flags(D & ~DOT_STEP_SET);
  e.dot_step = 0;
  cases.push_back({{}, "-x", true, false, e});
  cases.push_back({{}, "-x0", true, false, e});
  // m and n: one digit in range, empty is 0; a refused m is asked even under m1.
  e = Expect{};
  e.answer_mode = 2;
  cases.push_back({{}, "-m2", true, false, e});
  e.answer_mode = 0;
  cases.push_back({{}, "-m", true, false, e});
  cases.push_back({{}, "-m5", false, true, Expect{}});
  cases.push_back({{}, "-m12", false, true, Expect{}});
  e = Expect{};
  e.message_level = 3;
  cases.push_back({{}, "-n3", true, false, e});
  cases.push_back({{}, "-n4", false, false, Expect{}});
  // e: ".", "1" and an extension of 1 to 3 bytes set it; 0 turns it off and keeps the text.
  e = with_flags(D | NEW_EXTENSION);
  e.extension = ".";
  cases.push_back({{}, "-e.", true, false, e});
  cases.push_back({{}, "-e1", true, false, e});
  e.extension = ".BAK";
  cases.push_back({{}, "-eBAK", true, false, e});
  cases.push_back({{"-eBAK", "-e0"}, "-e1", true, false, e});  // e1 brings BAK back
  e.extension = ".bak";
  cases.push_back({{}, "-ebak", true, false, e});  // kept as typed
  e.extension =
      ".\x83\x65"
      "X";
  cases.push_back({{}, "-e\x83\x65X", true, false, e});  // a double-byte character takes two bytes
  e.extension = ".\xB1";
  cases.push_back({{}, "-e\xB1", true, false, e});  // half-width katakana
  e = with_flags(D);
  e.extension = ".BAK";
  cases.push_back({{"-eBAK"}, "-e0", true, false, e});
  cases.push_back({{"-eBAK"}, "-eTXT2", false, false, with_flags(D | NEW_EXTENSION)});
  cases.back().after.extension = ".BAK";  // a refused e leaves the old one
  cases.push_back({{}, "-eTXT2", false, false, Expect{}});
  cases.push_back({{}, "-e.TXT", false, false, Expect{}});
  cases.push_back({{}, "-eA*B", false, false, Expect{}});
  cases.push_back({{}, "-eAB\x83\x65", false, false, Expect{}});  // 4 bytes
  cases.push_back({{}, "-e\x83", false, false, Expect{}});        // a lead byte alone
  cases.push_back({{}, "-eA B", false, false, Expect{}});
  // o: a name is needed; at most 125 bytes, never half a double-byte character.
  e = with_flags(D | OUTPUT_NAMED);
  e.output_name = "OUT.TXT";
  cases.push_back({{}, "-oOUT.TXT", true, false, e});
  e.output_name = std::string(125, 'A');
  cases.push_back({{}, "-o" + std::string(130, 'A'), true, false, e});
  e.output_name = std::string(124, 'A');
  cases.push_back({{}, "-o" + std::string(124, 'A') + "\x83\x65", true, false, e});
  cases.push_back({{}, "-o", false, false, Expect{}});
  // j: empty or 0 Shift-JIS as by default, 1 decided per file, S, E or U
  // (either case) one encoding for every file; anything else refused.
  const struct {
    const char* token;
    uint8_t mode;
  } encodings[] = {{"-j1", TEXT_DECIDED}, {"/J1", TEXT_DECIDED}, {"-jS", TEXT_SJIS},
                   {"-js", TEXT_SJIS},    {"-jE", TEXT_EUC},     {"-je", TEXT_EUC},
                   {"-jU", TEXT_UTF8},    {"-ju", TEXT_UTF8}};
  for (const auto& j : encodings) {
    e = Expect{};
    e.text_encoding = j.mode;
    cases.push_back({{}, j.token, true, false, e});
  }
  cases.push_back({{"-j1"}, "-j0", true, false, Expect{}});
  cases.push_back({{"-jU"}, "-j", true, false, Expect{}});
  e = Expect{};
  e.text_encoding = TEXT_EUC;
  for (const char* t : {"-j2", "-jX", "-jSE", "-j10", "-jUTF8", "-j-", "-j "})
    cases.push_back({{"-jE"}, t, false, false, e});  // a refused j leaves the one before
  // '-': toggles DASH_OFF; /- turns it back.
  cases.push_back({{}, "--", true, false, with_flags(D | DASH_OFF)});
  cases.push_back({{"--"}, "/-", true, false, with_flags(D)});
  cases.push_back({{}, "--x", false, false, Expect{}});
  // Letters ZIVRA does not know, and '-' or '/' alone.
  for (const char* t : {"-b", "-h", "-?", "/Q", "-", "/", "-1"})
    cases.push_back({{}, t, false, false, Expect{}});
  return cases;
}

}  // namespace

TEST_F(Options, EveryLetterAndValue) {
  std::string console;
  for (const OptionCase& c : option_cases()) {
    console_capture_for_test(&console);
    start_settings();
    for (const std::string& t : c.before)
      ASSERT_EQ(apply_option(t.c_str()), OptionResult::APPLIED) << t;
    console.clear();
    keyboard_keys_for_test("", "y");
    const OptionResult result = apply_option(c.token.c_str());
    console_capture_for_test(nullptr);
    keyboard_reset_for_test();
    const std::string& t = c.token;
    EXPECT_EQ(result == OptionResult::APPLIED, c.applied) << t;
    EXPECT_NE(result, OptionResult::END_RUN) << t;  // a refused option passed over: go on
    EXPECT_EQ(!console.empty(), c.asked) << t;
    EXPECT_EQ(run_settings.flags, c.after.flags) << t;
    EXPECT_EQ(run_settings.blank_limit, c.after.blank_limit) << t;
    EXPECT_EQ(run_settings.answer_mode, c.after.answer_mode) << t;
    EXPECT_EQ(run_settings.message_level, c.after.message_level) << t;
    EXPECT_EQ(run_settings.check_level, c.after.check_level) << t;
    EXPECT_EQ(run_settings.dot_step, c.after.dot_step) << t;
    EXPECT_EQ(run_settings.extension, c.after.extension) << t;
    EXPECT_EQ(run_settings.output_name, c.after.output_name) << t;
    EXPECT_EQ(run_settings.text_encoding, c.after.text_encoding) << t;
    EXPECT_EQ(exit_code, 0) << t;
  }
}

// A control byte as the letter (ESC, CR, DEL, a C1 byte: a lead byte alone
// is no character) is shown as a stand-in.
TEST_F(Options, RefusedOptionShowsItsLetter) {
  struct Case {
    const char* token;
    char letter;
  } cases[] = {
      {"-?", '?'},  {"-hx", 'H'},   {"-at", 'A'},      {"/b", 'B'},
      {"-", ' '},   {"/", ' '},     {"--x", '-'},      {"-\x1b[2J", '?'},
      {"-\r", '?'}, {"/\x7f", '?'}, {"-\x9b;1H", '?'}, {"-\x85", '?'},
  };
  std::string console;
  for (const Case& c : cases) {
    console_capture_for_test(&console);
    start_settings();
    run_settings.answer_mode = 0;
    console.clear();
    keyboard_keys_for_test("", "n");
    EXPECT_EQ(apply_option(c.token), OptionResult::END_RUN) << c.token;  // a no ends the run
    console_capture_for_test(nullptr);
    keyboard_reset_for_test();
    std::string shown = std::string("[ \x1b[33m") + c.letter + "\x1b[m ]";
    EXPECT_NE(console.find(shown), std::string::npos) << c.token << ": " << console;
    EXPECT_EQ(exit_code, 1) << c.token;
  }
  exit_code = 0;
}

TEST_F(Options, WorkDirectory) {
  ScratchDir dir;
  unsetenv("TMP");
  unsetenv("TEMP");
  start_settings();
  std::strcpy(run_settings.work_path, "C:\\OLD\\");
  // -w1 with neither TMP nor TEMP: refused, the work path unchanged.
  EXPECT_EQ(apply_option("-w1"), OptionResult::PASSED_OVER);
  EXPECT_STREQ(run_settings.work_path, "C:\\OLD\\");
  // A directory that does not exist: refused.
  EXPECT_EQ(apply_option(("-w" + dir.path + "/missing").c_str()), OptionResult::PASSED_OVER);
  EXPECT_STREQ(run_settings.work_path, "C:\\OLD\\");
  // An existing one is taken with a trailing backslash.
  EXPECT_EQ(apply_option(("-w" + dir.path).c_str()), OptionResult::APPLIED);
  std::string path = run_settings.work_path;
  EXPECT_EQ(path.back(), '\\');
  // -w and -w0: the current directory.
  EXPECT_EQ(apply_option("-w"), OptionResult::APPLIED);
  EXPECT_STREQ(run_settings.work_path, ".\\");
  setenv("TEMP", dir.path.c_str(), 1);
  EXPECT_EQ(apply_option("-w1"), OptionResult::APPLIED);
  EXPECT_STREQ(run_settings.work_path, path.c_str());
  EXPECT_EQ(apply_option("-w0"), OptionResult::APPLIED);
  EXPECT_STREQ(run_settings.work_path, ".\\");
}

TEST_F(Options, ParseDecimalNeverWraps) {
  struct Case {
    const char* text;
    uint32_t maximum;
    bool ok;
    uint32_t value;
  } cases[] = {
      {"", 65535, true, 0},           // empty is 0
      {"0000", 65535, true, 0},       // leading zeros
      {"65535", 65535, true, 65535},  // the maximum itself
      {"65536", 65535, false, 0},     // one above
      {"4294967295", 0xFFFFFFFF, true, 0xFFFFFFFF},
      {"4294967296", 0xFFFFFFFF, false, 0},  // would wrap to 0
      {"4294967300", 0xFFFFFFFF, false, 0},  // would wrap to 4
      {"99999999999999999999", 0x7FFFFFFF, false, 0},
      {"+1", 65535, false, 0},
      {"1 ", 65535, false, 0},
  };
  for (const Case& c : cases) {
    uint32_t value = 12345;
    EXPECT_EQ(parse_decimal(c.text, c.maximum, &value), c.ok) << c.text;
    EXPECT_EQ(value, c.ok ? c.value : 12345u) << c.text;  // a failure leaves the value
  }
}

TEST_F(Options, NameCharacters) {
  // The edges of the allowed ranges and the refused punctuation.
  const unsigned char allowed[] = {'!', '#', '-', '0', 'A', '_', 'z', '~', 0xA1, 0xDF};
  const unsigned char refused[] = {0x00, 0x20, '"',  '*',  '+',  ',',  '.',  '/', ':',
                                   ';',  '<',  '=',  '>',  '?',  '[',  '\\', ']', '`',
                                   '|',  0x7F, 0x80, 0x81, 0xA0, 0xE0, 0xFF};
  for (unsigned char b : allowed) EXPECT_TRUE(is_name_char(b)) << int(b);
  for (unsigned char b : refused) EXPECT_FALSE(is_name_char(b)) << int(b);
}

TEST_F(Options, HostRequestOnlyAsTheOneArgument) {
  struct RequestCase {
    std::vector<std::string> args;  // after the program's name
    uint8_t request;
  } cases[] = {
      {{"--help"}, HOST_REQUEST_HELP},
      {{"--version"}, HOST_REQUEST_VERSION},
      {{"--help", "A.TXT"}, HOST_REQUEST_NONE},
      {{"A.TXT", "--version"}, HOST_REQUEST_NONE},
      {{"--HELP"}, HOST_REQUEST_NONE},
      {{"--help=1"}, HOST_REQUEST_NONE},
      {{"-help"}, HOST_REQUEST_NONE},
      {{"/-help"}, HOST_REQUEST_NONE},
      {{}, HOST_REQUEST_NONE},
  };
  for (RequestCase& c : cases) {
    std::vector<char*> argv{const_cast<char*>("zivra")};
    for (std::string& a : c.args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(host_request(static_cast<int>(c.args.size() + 1), argv.data()), c.request)
        << (c.args.empty() ? "" : c.args[0]);
  }
}

TEST_F(Options, SlashArgumentWithASecondSlashIsAPathUnlessAValidOption) {
  ScratchDir dir;
  struct SlashCase {
    const char* comment;
    std::string argument;
    bool path;  // taken for a path on drive C:
  } cases[] = {
      {"a letter no option has", "/home/me/no-such-dir/memo.txt", true},
      {"option m with a value it refuses", "/mnt/x/memo.txt", true},
      {"option e cannot hold a '/'", "/etc/zivra/memo.txt", true},
      {"a switch cannot either", "/a1/memo.txt", true},
      {"option w naming no directory", "/w" + dir.path + "/missing", true},
      {"option o takes any name", "/output/memo.txt", false},
      {"option o with a directory part", "/oOUT/X.TXT", false},
      {"option w naming a directory", "/wC:" + dir.path, false},
      {"option w with the host's temporary directory", "/wC:/TMP", false},
      {"no second '/'", "/a1", false},
      {"a root-level name stays an option", "/memo.txt", false},
      {"a '-' option is never a path", "-home/me/memo.txt", false},
      {"a name", "notes/memo.txt", false},
  };
  for (const SlashCase& c : cases) {
    start_settings();
    std::strcpy(run_settings.output_name, "KEPT.TXT");
    EXPECT_EQ(slash_argument_is_path(c.argument.c_str()), c.path) << c.comment;
    // Trying the option leaves every setting as it was.
    EXPECT_STREQ(run_settings.output_name, "KEPT.TXT") << c.comment;
    EXPECT_STREQ(run_settings.work_path, ".\\") << c.comment;
    EXPECT_EQ(run_settings.flags, DEFAULT_FLAGS) << c.comment;
  }
  start_settings();
  EXPECT_TRUE(is_valid_option("-m2"));
  EXPECT_TRUE(is_valid_option("/e1"));
  EXPECT_FALSE(is_valid_option("-m3"));
  EXPECT_FALSE(is_valid_option("/"));
  EXPECT_EQ(run_settings.answer_mode, 1);
  EXPECT_EQ(run_settings.flags, DEFAULT_FLAGS);
  EXPECT_STREQ(run_settings.extension, "");
}
