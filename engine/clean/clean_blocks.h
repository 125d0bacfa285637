// What the cleaning's passes over 64-byte blocks share (bit i of a block's
// mask stands for byte i of the block): word operations on the masks and on
// the bytes, the lead-byte parity of a block, the counter moved on for a
// chunk, and the pass of each vector level, which clean_chunk_to chooses:
// the walk (clean_walk.cpp, levels 0 to 2) and the packing pass
// (clean_pack_avx512.cpp, level 3).
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

#include "engine/clean/byte_classes.h"
#include "engine/clean/clean_options.h"
#include "engine/clean/line_clean.h"
#include "engine/progress.h"

inline constexpr uint32_t BLOCK = 64;
inline constexpr uint64_t EVEN_BITS = 0x5555555555555555ULL;   // bits 0, 2, 4, ...
inline constexpr uint64_t EVERY_BYTE = 0x0101010101010101ULL;  // times a byte: that byte 8 times

// Blocks whose masks the walk takes at once, ahead of the line walk: small
// enough to stay in the first-level cache.
inline constexpr uint32_t MASK_BATCH = 16;

// The bytes of a block that are lead bytes by the parity rule. In each run of
// lead-range bytes the first, third, ... byte is a lead byte. lead_before is 1
// when the last byte of the block before is a lead byte: a run that goes on
// into this block then has its second byte here at bit 0.
inline uint64_t lead_bytes(uint64_t lead, uint64_t lead_before) {
  const uint64_t starts = lead & ~(lead << 1);
  const uint64_t even_starts = starts & EVEN_BITS & ~lead_before;
  // Adding a run's first bit carries through the run and clears it: what is
  // cleared are exactly the runs that start on an even bit.
  const uint64_t even_runs = lead & ~(lead + even_starts);
  return (even_runs & EVEN_BITS) | (lead & ~even_runs & ~EVEN_BITS);
}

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

// The bits below bit n (all 64 from n = 64 on).
inline uint64_t bits_below(uint32_t n) {
  return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
}

// The offset of the last LF of the n bytes at p; -1 when there is none.
inline int32_t last_lf_of(const uint8_t* p, uint32_t n) {
  if (std::endian::native == std::endian::little) {
    for (; n >= 8; n -= 8) {
      const uint64_t at = zero_bytes(load_word(p + n - 8) ^ (LF * EVERY_BYTE));
      if (at != 0) return static_cast<int32_t>(n - 8 + (63 - std::countl_zero(at)) / 8);
    }
  }
  while (n > 0) {
    if (p[--n] == LF) return static_cast<int32_t>(n);
  }
  return -1;
}

// The counter as the line loop leaves it when it has cleaned lines lines of
// a chunk and Ctrl-C comes before the next; nothing without show_progress.
inline void progress_lines_before_abort(const CleanOptions& options, uint32_t lines) {
  if (!options.show_progress || lines == 0) return;
  progress_state.line_count += progress_state.display_mode != 0 ? lines - 1 : 0;
  progress_step();
}

// The counter as the line loop leaves it for a line too long (its one call,
// which finds no LF); nothing without show_progress.
inline void progress_line_too_long(const CleanOptions& options) {
  if (options.show_progress) progress_step();
}

// The counter moved on by the lines of a chunk cleaned through; nothing
// without show_progress.
inline void progress_chunk_lines(const CleanOptions& options, uint32_t lines) {
  if (options.show_progress) progress_count_lines(lines);
}

// The walk over the masks of each block, at vector level 2 at most
// (clean_walk.cpp): clean_chunk without option c, in the cleaned area.
ChunkResult clean_by_walk(const CleanOptions& options, uint8_t level, uint8_t* area,
                          uint16_t length, bool end_of_file);

#if defined(ZIVRA_WIDE_VECTORS)
// The packing pass at vector level 3 (clean_pack_avx512.cpp): clean_chunk_to
// without option c. REQUIRES: processor_vector_level() is 3.
__attribute__((
    target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,avx512cd,avx512vpopcntdq,gfni,popcnt,"
           "lzcnt,bmi,bmi2"))) ChunkResult
clean_by_packing(const CleanOptions& options, uint8_t* area, uint8_t* out, uint16_t length,
                 bool end_of_file);
#endif
