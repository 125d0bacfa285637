// Messages, error lines and questions: the tables, the fatal lines, the file
// error lines and every answer path of the Y/n questions.
#include "console/messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "console/pc98_console.h"
#include "driver/run.h"
#include "platform/console_test_helper.h"
#include "records/current_file.h"
#include "records/run_settings.h"
#include "tests/test_support.h"

namespace {

// Console bytes and settings of one in-process test, put back afterwards.
struct ConsoleCapture {
  ConsoleCapture() {
    console_capture_for_test(&bytes);
    saved = run_settings;
    run_settings.answer_mode = 0;
    run_settings.message_level = 0;
    exit_code = 0;
  }
  ~ConsoleCapture() {
    console_capture_for_test(nullptr);
    keyboard_reset_for_test();
    run_settings = saved;
    exit_code = 0;
  }
  std::string bytes;
  RunSettings saved;
};

const std::string ASKED =
    "\x1b[4D\a\x1b[>5l\x1b[>5h";  // after the question: back to Y, bell, cursor shown while waiting
const std::string Q0 =
    "The TARGET file which you specified is all of current directory. OK ? [Y/n]";
const std::string Q1_M = "An invalid command [ \x1b[33mM\x1b[m ] is not set. Continue ? [Y/n]";

}  // namespace

TEST(Messages, TablesHoldTheExactTexts) {
  struct Case {
    const char* table;
    uint16_t index;
    std::string text;
  } cases[] = {
      {fatal_texts, 0, "User abort!"},
      {fatal_texts, 1, to_cp932("ＭＳ-ＤＯＳのバージョンが違います")},
      {fatal_texts, 2, to_cp932("コマンドラインの展開")},
      {fatal_texts, 3, to_cp932("作業メモリの確保")},
      {fatal_texts, 4, to_cp932("作業ファイル名の作成")},
      {fatal_texts, 6, to_cp932("に失敗しました")},
      {fatal_texts, 7, to_cp932("プログラムで認識出来ないエラーです")},
      {question_texts, 0, Q0.substr(0, Q0.size() - 8)},
      {question_texts, 1, "An invalid command [ \x1b[33m%c\x1b[m ] is not set. Continue%s"},
      {question_texts, 6, "Empty capacity of output disk does not suffice. Try"},
      {question_texts, 7, " ? [Y/n]"},
      {file_error_texts, 0, "line exceeded."},
      {file_error_texts, 8, "failed of change in attribute. [out]"},
      {file_error_texts, 12, "disk full? [out]"},
      {file_error_texts, 14, "file changed."},
      {file_error_texts, 15, "UTF-8 text."},
      {file_error_texts, 21, "read error."},
      {file_error_texts, 22, "encoding undecided."},
  };
  for (const Case& c : cases) EXPECT_EQ(pick_string(c.table, c.index), c.text) << c.index;
  // The entry 1 hyphen is ASCII, its letters full-width.
  EXPECT_EQ(std::string(pick_string(fatal_texts, 1)).substr(0, 5), "\x82\x6c\x82\x72-");
}

namespace {

// Texts of a table: one per terminator.
int texts_in(const char* table, uint16_t size) {
  return static_cast<int>(std::count(table, table + size, '\0'));
}

}  // namespace

