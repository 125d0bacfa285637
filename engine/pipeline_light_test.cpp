// End-to-end tests of a rewrite in place whose first pass stops cleaning at
// the first chunk that changes: what lies after that chunk still refuses
// the file untouched, and the rewrite still gives the whole cleaned text,
// its line count and its removed bytes.
#include <cstdio>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/test_support.h"

namespace {

RunResult zivra(const ScratchDir& dir, const std::vector<std::string>& args) {
  return run_zivra_program(dir.path, args, kCleanEnvironment, "");
}

// The error line of one file at message level 0.
std::string error_line(const std::string& display_name, const std::string& text) {
  return "\x1b[80D\x1b[31m==>\x1b[m " + display_name + "   \x1b[31m" + text + "\x1b[m\x1b[K\r\n";
}

// The counts of the last result line of DATA.TXT in console: what follows
// its name up to the line's end.
std::string result_counts(const std::string& console) {
  const std::string name = "==> DATA    .TXT";
  const size_t at = console.rfind(name);
  if (at == std::string::npos) return "";
  const size_t from = at + name.size();
  return console.substr(from, console.find("\r\n", from) - from);
}

// Clean lines of Shift-JIS text up to size bytes, one line of them (near
// the start) with trailing blanks, and the cleaned form.
struct Text {
  std::string raw;
  std::string clean;
};

Text late_fault_text(size_t size) {
  Text text{"", ""};
  for (int i = 0; text.raw.size() < size; ++i) {
    char line[48];
    std::snprintf(line, sizeof line, "line %06d \x82\xa0\x95\x5c", i);
    text.raw += std::string(line) + (i == 40 ? " \t \r\n" : "\r\n");
    text.clean += std::string(line) + "\r\n";
  }
  return text;
}

// What comes far after the first change, in the chunks the first pass only
// tests: each refusal leaves the file as it was; without one, the file gets
// its cleaned text, and the result line the line count and removed bytes
// of a run that cleans the whole text in its first pass.
TEST(PipelineLight, LateChunksStillRefuseTheFile) {
  struct Case {
    const char* what;
    std::string late;     // put in at byte 300,000 of the text
    const char* refusal;  // the error line's text; null: cleaned
  } cases[] = {
      {"nothing refusing", "", nullptr},
      {"a 0x00 byte", std::string(1, '\0'), "binary file."},
      {"a line longer than a chunk", std::string(70000, 'a'), "line exceeded."},
      {"a line longer than a chunk ending the file", "", "line exceeded."},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    Text text = late_fault_text(400000);
    std::string raw = text.raw;
    if (c.refusal && c.late.empty()) {
      raw += std::string(70000, 'b') + "\r\n";
    } else {
      raw.insert(300000, c.late);
    }
    write_file(dir.file("DATA.TXT"), raw);
    RunResult run = zivra(dir, {"-n0", "DATA.TXT"});
    EXPECT_EQ(run.exit_code, 0) << c.what;
    const std::string now = read_file(dir.file("DATA.TXT"));
    if (c.refusal) {
      EXPECT_TRUE(contains(run.stderr_bytes, error_line("DATA    .TXT", c.refusal)))
          << c.what << run.stderr_bytes;
      EXPECT_TRUE(now == raw) << c.what;
      continue;
    }
    EXPECT_TRUE(now == text.clean) << c.what;
    // The line count and removed bytes as a run that cleans the whole text
    // in its first pass (to another file) shows them.
    ScratchDir other;
    write_file(other.file("DATA.TXT"), raw);
    RunResult whole = zivra(other, {"-n0", "-oOUT.TXT", "DATA.TXT"});
    EXPECT_TRUE(read_file(other.file("OUT.TXT")) == text.clean) << c.what;
    EXPECT_EQ(result_counts(run.stderr_bytes), result_counts(whole.stderr_bytes)) << c.what;
    char removed[32];
    std::snprintf(removed, sizeof removed, "(\x1b[33m%lu\x1b[m)",
                  static_cast<unsigned long>(raw.size() - text.clean.size()));
    EXPECT_TRUE(contains(result_counts(run.stderr_bytes), removed)) << c.what << run.stderr_bytes;
  }
}

// A text that is valid UTF-8 (its only multi-byte characters after the first
// change) is refused as UTF-8 untouched; one Shift-JIS pair after them makes
// it Shift-JIS, cleaned.
TEST(PipelineLight, Utf8TestSeesTheWholeFile) {
  for (const bool shift_jis : {false, true}) {
    ScratchDir dir;
    std::string raw;
    std::string clean;
    for (int i = 0; raw.size() < 400000; ++i) {
      const std::string line =
          i < 4000 ? "plain line " + std::to_string(i) : "\xe3\x81\x82 line " + std::to_string(i);
      raw += line + (i == 30 ? "  \r\n" : "\r\n");
      clean += line + "\r\n";
    }
    if (shift_jis) {
      raw += "\x82\xa0\r\n";
      clean += "\x82\xa0\r\n";
    }
    write_file(dir.file("DATA.TXT"), raw);
    RunResult run = zivra(dir, {"-n0", "DATA.TXT"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(contains(run.stderr_bytes, error_line("DATA    .TXT", "UTF-8 text.")), !shift_jis)
        << run.stderr_bytes;
    EXPECT_TRUE(read_file(dir.file("DATA.TXT")) == (shift_jis ? clean : raw)) << shift_jis;
  }
}

}  // namespace
