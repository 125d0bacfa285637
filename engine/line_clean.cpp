// Stand-in: line cleaning is being built; lines pass through unchanged.
#include "engine/line_clean.h"

#include <cstring>

uint16_t empty_run = 0;

void convert_fullwidth_spaces(uint8_t*, uint16_t) {}
CleanResult clean_line(const uint8_t* source, uint8_t* destination, uint16_t remaining) {
  const void* lf = std::memchr(source, '\n', remaining);
  if (!lf) return {0, remaining};
  uint16_t n = static_cast<uint16_t>(static_cast<const uint8_t*>(lf) - source + 1);
  std::memmove(destination, source, n);
  return {n, n};
}
uint16_t line_stays(const uint8_t*, uint16_t) { return 1; }
