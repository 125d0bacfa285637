// Messages, error reports and questions: the banner, the usage text and the
// three message tables in the exact bytes ZIVRA writes (Japanese texts in
// Shift-JIS), the fatal exit, the per-file error line and the Y/n questions.
#include "console/messages.h"

#include <cstdio>

#include "console/check_report.h"
#include "console/pc98_console.h"
#include "console/sjis.h"
#include "driver/run.h"  // release_run only: fatal_exit's one call up a layer
#include "platform/system.h"
#include "records/current_file.h"
#include "records/run_settings.h"
#include "records/run_values.h"

// Turns numeric codes into console lines. The texts of a kind lie end to end in one array, and
// pick_string walks the terminators to the entry wanted, so a text's position is its code. The
// reporting functions and ask_user format into the shared message_buffer before writing it, so
// each new message replaces the last. A refused question 0 or 1 is deliberately left there, with
// its answer added. set_fatal_note must run before fatal_exit, which prints the note after its own
// line and does not return.
const char banner_text[] = "\x1b[36mZIVRA.EXE version 1.07\x1b[37m\x1b[m\r\n";

// The closing words are split around filename because a hex escape takes in every hex digit after
// it: written in one piece, \x22 would swallow the f.
const char usage_text[] =
    "Usage: ZIVRA [command] [file...]\r\n"
    "\r\n"
    "command is of the form: </|->symbol is:\r\n"
    "    a[0|1]          File attribute is returned\r\n"
    "    t[0|1]          File timestamp is returned\r\n"
    "    f[0|1]          When making, becoming space of the disk\r\n"
    "    z[0|1]          Blank of em-size is convert\r\n"
    "    c[0|1]          Kind of the display under the processing\r\n"
    "    l[0~ ]          Permission of repetition blank line\r\n"
    "    m[0|1|2]        A regulated value to the question\r\n"
    "    n[0|1|2|3]      Kind of the display message\r\n"
    "    e[0|1|ext]      Extension after processing\r\n"
    "    w[0|1|dir]      Working directory\r\n"
    "    oFILENAME       Output file name, only next one\r\n"
    "    xNUMBER         Cardinal number when the dot is calculated\r\n"
    "    -               Command recognition character is nullified (-,@)\r\n"
    "\r\n"
    "Use @filename to continue from file \x22"
    "filename"
    "\x22\r\n"
    "Please read document file for further details (.doc)\r\n";

// Each text but the last carries its own \0; the last is closed by the literal's implicit
// terminator. A \0 added there would count as one more, empty text. Inserting a text anywhere but
// at the end shifts the codes after it.
const char fatal_texts[] =
    "User abort!\0"
    // ＭＳ-ＤＯＳのバージョンが違います
    "\x82\x6c\x82\x72\x2d\x82\x63\x82\x6e\x82\x72\x82\xcc\x83\x6f\x81\x5b\x83\x57\x83\x87\x83\x93"
    "\x82\xaa\x88\xe1\x82\xa2\x82\xdc\x82\xb7\0"
    // コマンドラインの展開
    "\x83\x52\x83\x7d\x83\x93\x83\x68\x83\x89\x83\x43\x83\x93\x82\xcc\x93\x57\x8a\x4a\0"
    // 作業メモリの確保
    "\x8d\xec\x8b\xc6\x83\x81\x83\x82\x83\x8a\x82\xcc\x8a\x6d\x95\xdb\0"
    // 作業ファイル名の作成
    "\x8d\xec\x8b\xc6\x83\x74\x83\x40\x83\x43\x83\x8b\x96\xbc\x82\xcc\x8d\xec\x90\xac\0"
    // Reserved for the self check of the executable; never raised.
    "self check\0"
    // に失敗しました
    "\x82\xc9\x8e\xb8\x94\x73\x82\xb5\x82\xdc\x82\xb5\x82\xbd\0"
    // プログラムで認識出来ないエラーです
    "\x83\x76\x83\x8d\x83\x4f\x83\x89\x83\x80\x82\xc5\x94\x46\x8e\xaf\x8f\x6f\x97\x88\x82\xc8\x82"
    "\xa2"
    "\x83\x47\x83\x89\x81\x5b\x82\xc5\x82\xb7";

// Entry 1 is itself a format and takes the letter, then the prompt tail. The others are passed as
// arguments and have the tail appended by the caller's format.
const char question_texts[] =
    "The TARGET file which you specified is all of current directory. OK\0"
    "An invalid command [ \x1b[33m%c\x1b[m ] is not set. Continue%s\0"
    "The file attribute of TARGET is special. Continue\0"
    "The file attribute of OUTPUT is special. Continue\0"
    "The output file is identical the target. Continue\0"
    "The output file has already existed. Overwrite\0"
    "Empty capacity of output disk does not suffice. Try\0"
    " ? [Y/n]";