TEST(Messages, EveryNamedCodeHasExactlyOneText) {
  // Every name of a code, in the order of its table; the tables hold these
  // texts and no others.
  const auto code = [](Fatal f) { return static_cast<uint16_t>(f); };
  const uint16_t fatal[] = {code(Fatal::USER_ABORT),
                            code(Fatal::DOS_VERSION),
                            code(Fatal::EXPANSION),
                            code(Fatal::WORK_MEMORY),
                            code(Fatal::TEMP_NAME),
                            code(Fatal::SELF_CHECK),
                            FATAL_SUFFIX,
                            code(Fatal::UNKNOWN)};
  const uint16_t questions[] = {QUESTION_ALL_FILES,        QUESTION_INVALID_OPTION,
                                QUESTION_TARGET_SPECIAL,   QUESTION_OUTPUT_SPECIAL,
                                QUESTION_OUTPUT_IS_TARGET, QUESTION_OUTPUT_EXISTS,
                                QUESTION_DISK_SPACE,       QUESTION_PROMPT_TAIL};
  const FileError file_errors[] = {FileError::LINE_EXCEEDED,
                                   FileError::BINARY,
                                   FileError::OPEN,
                                   FileError::OPEN_TEMP,
                                   FileError::OPEN_OUTPUT,
                                   FileError::SPECIAL,
                                   FileError::SPECIAL_OUTPUT,
                                   FileError::ATTRIBUTE,
                                   FileError::ATTRIBUTE_OUTPUT,
                                   FileError::SAME_FILE,
                                   FileError::EXISTS,
                                   FileError::DISK_FULL_TEMP,
                                   FileError::DISK_FULL_OUTPUT,
                                   FileError::TOO_LARGE,
                                   FileError::FILE_CHANGED,
                                   FileError::UTF8,
                                   FileError::JOURNAL_MISMATCH,
                                   FileError::BUSY,
                                   FileError::JOURNAL_OPEN,
                                   FileError::JOURNAL_FULL,
                                   FileError::SHARED_LINK,
                                   FileError::READ,
                                   FileError::ENCODING_UNDECIDED};
  struct Table {
    const char* name;
    const char* texts;
    uint16_t size;
    std::vector<int> codes;
  } tables[] = {
      {"fatal", fatal_texts, fatal_texts_size, {std::begin(fatal), std::end(fatal)}},
      {"question",
       question_texts,
       question_texts_size,
       {std::begin(questions), std::end(questions)}},
      {"file error", file_error_texts, file_error_texts_size, {}},
  };
  for (FileError e : file_errors) tables[2].codes.push_back(static_cast<int>(e));
  for (const Table& t : tables) {
    ASSERT_EQ(texts_in(t.texts, t.size), static_cast<int>(t.codes.size())) << t.name;
    for (size_t i = 0; i < t.codes.size(); ++i) {
      EXPECT_EQ(t.codes[i], static_cast<int>(i)) << t.name << " codes out of table order";
      EXPECT_NE(pick_string(t.texts, static_cast<uint16_t>(t.codes[i]))[0], 0) << t.name << i;
    }
  }
  EXPECT_EQ(FILE_ERROR_LAST, file_errors[std::size(file_errors) - 1]);
}

namespace {
struct FatalCase {
  uint16_t code;
  const char* note;
  std::string line;
};
void fatal_in_child(void* context) {
  const FatalCase* c = static_cast<const FatalCase*>(context);
  console_capture_for_test(nullptr);
  std::strcpy(fatal_note, c->note);
  fatal_exit(static_cast<Fatal>(c->code));
}
}  // namespace

TEST(Messages, FatalNotesNameWhereTheTextIsKept) {
  const std::string path = "C:\\DATA\\MEMO.TXT";
  const std::string deep = "C:\\" + std::string(200, 'D') + "\\MEMO.TXT";
  struct Case {
    uint16_t note;
    std::string path;
    std::string note_text;
  } cases[] = {
      {NOTE_SAVED, path, "The cleaned text of " + path + " is saved in C:\\TMP\\MEMO.R01."},
      {NOTE_NOT_SAVED, path, "The cleaned text of " + path + " could not be saved."},
      {NOTE_END_KEPT, path,
       "The cleaned text of " + path +
           " could not be saved; its end is kept in C:\\TMP\\MEMO.R01."},
      {NOTE_JOURNAL_KEPT, path,
       "The rewrite of " + path +
           " is recorded in C:\\TMP\\MEMO.R01; the next run on it finishes the rewrite."},
      // A path too long for the note: the shorter form names only where the text is.
      {NOTE_SAVED, deep, "The cleaned text is saved in C:\\TMP\\MEMO.R01."},
      {NOTE_JOURNAL_KEPT, deep,
       "The rewrite is recorded in C:\\TMP\\MEMO.R01; the next run on the file finishes the "
       "rewrite."},
  };
  for (const Case& c : cases) {
    set_fatal_note(c.note, c.path.c_str(), "C:\\TMP\\MEMO.R01");
    EXPECT_EQ(fatal_note, c.note_text) << c.note;
  }
  fatal_note[0] = 0;
  EXPECT_EQ(texts_in(note_texts, note_texts_size), 2 * NOTE_SHORTER);
}

