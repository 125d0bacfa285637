// What the versions of the unchanged-chunk check share: what it has seen of a
// chunk, and the quick test over whole 64-byte blocks that each vector level
// runs in its own file (check_sse2.cpp, check_avx2.cpp, check_avx512.cpp).
#pragma once
#include <bit>
#include <cstdint>

#include "engine/clean/byte_classes.h"
#include "engine/clean/clean_blocks.h"

// What check_unchanged has seen of a chunk so far.
struct CheckState {
  uint16_t run;          // empty_run after the lines seen
  uint32_t lines;        // LF-terminated lines seen
  uint32_t kept;         // bytes up to and including the last LF seen
  uint16_t blank_limit;  // the limit of option l
};

// The empty lines among the lines that end in a block: lf has a bit for every
// LF of the block, empty for those that end an empty line. Applies the limit
// of option l to them in order, from the run *run (lines that are not empty
// set it back to 0). False when one would be dropped (*run then as it was);
// otherwise true with *run as the lines leave it.
inline bool empty_lines_stay(uint64_t lf, uint64_t empty, uint16_t limit, uint16_t* run) {
  uint16_t count = *run;
  uint64_t seen = 0;  // bits of the lines taken so far
  for (; empty != 0; empty &= empty - 1) {
    const uint64_t bit = empty & (~empty + 1);
    if ((lf & ~empty & (bit - 1) & ~seen) != 0) count = 0;  // a line with text came between
    if (count >= limit) return false;
    ++count;
    seen |= (bit << 1) - 1;
  }
  if ((lf & ~seen) != 0) count = 0;  // every empty line taken: the rest have text
  *run = count;
  return true;
}

// The quick test runs over whole blocks of 64 bytes with vector operations.
// Each version marks in masks, one bit per byte, the LFs of a block, those
// whose line's content ends in a byte up to 0x20 (what blanks and empty lines
// end in; without option z, or in 0x40) and those of empty lines, and with
// option z the 0x81 0x40 pairs; masks cost more than byte operations, so it
// makes no others. A block passes when no LF ends a line in a byte up to
// 0x20 other than LF (or without option z in 0x40), when no empty line in it
// goes beyond the limit of option l (under the limit 1, settled from the
// empty-line marks of the block and of the block before, moved on by whole-
// mask shifts, without a branch) and, with option z, when no pair's 0x81
// begins a character by the parity rule (settled from the lead bytes of the
// block, only in the blocks that hold a pair). A block that does not pass is
// checked exactly. Whether the blocks hold a 0x00 is gathered over all of them
// and told once.

// The last byte of the ideographic space of encoding E and the byte before
// it: the pair the quick tests look for (0x81 0x40, A1 A1, 80 80).
template <TextEncoding E>
constexpr uint8_t SPACE_LAST = encoding_bytes(E).space_length == 3 ? encoding_bytes(E).space_third
                                                                   : encoding_bytes(E).space_second;
template <TextEncoding E>
constexpr uint8_t SPACE_BEFORE_LAST = encoding_bytes(E).space_length == 3
                                          ? encoding_bytes(E).space_second
                                          : encoding_bytes(E).space_first;

// What the quick test carries from one block to the next.
struct BlockCarry {
  uint64_t empty;  // under the limit 1: the LFs of the block before that end an
                   // empty line (bits 62 and 63 matter)
  uint16_t run;    // under another limit: empty_run so far
  uint16_t limit;  // the limit of option l
};

// What the quick test has counted of the blocks that passed.
struct PassedLines {
  uint32_t lines;       // their LFs
  uint32_t last_block;  // the offset of the last of them that holds an LF
  uint64_t last_lf;     // the LF marks of that block
};

// What a quick test returns when the blocks it went over hold a 0x00.
inline constexpr uint32_t NUL_FOUND = 0xFFFFFFFF;

// The carry into the block at offset base (REQUIRES: base at least 2), from
// the run of empty lines the bytes before it leave, under the limit limit.
inline BlockCarry carry_before(const uint8_t* chunk, uint32_t base, uint16_t run, uint16_t limit) {
  BlockCarry carry{0, run, limit};
  // The last line before the block is empty when run is not 0; its LF
  // matters only when it is 1 or 2 bytes back.
  if (run != 0 && chunk[base - 1] == LF) carry.empty = uint64_t{1} << 63;
  if (run != 0 && chunk[base - 1] == CR && chunk[base - 2] == LF) carry.empty = uint64_t{1} << 62;
  return carry;
}

// 1 when the last line before offset at (REQUIRES: at least 4) is an empty
// one, ending at at - 1 or at - 2 (a CR LF there): its LF follows an LF, or a
// CR LF follows one.
inline uint16_t ends_empty_line(const uint8_t* chunk, uint32_t at) {
  const auto empty_at = [chunk](uint32_t lf) {
    return chunk[lf - 1] == LF || (chunk[lf - 1] == CR && chunk[lf - 2] == LF);
  };
  if (chunk[at - 1] == LF) return empty_at(at - 1) ? 1 : 0;
  return chunk[at - 1] == CR && chunk[at - 2] == LF && empty_at(at - 2) ? 1 : 0;
}

