// Stand-in until response files and the ZIVRA variable are built: the
// expanded command line is the arguments joined with blanks.
#include "driver/cmdline.h"

#include <cstdlib>
#include <cstring>

char* expanded_command_line = nullptr;

uint16_t expand_command_line(int argc, char** argv) {
  size_t total = 1;
  for (int i = 1; i < argc; ++i) total += std::strlen(argv[i]) + 1;
  if (total >= 65536) return 1;
  char* text = static_cast<char*>(std::malloc(total));
  if (!text) return 2;
  text[0] = 0;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) std::strcat(text, " ");
    std::strcat(text, argv[i]);
  }
  expanded_command_line = text;
  return 0;
}
uint32_t measure_expansion(const char* source, uint8_t*) { return static_cast<uint32_t>(std::strlen(source)); }
void write_expansion(char* destination, const char* source, uint8_t*) { std::strcpy(destination, source); }
bool next_token(char* text, uint16_t length, uint16_t* position) {
  uint32_t i = 0;
  if (*position != 0xFFFF) {
    i = *position;
    while (i < length && text[i] != 0) ++i;
    ++i;
  }
  while (i < length && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i >= length) return false;
  *position = static_cast<uint16_t>(i);
  while (i < length && text[i] != ' ' && text[i] != '\t' && text[i] != 0) ++i;
  text[i] = 0;
  return true;
}
void release_command_line() {
  std::free(expanded_command_line);
  expanded_command_line = nullptr;
}