TEST(Messages, FatalLinesAndExitCode) {
  const std::string fail = to_cp932("に失敗しました");
  FatalCase cases[] = {
      // The user abort: no ERROR and no code.
      {0, "", "\x1b[80DUser abort!\x1b[K\r\n"},
      // Codes 1 and 7 have no suffix before the full stop.
      {1, "", "\x1b[80DERROR(1): " + to_cp932("ＭＳ-ＤＯＳのバージョンが違います") + ".\x1b[K\r\n"},
      {7, "",
       "\x1b[80DERROR(7): " + to_cp932("プログラムで認識出来ないエラーです") + ".\x1b[K\r\n"},
      // Subjects get the suffix.
      {3, "", "\x1b[80DERROR(3): " + to_cp932("作業メモリの確保") + fail + ".\x1b[K\r\n"},
      {2, "", "\x1b[80DERROR(2): " + to_cp932("コマンドラインの展開") + fail + ".\x1b[K\r\n"},
      // A note (the name of a rescue file) follows on its own line.
      {7, "kept: C:\\A.TXT",
       "\x1b[80DERROR(7): " + to_cp932("プログラムで認識出来ないエラーです") +
           ".\x1b[K\r\nkept: C:\\A.TXT\r\n"},
      // A path in the note is outside text: its control bytes are stand-ins.
      {7, "kept: C:\\\x1b]2;T\x07\x85.TXT",
       "\x1b[80DERROR(7): " + to_cp932("プログラムで認識出来ないエラーです") +
           ".\x1b[K\r\nkept: C:\\?]2;T??.TXT\r\n"},
  };
  for (FatalCase& c : cases) {
    RunResult r = run_in_child(fatal_in_child, &c);
    EXPECT_EQ(r.exit_code, 1) << c.code;
    // The line, then the cursor given back (5 bytes); no bell into a file.
    ASSERT_EQ(r.stderr_bytes.size(), c.line.size() + 5) << c.code;
    EXPECT_EQ(r.stderr_bytes.substr(0, c.line.size()), c.line);
    EXPECT_EQ(r.stderr_bytes.substr(c.line.size(), 4), "\x1b[>5");
  }
}

TEST(Messages, FileErrorLinesByMessageLevel) {
  struct Case {
    uint8_t level;
    int16_t code;
    const char* name;
    std::string line;
  } cases[] = {
      // n0: arrow, name, three blanks, the reason in red.
      {0, 1, "A.TXT", "\x1b[80D\x1b[31m==>\x1b[m A.TXT   \x1b[31mbinary file.\x1b[m\x1b[K\r\n"},
      {0, 12, "A.TXT",
       "\x1b[80D\x1b[31m==>\x1b[m A.TXT   \x1b[31mdisk full? [out]\x1b[m\x1b[K\r\n"},
      // No file matched: arrow and name, also at n0.
      {0, -1, "*.XYZ", "\x1b[80D\x1b[31m==>\x1b[m *.XYZ\x1b[K\r\n"},
      // n1 and n2: arrow and name without the reason.
      {1, 2, "A.TXT", "\x1b[80D\x1b[31m==>\x1b[m A.TXT\x1b[K\r\n"},
      {2, -1, "*.XYZ", "\x1b[80D\x1b[31m==>\x1b[m *.XYZ\x1b[K\r\n"},
      // n3: nothing but the erase of the line.
      {3, 0, "A.TXT", "\x1b[K"},
      {3, -1, "*.XYZ", "\x1b[K"},
      // A name is outside text: its control bytes are stand-ins, its
      // double-byte characters stay.
      {0, -1, "\x1b]2;T\x07\x1b[?1049h\r\n\x88\x9f*.TXT",
       "\x1b[80D\x1b[31m==>\x1b[m ?]2;T??[?1049h??\x88\x9f*.TXT\x1b[K\r\n"},
      {0, 1, "A\x1b[2J\x9b",
       "\x1b[80D\x1b[31m==>\x1b[m A?[2J?   \x1b[31mbinary file.\x1b[m\x1b[K\r\n"},
      {1, 2, "\x7f.TXT", "\x1b[80D\x1b[31m==>\x1b[m ?.TXT\x1b[K\r\n"},
      // No name given: the display name of the current file.
      {0, 10, nullptr,
       "\x1b[80D\x1b[31m==>\x1b[m CUR     .TXT   \x1b[31malready existed.\x1b[m\x1b[K\r\n"},
  };
  for (const Case& c : cases) {
    ConsoleCapture console;
    const char* saved_name = current_file.display_name;
    current_file.display_name = "CUR     .TXT";
    run_settings.message_level = c.level;
    report_file_error(static_cast<FileError>(c.code), c.name);
    current_file.display_name = saved_name;
    EXPECT_EQ(console.bytes, c.line) << int(c.level) << " " << c.code;
  }
}