const char file_error_texts[] =
    "line exceeded.\0"
    "binary file.\0"
    "open error.\0"
    "open error. [tmp]\0"
    "open error. [out]\0"
    "special attribute.\0"
    "special attribute. [out]\0"
    "failed of change in attribute.\0"
    "failed of change in attribute. [out]\0"
    "same file.\0"
    "already existed.\0"
    "disk full? [tmp]\0"
    "disk full? [out]\0"
    // A host file of 4 GiB or more: the run's 32-bit counts cannot hold it.
    "file too large.\0"
    // The input changed on disk while it was in hand.
    "file changed.\0"
    // Valid UTF-8 holding a multi-byte character: not Shift-JIS, left as it is.
    "UTF-8 text.\0"
    // A journal of the file that the file's state does not match.
    "journal does not match.\0"
    // Another run is rewriting the file.
    "busy in another run.\0"
    "open error. [journal]\0"
    "disk full? [journal]\0"
    // A symbolic link that another user made in a sticky directory everyone
    // may write: not followed, so nothing behind it is read or written.
    "link in a shared directory.\0"
    // A read of the input failed in a check run.
    "read error.\0"
    // Option j1: the whole text is valid in none of the three encodings, or
    // in several without a clear lead; nothing is changed.
    "encoding undecided.";

const char would_change_text[] = "would change.";

const char* encoding_note(uint8_t encoding) {
  if (encoding == FILE_EUC_JP) return " [EUC-JP]";
  if (encoding == FILE_UTF_8) return " [UTF-8]";
  return "";
}

const char link_output_text[] = "The output file is a link to";

const char head_line_format[] = "==> %s ";
const char bar_head_text[] = "  >>>>>  ";
const char bar_mark_text[] = "o";
const char result_line_format[] = "\x1b[80D==> %s %7lu  (\x1b[%dm%lu\x1b[m)%s\x1b[K%s";
const char result_line_short_format[] = "\x1b[80D==> %s%s\x1b[K%s";
const char would_change_note[] = "   \x1b[33m%s\x1b[m";
const char check_option_line[] =
    "    j[0|1|S|E|U]    Text encoding: 0 Shift-JIS, 1 decided per file, S|E|U for all\r\n"
    "    k[0|1|2|3]      Check only: write nothing, exit 3 when a file would change;\r\n"
    "                    2 lists the lines to change, 3 as JSON Lines\r\n";

// The header declares the tables without a bound, so sizeof can be taken only here, where the
// arrays are complete.
const uint16_t fatal_texts_size = sizeof fatal_texts;
const uint16_t question_texts_size = sizeof question_texts;
const uint16_t file_error_texts_size = sizeof file_error_texts;

const char journal_finished_text[] = "interrupted rewrite finished from its journal.";
const char journal_waits_text[] = "interrupted rewrite: its journal waits for the next run.";
// The line after "journal does not match.": which journal, and what to do.
const char journal_mismatch_format[] =
    "    The journal %s is not of the file as it is now; delete it to clean the file as it is.";

const char slash_option_note[] =
    "\"%s\" was taken for an option, not a file name: no target was given.\r\n";

// Both halves keep the same order, so note 3 has its shorter form at 4 + 3 = 7. In the long forms
// the path comes first; NOTE_NOT_SAVED uses it alone, and snprintf ignores the surplus argument.
const char note_texts[] =
    "The cleaned text of %s is saved in %s.\0"
    "The cleaned text of %s could not be saved.\0"
    "The cleaned text of %s could not be saved; its end is kept in %s.\0"
    "The rewrite of %s is recorded in %s; the next run on it finishes the rewrite.\0"
    // The same without the path.
    "The cleaned text is saved in %s.\0"
    "The cleaned text could not be saved.\0"
    "The cleaned text could not be saved; its end is kept in %s.\0"
    "The rewrite is recorded in %s; the next run on the file finishes the rewrite.";
const uint16_t note_texts_size = sizeof note_texts;

char fatal_note[256];

void set_fatal_note(uint16_t note, const char* path, const char* kept) {
  int length =
      std::snprintf(fatal_note, sizeof fatal_note, pick_string(note_texts, note), path, kept);
  // snprintf returns the length the whole text needs, so 255 still fits and 256 does not. A path
  // of 212 characters with a kept name of 15 makes a NOTE_SAVED text of 261, and the shorter form
  // of 45 replaces the cut one.
  if (length < 0 || static_cast<size_t>(length) >= sizeof fatal_note) {
    std::snprintf(fatal_note, sizeof fatal_note,
                  pick_string(note_texts, static_cast<uint16_t>(NOTE_SHORTER + note)), kept);
  }
}

