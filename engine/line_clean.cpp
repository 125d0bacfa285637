// Line cleaning: full-width spaces of a chunk turned into two spaces, the
// trailing blanks of each line stripped, and the empty-line limit of option l,
// all in place in the work buffer.
#include "engine/line_clean.h"

#include <bit>
#include <cstring>

#include "driver/settings.h"
#include "engine/current_file.h"
#include "engine/progress.h"

uint16_t empty_run = 0;

namespace {

constexpr uint8_t LF = 0x0A;
constexpr uint8_t CR = 0x0D;

inline bool in_lead_range(uint8_t b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// The lead-byte parity rule: true when the byte at k (in the lead range) begins
// a character, that is when the run of lead-range bytes ending at k, counted
// back no further than start, is odd. A byte outside the range always ends a
// character, and LF is outside it, so the count never needs to pass a line.
bool starts_character(const uint8_t* start, const uint8_t* k) {
  const uint8_t* p = k;
  while (p > start && in_lead_range(p[-1])) --p;
  return ((k - p) % 2) == 0;  // k - p bytes before k in the run, plus k itself
}

constexpr uint64_t EVERY_BYTE = 0x0101010101010101ULL;  // times a byte: that byte 8 times

// The 8 bytes at p as one word, in memory order from the low byte.
inline uint64_t load_word(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// The high bit of every byte of x that is 0x00, and no other bit.
inline uint64_t zero_bytes(uint64_t x) {
  const uint64_t low7 = 0x7F * EVERY_BYTE;
  return ~(((x & low7) + low7) | x | low7);
}

// Converts the pair whose 0x40 is at index j when its 0x81 is a lead byte.
// A converted pair leaves spaces, outside the lead range like the 0x40 it
// replaces, so the parity of every later pair stays the same.
inline bool convert_pair_at(uint8_t* chunk, uint16_t j) {
  if (!starts_character(chunk, chunk + j - 1)) return false;
  chunk[j - 1] = ' ';
  chunk[j] = ' ';
  return true;
}

}  // namespace

void convert_fullwidth_spaces(uint8_t* chunk, uint16_t length) {
  if (length < 2) return;
  bool changed = false;
  uint16_t j = 1;  // a 0x40 at the first byte has no pair in the chunk
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes at a time: a word marks every 0x40 whose byte before it is
    // 0x81; most words mark none.
    for (; length - j >= 8; j = static_cast<uint16_t>(j + 8)) {
      uint64_t marks = zero_bytes(load_word(chunk + j) ^ (0x40 * EVERY_BYTE)) &
                       zero_bytes(load_word(chunk + j - 1) ^ (0x81 * EVERY_BYTE));
      for (; marks != 0; marks &= marks - 1) {
        const uint16_t at = static_cast<uint16_t>(j + std::countr_zero(marks) / 8);
        if (convert_pair_at(chunk, at)) changed = true;
      }
    }
  }
  for (; j < length; ++j) {
    if (chunk[j] == 0x40 && chunk[j - 1] == 0x81 && convert_pair_at(chunk, j)) changed = true;
  }
  if (changed) current_file.content_changed = 1;
}

CleanResult clean_line(const uint8_t* source, uint8_t* destination, uint16_t remaining) {
  progress_step();
  if (remaining == 0) return {0, 0};

  const void* found = std::memchr(source, LF, remaining);
  uint16_t len = remaining;
  uint16_t consumed = 0;
  uint16_t terminator = 0;
  if (found != nullptr) {
    const uint16_t lf = static_cast<uint16_t>(static_cast<const uint8_t*>(found) - source);
    consumed = static_cast<uint16_t>(lf + 1);
    terminator = (lf > 0 && source[lf - 1] == CR) ? 2 : 1;
    len = static_cast<uint16_t>(consumed - terminator);
  }

  // The trailing run of blanks, from the end of the content backwards; the
  // parity count runs only at a 0x81 0x40 pair.
  while (len > 0) {
    const uint8_t last = source[len - 1];
    if (last == ' ' || last == '\t') {
      --len;
    } else if (last == 0x40 && len >= 2 && source[len - 2] == 0x81 &&
               starts_character(source, source + len - 2)) {
      len = static_cast<uint16_t>(len - 2);
    } else {
      break;
    }
  }

  if (found == nullptr) return {0, len};

  // The destination lies at or before the source, so one forward move is safe;
  // the terminator lands on bytes already moved or stripped.
  if (destination != source) std::memmove(destination, source, len);
  if (terminator == 2) destination[len++] = CR;
  destination[len++] = LF;
  return {consumed, len};
}

uint16_t line_stays(const uint8_t* cleaned, uint16_t produced) {
  const bool empty = (produced == 1 && cleaned[0] == LF) ||
                     (produced == 2 && cleaned[0] == CR && cleaned[1] == LF);
  if (!empty) {
    empty_run = 0;
    return 1;
  }
  if (empty_run >= run_settings.blank_limit) return 0;
  ++empty_run;
  return 1;
}