TEST(Messages, QuestionAnswersAndOptionM) {
  struct Case {
    uint16_t question;
    uint8_t letter;
    uint8_t answer_mode;
    uint8_t level;
    const char* ahead;  // keys typed before the question
    const char* later;  // keys typed while it waits
    bool yes;
    std::string output;
    uint16_t exit_code;
  } cases[] = {
      // y, Y and Enter say yes: the question is erased.
      {0, 0, 0, 0, "", "y", true, "\x1b[s" + Q0 + ASKED + "\x1b[u\x1b[K", 0},
      {0, 0, 0, 0, "", "Y", true, "\x1b[s" + Q0 + ASKED + "\x1b[u\x1b[K", 0},
      {0, 0, 0, 0, "", "\r", true, "\x1b[s" + Q0 + ASKED + "\x1b[u\x1b[K", 0},
      // n, N and space say no: the question stays; question 0 sets the exit code.
      {0, 0, 0, 0, "", "n", false, "\x1b[s" + Q0 + ASKED + "\x1b[u", 1},
      {0, 0, 0, 0, "", "N", false, "\x1b[s" + Q0 + ASKED + "\x1b[u", 1},
      {0, 0, 0, 0, "", " ", false, "\x1b[s" + Q0 + ASKED + "\x1b[u", 1},
      // Ctrl-C, digits, other letters and a line feed are ignored.
      {0, 0, 0, 0, "",
       "\x03"
       "5xq\ny",
       true, "\x1b[s" + Q0 + ASKED + "\x1b[u\x1b[K", 0},
      // A key typed ahead does not answer; the key typed later does.
      {0, 0, 0, 0, "y", "n", false, "\x1b[s" + Q0 + ASKED + "\x1b[u", 1},
      // No key can ever come: no.
      {0, 0, 0, 0, "y", "", false, "\x1b[s" + Q0 + ASKED + "\x1b[u", 1},
      // m1: yes at once, nothing written; m2: no unseen.
      {0, 0, 1, 0, "", "", true, "", 0},
      {0, 0, 2, 0, "", "", false, "\x1b[s\x1b[u", 1},
      {1, 'A', 1, 0, "", "", true, "", 0},
      {1, 'A', 2, 0, "", "", false, "\x1b[s\x1b[u", 1},
      // A refused m option is asked whatever m says.
      {1, 'M', 1, 0, "", "n", false, "\x1b[s" + Q1_M + ASKED + "\x1b[u", 1},
      {1, 'M', 2, 0, "", "y", true, "\x1b[s" + Q1_M + ASKED + "\x1b[u\x1b[K", 0},
      // Questions 2 to 6: yellow, two blanks in at n0..2, none at n3; a no
      // leaves the exit code alone.
      {2, 0, 0, 2, "", " ", false,
       "\x1b[s  \x1b[33mThe file attribute of TARGET is special. Continue ? [Y/n]\x1b[m" + ASKED +
           "\x1b[u",
       0},
      {5, 0, 0, 3, "", "y", true,
       "\x1b[s\x1b[33mThe output file has already existed. Overwrite ? [Y/n]\x1b[m" + ASKED +
           "\x1b[u\x1b[K",
       0},
      {6, 0, 2, 0, "", "", false, "\x1b[s\x1b[u", 0},
  };
  int row = 0;
  for (const Case& c : cases) {
    ConsoleCapture console;
    run_settings.answer_mode = c.answer_mode;
    run_settings.message_level = c.level;
    keyboard_keys_for_test(c.ahead, c.later);
    const Answer answer = ask_user(c.question, c.letter);
    EXPECT_EQ(answer != Answer::NO, c.yes) << "row " << row;
    EXPECT_EQ(console.bytes, c.output) << "row " << row;
    EXPECT_EQ(exit_code, c.exit_code) << "row " << row;
    if (!c.yes && c.question <= 1) {
      // The refused question stays in the buffer for the end of the run.
      std::string buffer = message_buffer;
      EXPECT_EQ(buffer.substr(buffer.size() - 4), " n\r\n") << "row " << row;
    }
    ++row;
  }
}

namespace {
void escape_in_child(void*) {
  console_capture_for_test(nullptr);
  keyboard_keys_for_test("", "x\x1b");
  run_settings.answer_mode = 0;
  ask_user(QUESTION_ALL_FILES, 0);
  std::_Exit(99);  // not reached: Escape ends the run
}
}  // namespace

TEST(Messages, EscapeAtQuestionIsUserAbort) {
  RunResult r = run_in_child(escape_in_child, nullptr);
  EXPECT_EQ(r.exit_code, 1);
  // The question is erased, then the user abort line.
  EXPECT_NE(
      r.stderr_bytes.find(Q0 + "\x1b[4D\x1b[>5l\x1b[>5h\x1b[u\x1b[K\x1b[80DUser abort!\x1b[K\r\n"),
      std::string::npos)
      << r.stderr_bytes;
}
