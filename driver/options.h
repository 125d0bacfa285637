// Option tokens: apply_option and the value checks it uses.
#pragma once
#include <cstdint>

// Applies one option token (it begins with '-' or '/'). 1: applied;
// otherwise the answer of question 1 about an invalid option: not 0 go on,
// 0 end the run.
uint16_t apply_option(const char* token);
// Decimal digits only, at most maximum. True with *value set; false leaves
// *value untouched. An empty text gives 0.
bool parse_decimal(const char* text, uint32_t maximum, uint32_t* value);
// Sets the extension of option e from text. False leaves it unchanged.
bool set_extension(const char* text);
// True for the bytes allowed in a file-name extension.
bool is_name_char(uint8_t b);
