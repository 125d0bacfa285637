// Messages, error reports and questions: every console text of the run as
// data (the banner, the usage text and the three message tables), the fatal
// exit, the per-file error line and the Y/n questions.
#pragma once
#include <cstdint>

inline constexpr uint8_t ALWAYS_ASK = 'M';  // letter that makes a question be asked whatever m says

// Fatal codes: the index of the fatal line's subject in fatal_texts, and the
// number the line shows.
enum class Fatal : uint16_t {
  USER_ABORT = 0,   // "User abort!" (Ctrl-C, Escape, a signal)
  DOS_VERSION = 1,  // DOS older than 3.31
  EXPANSION = 2,    // the command line could not be expanded
  WORK_MEMORY = 3,  // no work memory
  TEMP_NAME = 4,    // no temporary file name could be made
  SELF_CHECK = 5,   // reserved for the self check; never raised
  UNKNOWN = 7,      // a DOS call failed that the program cannot handle
};
// Not a code: the index in fatal_texts of "failed", appended to codes 2..5.
inline constexpr uint16_t FATAL_SUFFIX = 6;

// Question numbers: the index of the question's text in question_texts.
inline constexpr uint16_t QUESTION_ALL_FILES = 0;       // no target: every file of the directory
inline constexpr uint16_t QUESTION_INVALID_OPTION = 1;  // an option letter that is not known
inline constexpr uint16_t QUESTION_TARGET_SPECIAL = 2;  // the target is read-only, hidden or system
inline constexpr uint16_t QUESTION_OUTPUT_SPECIAL = 3;  // the existing output is special
inline constexpr uint16_t QUESTION_OUTPUT_IS_TARGET = 4;  // the output is the target itself
inline constexpr uint16_t QUESTION_OUTPUT_EXISTS = 5;     // the output exists already
inline constexpr uint16_t QUESTION_DISK_SPACE = 6;        // too little room on the output's disk
inline constexpr uint16_t QUESTION_PROMPT_TAIL = 7;       // not a question: " ? [Y/n]"

// Per-file error codes: the index of the text in file_error_texts; NO_MATCH
// has no text (no file matched the target).
enum class FileError : int16_t {
  NO_MATCH = -1,
  LINE_EXCEEDED = 0,
  BINARY = 1,
  OPEN = 2,
  OPEN_TEMP = 3,
  OPEN_OUTPUT = 4,
  SPECIAL = 5,
  SPECIAL_OUTPUT = 6,
  ATTRIBUTE = 7,
  ATTRIBUTE_OUTPUT = 8,
  SAME_FILE = 9,
  EXISTS = 10,
  DISK_FULL_TEMP = 11,
  DISK_FULL_OUTPUT = 12,
  TOO_LARGE = 13,     // 4 GiB or more: beyond the 32-bit counts
  FILE_CHANGED = 14,  // the input changed while in hand
  UTF8 = 15,          // UTF-8 with a multi-byte character: not Shift-JIS
  // A journal of the file that may not be applied: the file is not in the
  // state its run left (put back, edited or replaced since), or it is damaged.
  JOURNAL_MISMATCH = 16,
  BUSY = 17,          // another run holds the file's journal
  JOURNAL_OPEN = 18,  // no journal could be made anywhere
  JOURNAL_FULL = 19,  // no place had room for the journal
  // A symbolic link of another user in a sticky directory that everyone may
  // write (the target or the output): never followed.
  SHARED_LINK = 20,
  // A read of the input failed in a check run (option k), which writes
  // nothing and so goes on with the next file; elsewhere a failed read ends
  // the run.
  READ = 21,
  // Option j1: the text is valid in none of Shift-JIS, EUC-JP and UTF-8, or
  // reads as Japanese text in several without a clear lead: left as it is.
  ENCODING_UNDECIDED = 22,
};
inline constexpr FileError FILE_ERROR_LAST =
    FileError::ENCODING_UNDECIDED;  // the highest code with a text

// The banner line written first by every run, colours and line end included.
extern const char banner_text[];
// The usage text: its lines in order, each ending in CR LF (the console's
// line end; a writer that wants LF alone drops each CR).
extern const char usage_text[];

// Bytes of each table, its last terminator included: a table holds as many
// texts as it has terminators.
extern const uint16_t fatal_texts_size;
extern const uint16_t question_texts_size;
extern const uint16_t file_error_texts_size;
extern const char fatal_texts[];       // Fatal subjects, then FATAL_SUFFIX, laid end to end
extern const char question_texts[];    // QUESTION_* texts, then the prompt tail
extern const char file_error_texts[];  // FileError texts, the code is the index

