// Command-line expansion: the ZIVRA variable and the arguments, with '@'
// response-file references replaced, as one text of tokens.
#pragma once
#include <cstddef>
#include <cstdint>

extern char* expanded_command_line;  // the held text (ARGS_HELD)

// Builds the expanded command line from the arguments (already in their DOS
// form) and the ZIVRA variable, whose tokens, like those of every response
// file, are given their DOS form here (a UTF-8 name in code page 932). A
// response file holding a NUL byte anywhere counts as binary: its reference
// stays a token. Nothing is allocated unless it is DONE.
enum class Expansion {
  DONE,       // the text is held in expanded_command_line
  TOO_LONG,   // it would need 65,536 bytes or more
  NO_MEMORY,  // the heap cannot give the bytes
};
Expansion expand_command_line(int argc, char** argv);
// Bytes that write_expansion writes for source and *state (terminator not
// counted); leaves *state as write_expansion would. Once the count reaches
// 65,536 a response file is read no further: the result is then 65,536 or
// more but may fall short of the whole text, which is too long either way.
uint32_t measure_expansion(const char* source, uint8_t* state);
// Writes the expansion of source at destination, then a terminator.
void write_expansion(char* destination, const char* source, uint8_t* state);
// Reads the response files that expand_command_line would read (those of the
// ZIVRA variable and of the arguments, through the same toggles) for a line
// that holds a blank or a tab and yet names an existing file or directory,
// as it is or without the blanks and tabs around it: its tokens would be
// names the user never gave. True when one is found: message (size bytes)
// holds a line naming the first such line and its response file. False
// when none is (also when the command line is too long to expand: the run
// stops on that before it reads a file).
bool response_line_splits_a_name(int argc, char** argv, char* message, size_t size);
// next_token's position before the first token.
inline constexpr uint16_t BEFORE_FIRST_TOKEN = 0xFFFF;
// Finds the next token after *position (BEFORE_FIRST_TOKEN before the first)
// and cuts it in place. True with *position at its first byte; false when none is left.
bool next_token(char* text, uint16_t length, uint16_t* position);
// Frees the expanded command line (when held).
void release_command_line();
// What the tokens of an expanded command line (text, not yet cut by
// next_token) make of standard input, taken as the run sequence takes them:
// a lone '-' while '-' begins options (before a toggle --, or after the
// /- that ends it) names standard input; a '-' after -- is a file named -.
enum class StandardInputUse {
  NONE,          // no token names standard input
  FILTER,        // one token names it and no other target is given: a filter run
  AMONG_OTHERS,  // a token names it beside other targets (or twice): the run may not begin
};
StandardInputUse standard_input_use(const char* text);