namespace {

const char LINE_END[] = "\r\n";

}  // namespace

// The index must be below the table's number of texts, since nothing here stops the walk at the
// end. The result points into the table and is not a copy.
const char* pick_string(const char* table, uint16_t index) {
  const char* p = table;
  while (index > 0) {
    while (*p) ++p;
    ++p;
    --index;
  }
  return p;
}

void fatal_exit(Fatal code) {
  const uint16_t index = static_cast<uint16_t>(code);
  if (code == Fatal::USER_ABORT) {
    std::snprintf(message_buffer, MESSAGE_BUFFER_SIZE, "\x1b[80D%s\x1b[K%s",
                  pick_string(fatal_texts, index), LINE_END);
  } else {
    const char* suffix = (code == Fatal::DOS_VERSION || code == Fatal::UNKNOWN)
                             ? ""
                             : pick_string(fatal_texts, FATAL_SUFFIX);
    std::snprintf(message_buffer, MESSAGE_BUFFER_SIZE, "\x1b[80DERROR(%d): %s%s.\x1b[K%s", index,
                  pick_string(fatal_texts, index), suffix, LINE_END);
  }
  set_console_raw(0);
  console_write(message_buffer);
  if (fatal_note[0] != 0) {
    // The note names files by their paths: outside text.
    console_write(sjis_make_visible(fatal_note));
    console_write(LINE_END);
  }
  set_console_raw(1);
  release_run();
  process_exit(EXIT_FAILED);
}

void report_file_error(FileError code, const char* name) {
  // A check run counts what it could not check; a binary file and UTF-8
  // text are skipped, not errors.
  if ((run_settings.flags & CHECK_ONLY) != 0 && code != FileError::BINARY &&
      code != FileError::UTF8) {
    ++files_unchecked;
  }
  const int16_t index = static_cast<int16_t>(code);
  const bool has_text = index >= 0 && index <= static_cast<int16_t>(FILE_ERROR_LAST);
  // A check run's record of the file (k3): the error's text as its result.
  check_report_current_file(has_text ? pick_string(file_error_texts, static_cast<uint16_t>(index))
                                     : no_match_words);
  if (!name) name = current_file.display_name ? current_file.display_name : "";
  // The name is outside text (a target token, a found name): its control
  // bytes are shown as stand-ins.
  char shown[MESSAGE_BUFFER_SIZE];
  name = sjis_make_visible(sjis_copy_bounded(shown, name, MESSAGE_BUFFER_SIZE - 1));
  // The line is formatted apart from message_buffer: in a log the name is
  // the file's path, which may be longer than the buffer's line.
  char line[2 * MESSAGE_BUFFER_SIZE];
  if (run_settings.message_level == 0 && has_text) {
    std::snprintf(line, sizeof line, "\x1b[80D\x1b[31m==>\x1b[m %s %*s\x1b[31m%s\x1b[m\x1b[K%s",
                  name, 2, "", pick_string(file_error_texts, static_cast<uint16_t>(index)),
                  LINE_END);
  } else if (run_settings.message_level == 3) {
    std::snprintf(line, sizeof line, "\x1b[K");
  } else {
    std::snprintf(line, sizeof line, "\x1b[80D\x1b[31m==>\x1b[m %s\x1b[K%s", name, LINE_END);
  }
  sjis_copy_bounded(message_buffer, line, MESSAGE_BUFFER_SIZE - 1);
  set_console_raw(0);
  console_write(line);
  set_console_raw(1);
}

namespace {

// The line of a file that a journal left by an earlier run concerns: its
// name (null: the display name of the current file) in colour, then text.
void report_journal_line(const char* name, const char* colour, const char* text) {
  if (!name) name = current_file.display_name ? current_file.display_name : "";
  char shown[MESSAGE_BUFFER_SIZE];
  name = sjis_make_visible(sjis_copy_bounded(shown, name, MESSAGE_BUFFER_SIZE - 1));
  if (run_settings.message_level == 3) return;
  // Apart from message_buffer, as the error line: a log's name may be long.
  char line[2 * MESSAGE_BUFFER_SIZE];
  std::snprintf(line, sizeof line, "\x1b[80D\x1b[%sm==>\x1b[m %s   %s\x1b[K%s", colour, name, text,
                LINE_END);
  sjis_copy_bounded(message_buffer, line, MESSAGE_BUFFER_SIZE - 1);
  set_console_raw(0);
  console_write(line);
  set_console_raw(1);
}

}  // namespace

void report_journal_finished(const char* name) {
  report_journal_line(name, "36", journal_finished_text);
}