// The text of report_journal_finished's line, after the file's name, and
// of a check run's line for a file whose rewrite a journal holds.
extern const char journal_finished_text[];
extern const char journal_waits_text[];
// The line written before question 0 when it is asked under m1 because a
// token beginning with '/' was taken for an option: a format for the token.
extern const char slash_option_note[];

// Notes of the fatal line: where the cleaned text of a file whose rewrite
// failed is kept. The index of the text in note_texts; each is a format of
// the file's path and the name of what keeps the text (NOTE_NOT_SAVED: the
// path alone).
inline constexpr uint16_t NOTE_SAVED = 0;         // in a rescue file
inline constexpr uint16_t NOTE_NOT_SAVED = 1;     // nowhere
inline constexpr uint16_t NOTE_END_KEPT = 2;      // its end in the temporary file
inline constexpr uint16_t NOTE_JOURNAL_KEPT = 3;  // in the journal the next run finishes
inline constexpr uint16_t NOTE_SHORTER = 4;       // not a note: the first of the shorter forms
extern const uint16_t note_texts_size;
// NOTE_* formats of (path, kept), then the same without the path, formats of
// (kept), for a path too long for the note (index NOTE_SHORTER + note).
extern const char note_texts[];

// The lines of one file's progress display (formats of snprintf): the head
// line (the display name), the bar's head before its dots, one mark, and the
// result line, shown over the head line: with the line count, the colour (33
// changed, 36 not), the bytes removed and a note; and at message level 2 with
// the name and the note alone. The note of a check run: would_change_note
// (the text would_change_text). Each ends in the line end given last.
extern const char head_line_format[];
extern const char bar_head_text[];
extern const char bar_mark_text[];
extern const char result_line_format[];
extern const char result_line_short_format[];
extern const char would_change_note[];
// The lines of the encoding and check options (j and k) that the help of
// --help shows in the layout of the usage text, before its line of the '-'
// option.
extern const char check_option_line[];

// The words of the result line, after its count of bytes removed (after the
// name on the short line), that name the encoding a file was cleaned as (a
// CurrentFile::encoding value): " [EUC-JP]" or " [UTF-8]"; "" for Shift-JIS,
// which pure ASCII is cleaned as, and for any other value.
const char* encoding_note(uint8_t encoding);

// The note of a check run's result line (option k) for a file that cleaning
// would change: "would change.".
extern const char would_change_text[];

// Written on its own line after the fatal line when not empty (for instance
// the name of a rescue file); empty otherwise.
extern char fatal_note[256];
// Sets fatal_note to note (a NOTE_* code) of path and kept; when that does
// not fit, to its shorter form without the path.
void set_fatal_note(uint16_t note, const char* path, const char* kept);

// Writes the fatal line of code, releases everything
// the run holds, restores the console and ends the process with exit code 1.
// A fatal error ends the run from any depth (storage, engine, driver), so
// this one operation reaches up a layer: it calls the run's end steps,
// release_run of driver/run.h, which release what the file in hand and the
// run hold. Nothing else in console/ calls above it.
[[noreturn]] void fatal_exit(Fatal code);
// Writes the error line of one file: code.
// name null: the display name of the current file.
void report_file_error(FileError code, const char* name);
// Writes the line that says a rewrite an earlier run left unfinished was
// finished from its journal: name null, the display name of the current file.
void report_journal_finished(const char* name);
// Writes the line of a check run that says a rewrite an earlier run left
// unfinished waits in its journal for the next run (the current file).
void report_journal_waits();
// Writes the line after a file's "journal does not match." that names the
// journal (its path) and says how the user settles it.
void report_journal_mismatch(const char* journal);
// The answer to a question.
enum class Answer {
  NO,           // answered no, or m2 said no unasked
  YES,          // answered yes
  YES_UNASKED,  // m1 said yes without asking
};
// Asks a QUESTION_* question; letter is the option letter of question 1, else
// 0; ALWAYS_ASK (as the letter, or for question 0) makes it asked whatever m
// says. Escape ends the run through fatal_exit(Fatal::USER_ABORT).
Answer ask_user(uint16_t question, uint8_t letter);
// Asks question as ask_user does (letter 0), naming the file it is about
// (name null: none, as ask_user): after the question's text on its line when
// the line has room for it, else on a line of its own before the question
// (link_output_text and the name), after which the file's head line is shown
// again for the question. The name is shown only when the question is.
Answer ask_user_naming(uint16_t question, const char* name);
// The text of ask_user_naming's line of its own, before the name.
extern const char link_output_text[];
// Entry index of a table of terminated strings.
const char* pick_string(const char* table, uint16_t index);
