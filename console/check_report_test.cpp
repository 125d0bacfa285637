// End-to-end tests of the records of a check run (options k2 and k3): the
// zivra program run on files whose lines the reference of the cleaning
// changes; the records on standard output name exactly those lines, the
// console keeps the lines of -k1, and the JSON form escapes what a name
// holds. The paths of the records are tried in driver/shell_path_test.cpp.
#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/line_report_reference.h"
#include "tests/test_support.h"

namespace {

RunResult zivra(const std::string& dir, const std::vector<std::string>& args,
                const std::vector<std::string>& env = {}) {
  std::vector<std::string> all_env = kCleanEnvironment;
  all_env.insert(all_env.end(), env.begin(), env.end());
  return run_zivra_program(dir, args, all_env);
}

// The records of -k2 that the reference gives for a file named name.
std::string reference_records(const std::string& name, const std::string& text, bool z,
                              uint16_t limit) {
  std::string records;
  for (const ReferenceChange& c : reference_changes(text, z, limit)) {
    records += name + ":" + std::to_string(c.line) + ":" + std::to_string(c.column) + ": ";
    if (c.kinds == REFERENCE_DROPPED) {
      records += "empty line beyond the limit";
    } else if (c.kinds == (REFERENCE_TRAILING | REFERENCE_FULLWIDTH)) {
      records += "trailing blanks, full-width spaces";
    } else {
      records += c.kinds == REFERENCE_TRAILING ? "trailing blanks" : "full-width spaces";
    }
    records += "\n";
  }
  return records;
}

// Shift-JIS text with a line of each kind: a double-byte character before
// the blanks, CR LF, full-width spaces inside and at the end of a line, a
// run of empty lines, a line of blanks, and a last line without LF.
const std::string kMemo =
    "\x93\xfa\x96\x7b\x8c\xea  \r\n"  // 日本語, two blanks
    "ok\r\n"                          //
    "a\x81\x40"
    "b\x81\x40\t\r\n"  // full-width space inside and at the end
    "\n\n\n"           // empty lines
    "  \x81\x40\n"     // blanks alone
    "\x88\x9f\x81\x40"
    "x\n"  // 0x81 a lead byte after an even run
    "\x82\x81\x40"
    "y \n"      // 0x81 a second byte: stays
    "last \t";  // no LF

TEST(CheckReport, LinesOfTheTextFormAreTheReferences) {
  struct Case {
    std::vector<std::string> options;
    bool z;
    uint16_t limit;
  } cases[] = {
      {{}, true, 1},      {{"-z0"}, false, 1}, {{"-l0"}, true, 0}, {{"-z0", "-l2"}, false, 2},
      {{"-c1"}, true, 1},  // the bar's line loop: the same lines
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    write_file(dir.file("memo.txt"), kMemo);
    std::vector<std::string> args = c.options;
    args.push_back("-k2");
    args.push_back("memo.txt");
    const RunResult run = zivra(dir.path, args);
    std::string what;
    for (const std::string& a : args) what += a + " ";
    EXPECT_EQ(run.exit_code, 3) << what << run.stderr_bytes;
    EXPECT_EQ(run.stdout_bytes, reference_records("memo.txt", kMemo, c.z, c.limit)) << what;
    EXPECT_EQ(read_file(dir.file("memo.txt")), kMemo) << what;
    // The console shows what -k1 shows.
    args[args.size() - 2] = "-k1";
    const RunResult k1 = zivra(dir.path, args);
    EXPECT_EQ(run.stderr_bytes, k1.stderr_bytes) << what;
    EXPECT_EQ(k1.stdout_bytes, "") << what;
  }
}

// The records of a file larger than a chunk, whose lines cross the edges of
// the pieces it is read again in: every line the reference changes, and no
// other.
TEST(CheckReport, LargeFileInSmallMemory) {
  std::string text;
  for (int i = 0; i < 20000; ++i) {
    text += std::string(static_cast<size_t>(i % 97), 'x');
    text += i % 7 == 0 ? " \r\n" : (i % 11 == 0 ? "\n\n\n" : "\r\n");
  }
  ScratchDir dir;
  write_file(dir.file("big.txt"), text);
  const RunResult run = zivra(dir.path, {"-k2", "big.txt"}, {"ZIVRA_MACHINE=mem=64K,ems=off"});
  EXPECT_EQ(run.exit_code, 3) << run.stderr_bytes;
  EXPECT_TRUE(run.stdout_bytes == reference_records("big.txt", text, true, 1));
}

// -k3: a record per line as -k2 gives, and one per file with its result;
// the console as with -k1; the exit code of the check.
TEST(CheckReport, JsonLinesOfLinesAndFiles) {
  ScratchDir dir;
  write_file(dir.file("dirty.txt"), "ab \r\n\r\n\r\nc\x81\x40\r\n");
  write_file(dir.file("clean.txt"), "clean\r\n");
  write_file(dir.file("empty.txt"), "");
  write_file(dir.file("binary.txt"), std::string("a\0b\n", 4));
  write_file(dir.file("long.txt"), std::string(70000, 'x') + "\n");
  const std::vector<std::string> targets = {"dirty.txt",  "clean.txt", "empty.txt",
                                            "binary.txt", "long.txt",  "none.txt"};
  std::vector<std::string> args = {"-k3"};
  args.insert(args.end(), targets.begin(), targets.end());
  const RunResult run = zivra(dir.path, args);
  EXPECT_EQ(run.exit_code, 3) << run.stderr_bytes;
  EXPECT_EQ(run.stdout_bytes,
            "{\"path\":\"dirty.txt\",\"line\":1,\"column\":3,\"what\":[\"trailing blanks\"]}\n"
            "{\"path\":\"dirty.txt\",\"line\":3,\"column\":1,"
            "\"what\":[\"empty line beyond the limit\"]}\n"
            "{\"path\":\"dirty.txt\",\"line\":4,\"column\":2,\"what\":[\"trailing blanks\"]}\n"
            "{\"path\":\"dirty.txt\",\"result\":\"would change\"}\n"
            "{\"path\":\"clean.txt\",\"result\":\"unchanged\"}\n"
            "{\"path\":\"empty.txt\",\"result\":\"unchanged\"}\n"
            "{\"path\":\"binary.txt\",\"result\":\"binary file\"}\n"
            "{\"path\":\"long.txt\",\"result\":\"line exceeded\"}\n"
            "{\"path\":\"none.txt\",\"result\":\"no match\"}\n");
  args[0] = "-k1";
  EXPECT_EQ(zivra(dir.path, args).stderr_bytes, run.stderr_bytes);
  // Without the dirty file: nothing would change, but files went unchecked.
  args.erase(args.begin() + 1);
  args[0] = "-k3";
  EXPECT_EQ(zivra(dir.path, args).exit_code, 4);
}

// Names with bytes a record must not pass on as they are: a control byte
// and a byte that is not UTF-8 become '?' in the text form and \u00XX in
// JSON; a quote and a backslash are escaped in JSON; UTF-8 stays.
TEST(CheckReport, NamesWithControlAndStrayBytes) {
  struct Case {
    std::string name;  // the host's name
    std::string text;  // in the text form
    std::string json;  // in JSON
  } cases[] = {
      {"a\x01"
       "b.txt",
       "a?b.txt", "a\\u0001b.txt"},
      {"esc\x1b[2J.txt", "esc?[2J.txt", "esc\\u001B[2J.txt"},
      {"del\x7f.txt", "del?.txt", "del\\u007F.txt"},
      {"c1\xc2\x9b.txt", "c1??.txt", "c1\\u009B.txt"},  // U+009B: a C1 control
      {"stray\xff.txt", "stray?.txt", "stray\\u00FF.txt"},
      // A host name in Shift-JIS (日本, as old archives hold them): its own
      // bytes, not the UTF-8 of the characters they would be.
      {"\x93\xfa\x96\x7b.txt", "???{.txt", "\\u0093\\u00FA\\u0096{.txt"},
      {"q\"b.txt", "q\"b.txt", "q\\\"b.txt"},
      {"caf\xc3\xa9.txt", "caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    write_file(dir.file(c.name), "x \n");
    const RunResult text = zivra(dir.path, {"-k2", "*.txt"});
    EXPECT_EQ(text.stdout_bytes, c.text + ":1:2: trailing blanks\n") << c.text;
    const RunResult json = zivra(dir.path, {"-k3", "*.txt"});
    EXPECT_EQ(json.stdout_bytes,
              "{\"path\":\"" + c.json +
                  "\",\"line\":1,\"column\":2,\"what\":[\"trailing blanks\"]}\n" + "{\"path\":\"" +
                  c.json + "\",\"result\":\"would change\"}\n")
        << c.text;
  }
}

// The problem matcher of .github for GitHub Actions, run by python3 over
// the output of a real -k2 run (standard output and the log on standard
// error, as a step's log holds both): it takes every record, with its file,
// line, column and words, and no line of the log. And -k3's lines are JSON
// that a JSON reader takes, its escapes read back as the name's bytes.
TEST(CheckReport, ProblemMatcherAndJsonReaderTakeTheRecords) {
  ScratchDir dir;
  std::filesystem::create_directories(dir.file("docs/日本"));
  write_file(dir.file("docs/日本/memo.txt"),
             "ok\na\x81\x40"
             "b \n\n\n\n");
  write_file(dir.file("docs/a\x01.txt"), "x\t\n");
  write_file(dir.file("clean.txt"), "clean\n");
  const std::vector<std::string> args = {"docs/日本/*.txt", "docs/*.txt", "clean.txt"};
  std::vector<std::string> k2 = {"-k2"};
  k2.insert(k2.end(), args.begin(), args.end());
  const RunResult run = zivra(dir.path, k2, {"ZIVRA_MACHINE=console=host"});
  ASSERT_EQ(run.exit_code, 3) << run.stderr_bytes;
  write_file(dir.file("step.log"), run.stdout_bytes + run.stderr_bytes);
  const std::string matcher = std::string(ZIVRA_SOURCE_DIR) + "/.github/zivra-matcher.json";
  const RunResult matched = run_command(
      dir.path,
      {"python3", "-c",
       "import json, re, sys\n"
       "p = json.load(open(sys.argv[1]))['problemMatcher'][0]['pattern'][0]\n"
       "for line in open(sys.argv[2], encoding='utf-8', errors='replace').read().splitlines():\n"
       "    m = re.match(p['regexp'], line)\n"
       "    if m: print('|'.join(m.group(p[k]) for k in ('file', 'line', 'column', 'message')))\n",
       matcher, "step.log"});
  EXPECT_EQ(matched.stdout_bytes,
            "docs/日本/memo.txt|2|2|trailing blanks, full-width spaces\n"
            "docs/日本/memo.txt|4|1|empty line beyond the limit\n"
            "docs/日本/memo.txt|5|1|empty line beyond the limit\n"
            "docs/a?.txt|1|2|trailing blanks\n")
      << matched.stderr_bytes;

  std::vector<std::string> k3 = {"-k3"};
  k3.insert(k3.end(), args.begin(), args.end());
  write_file(dir.file("records.jsonl"), zivra(dir.path, k3).stdout_bytes);
  const RunResult read = run_command(
      dir.path, {"python3", "-c",
                 "import json, sys\n"
                 "for line in open(sys.argv[1], encoding='utf-8'):\n"
                 "    r = json.loads(line)\n"
                 "    print(ascii(r['path']), r.get('line'), r.get('what'), r.get('result'))\n",
                 "records.jsonl"});
  EXPECT_EQ(read.stdout_bytes,
            "'docs/\\u65e5\\u672c/memo.txt' 2 ['trailing blanks', 'full-width spaces'] None\n"
            "'docs/\\u65e5\\u672c/memo.txt' 4 ['empty line beyond the limit'] None\n"
            "'docs/\\u65e5\\u672c/memo.txt' 5 ['empty line beyond the limit'] None\n"
            "'docs/\\u65e5\\u672c/memo.txt' None None would change\n"
            "'docs/a\\x01.txt' 1 ['trailing blanks'] None\n"
            "'docs/a\\x01.txt' None None would change\n"
            "'clean.txt' None None unchanged\n")
      << read.stderr_bytes;
}

}  // namespace