void report_journal_waits() {
  report_journal_line(nullptr, "33", journal_waits_text);
}

void report_journal_mismatch(const char* journal) {
  if (run_settings.message_level == 3) return;
  char shown[MESSAGE_BUFFER_SIZE];
  journal = sjis_make_visible(sjis_copy_bounded(shown, journal, MESSAGE_BUFFER_SIZE - 1));
  std::snprintf(message_buffer, MESSAGE_BUFFER_SIZE, journal_mismatch_format, journal);
  set_console_raw(0);
  console_write(message_buffer);
  console_write(LINE_END);
  set_console_raw(1);
}

namespace {

// Columns of the console's line.
constexpr uint16_t LINE_COLUMNS = 80;

// The question's line of a file's question (not 0 or 1) into
// message_buffer, naming name (null: none) after its text when the line has
// room; otherwise, when name is given and the question is shown, writes the
// line of its own that names it and shows the head line again.
void lay_out_file_question(const char* text, const char* tail, const char* name) {
  const bool head = run_settings.message_level < 3;
  const int indent = head ? 2 : 0;
  if (name) {
    char shown[MESSAGE_BUFFER_SIZE];
    name = sjis_make_visible(sjis_copy_bounded(shown, name, MESSAGE_BUFFER_SIZE - 1));
    // The head line "==> " and its 12-column name and blank, when shown.
    const uint16_t start = head ? 17 : 0;
    const uint32_t columns =
        start + indent + text_length(text) + 1 + text_length(name) + text_length(tail);
    if (columns < LINE_COLUMNS) {
      std::snprintf(message_buffer, MESSAGE_BUFFER_SIZE, "%*s\x1b[33m%s %s%s\x1b[m", indent, "",
                    text, name, tail);
      return;
    }
    if (run_settings.answer_mode != 2) {
      // Over the head line, which is then shown again for the question.
      std::snprintf(message_buffer, MESSAGE_BUFFER_SIZE, "\x1b[80D  %s %s\x1b[K%s",
                    link_output_text, name, LINE_END);
      console_write(message_buffer);
      if (head) {
        std::snprintf(message_buffer, MESSAGE_BUFFER_SIZE, head_line_format,
                      current_file.display_name ? current_file.display_name : "");
        console_write(message_buffer);
      }
    }
  }
  std::snprintf(message_buffer, MESSAGE_BUFFER_SIZE, "%*s\x1b[33m%s%s\x1b[m", indent, "", text,
                tail);
}

// ask_user, with the name of ask_user_naming (null: none).
Answer ask_named(uint16_t question, uint8_t letter, const char* name) {
  if (run_settings.answer_mode == 1 && letter != ALWAYS_ASK) return Answer::YES_UNASKED;
  // A filter's standard input is its text, never keys: what m does not
  // answer is answered no, unasked.
  const bool asked = !filter_run && (run_settings.answer_mode != 2 || letter == ALWAYS_ASK);
  const char* tail = pick_string(question_texts, QUESTION_PROMPT_TAIL);
  const char* text = pick_string(question_texts, question);
  if (question == QUESTION_ALL_FILES) {
    std::snprintf(message_buffer, MESSAGE_BUFFER_SIZE, "%s%s", text, tail);
  } else if (question == QUESTION_INVALID_OPTION) {
    // The question's text is its own format: the letter, then the tail.
    std::snprintf(message_buffer, MESSAGE_BUFFER_SIZE, text, letter, tail);
  } else {
    lay_out_file_question(text, tail, name);
  }
  console_write("\x1b[s");
  AnswerKey answer = AnswerKey::NO;
  if (asked) {
    console_write(message_buffer);
    console_write("\x1b[4D");
    console_beep();
    set_cursor_mode(1);
    answer = read_answer_key();
    set_cursor_mode(0);
  }
  if (answer != AnswerKey::NO) {
    console_write("\x1b[u\x1b[K");
    if (answer == AnswerKey::ESCAPE) fatal_exit(Fatal::USER_ABORT);
    return Answer::YES;
  }
  if (question <= QUESTION_INVALID_OPTION) {
    char* end = message_buffer + text_length(message_buffer);
    std::snprintf(end, static_cast<size_t>(message_buffer + MESSAGE_BUFFER_SIZE - end), " %s%s",
                  "n", LINE_END);
    exit_code = EXIT_FAILED;
  }
  console_write("\x1b[u");
  return Answer::NO;
}

}  // namespace

Answer ask_user(uint16_t question, uint8_t letter) {
  return ask_named(question, letter, nullptr);
}

Answer ask_user_naming(uint16_t question, const char* name) {
  return ask_named(question, 0, name);
}
