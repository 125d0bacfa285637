// Messages, error reports and questions: the three message tables, the
// fatal exit, the per-file error line and the Y/n questions.
#pragma once
#include <cstdint>

inline constexpr uint8_t ALWAYS_ASK = 'M';  // letter that makes a question be asked whatever m says

extern const char fatal_texts[];        // 8 terminated entries laid end to end
extern const char question_texts[];     // questions 0..6 and the prompt tail
extern const char file_error_texts[];   // per-file error texts, the code is the index

// Written on its own line after the fatal line when not empty (for instance
// the name of a rescue file); empty otherwise.
extern char fatal_note[256];

// Writes the fatal line of code (0 is the user abort), releases everything
// the run holds, restores the console and ends the process with exit code 1.
[[noreturn]] void fatal_exit(uint16_t code);
// The last steps of every run that ends after its start-up (the normal end
// and fatal_exit): what the file in hand holds and the expanded command line
// released, the bell, the console restored, typeahead discarded, the cursor
// as it was found.
void release_run();
// Writes the error line of one file: code -1 (no file matched) or 0..13
// (13: a file too large for the 32-bit counts).
// name null: the display name of the current file.
void report_file_error(int16_t code, const char* name);
// Asks question 0..6; letter is the option letter of question 1 (ALWAYS_ASK
// makes it asked whatever m says), else 0. 0 no, any other value yes. Escape
// ends the run through fatal_exit(0).
uint16_t ask_user(uint16_t question, uint8_t letter);
// Entry index of a table of terminated strings.
const char* pick_string(const char* table, uint16_t index);