// A mask moved k bytes on: bit i tells about byte i - k, the bytes before the
// block taken from the mask of the block before.
inline uint64_t back(uint64_t block, uint64_t before, int k) {
  return block << k | before >> (64 - k);
}

// The full-width spaces among the 0x81 0x40 pairs of the block at offset base
// (marked at the 0x40; REQUIRES: base at least 1), from its lead bytes: the
// pairs whose 0x81 begins a character.
inline uint64_t fullwidth_spaces(const uint8_t* chunk, uint32_t base, uint64_t pairs,
                                 uint64_t lead) {
  const bool after_start =
      in_lead_range(chunk[base - 1]) && starts_character(chunk, chunk + base - 1);
  const uint64_t before = 0 - static_cast<uint64_t>(after_start);
  // After a lead byte that begins a character, byte 0 is its second byte:
  // the run of lead bytes from byte 0 takes the other parity.
  const uint64_t starts = lead_bytes(lead, 0) ^ (lead & ~(lead + 1) & before);
  return pairs & (starts << 1 | (before & 1));
}

// The faults of a block with option z from its pairs: in Shift-JIS the pairs
// whose 0x81 begins a character; in the other encodings every pair, left to
// the exact check.
template <TextEncoding E>
inline uint64_t pair_faults(const uint8_t* chunk, uint32_t base, uint64_t pairs, uint64_t lead) {
  if (E == TextEncoding::SHIFT_JIS) return fullwidth_spaces(chunk, base, pairs, lead);
  return pairs;
}

// Settles a block from its LFs lf, those of them that end an empty line
// (empty) and the marks of its other faults (faults): the empty lines under
// the limit of option l (ONE: it is 1), from carry. True when the block
// passes, with carry moved on past it.
template <bool ONE>
inline bool block_passes(uint64_t lf, uint64_t empty, uint64_t faults, BlockCarry* carry) {
  if (ONE) {
    // An empty line goes when the line before it is empty too: that line
    // ends at the LF 1 byte back (LF LF) or 2 bytes back (LF CR LF; when the
    // byte between is an LF, the line ending there is empty as well).
    faults |= empty & (back(empty, carry->empty, 1) | back(empty, carry->empty, 2));
    carry->empty = empty;
    return faults == 0;
  }
  if (faults != 0) return false;
  if (empty != 0) return empty_lines_stay(lf, empty, carry->limit, &carry->run);
  if (lf != 0) carry->run = 0;
  return true;
}

// Counts the LFs of the block at offset base that passed into passed. No
// branch on whether the block holds one: in a text that is as good as random.
inline void count_lines(uint64_t lf, uint32_t base, PassedLines* passed) {
  const uint64_t any_lf = 0 - static_cast<uint64_t>(lf != 0);
  passed->last_block = static_cast<uint32_t>((base & any_lf) | (passed->last_block & ~any_lf));
  passed->last_lf = lf | (passed->last_lf & ~any_lf);
  passed->lines += static_cast<uint32_t>(std::popcount(lf));
}

// Puts the lines of the blocks that passed into state, and the run of empty
// lines they leave.
template <bool ONE>
inline void passed_into_state(const uint8_t* chunk, const PassedLines& passed,
                              const BlockCarry& carry, CheckState* state) {
  if (passed.lines == 0) return;
  state->lines += passed.lines;
  state->kept = passed.last_block + BLOCK - static_cast<uint32_t>(std::countl_zero(passed.last_lf));
  if (ONE) {
    // Under the limit 1 the run is 1 after an empty line, else 0.
    const uint32_t at = state->kept - 1;
    state->run = chunk[at - 1] == LF || (chunk[at - 1] == CR && chunk[at - 2] == LF) ? 1 : 0;
  } else {
    state->run = carry.run;
  }
}

// Each version takes the blocks from offset base up to end (REQUIRES: base at
// least 64, chunk + base a multiple of 64, end - base a multiple of 64),
// counts the lines of the blocks that pass into state, and returns the offset
// of the first block that does not pass, or end; or NUL_FOUND when the blocks
// it went over hold a 0x00.
// z: option z. The widest versions that the build has and the processor runs
// are chosen by check_unchanged.
// encoding: the text's. In the encodings other than Shift-JIS a block with
// option z passes only without a pair of the ideographic space's last bytes
// (A1 A1, 80 80) at all, whether it begins a character or not: the exact
// check settles it.
#if defined(__SSE2__)
uint32_t quick_test_sse2(TextEncoding encoding, const uint8_t* chunk, uint32_t base, uint32_t end,
                         bool z, CheckState* state);
#endif
#if defined(ZIVRA_WIDE_VECTORS)
uint32_t quick_test_avx2(TextEncoding encoding, const uint8_t* chunk, uint32_t base, uint32_t end,
                         bool z, CheckState* state);
uint32_t quick_test_avx512(TextEncoding encoding, const uint8_t* chunk, uint32_t base, uint32_t end,
                           bool z, CheckState* state);
#endif
