// The cleaning pass at vector level 3, AVX-512, in two files: the sorting of
// a batch's bytes into the classes of the rules (clean_sort_avx512.cpp) and
// the packing of the kept bytes of each block (clean_pack_avx512.cpp). What
// the two share: the tables of sorted bytes and the carries between blocks.
#pragma once
#include <cstdint>

#include "engine/clean/clean_blocks.h"

#if defined(ZIVRA_WIDE_VECTORS)
// The pass at vector level 3 sorts the bytes of each block of a batch by what
// the cleaning does with them (bit i of a word stands for byte i of the
// block): every byte is exactly one of content, blank or line end (LF,
// terminator CR, or a byte past the chunk). Each kind of byte has a table of
// its own, a word a block, written and read 8 words at once: the words past a
// batch's blocks, up to the next 8, hold nothing of meaning. A batch is of
// PACK_BATCH blocks, eight times the walk's (8 KB): the sorted bytes (8 KB
// too) and the blocks themselves still fit the first-level cache, and the
// batch's fixed work (the trailing blanks followed past it, the polls, the
// limits) weighs a quarter of what it weighs with batches of 2 KB.
inline constexpr uint32_t PACK_BATCH = 8 * MASK_BATCH;
static_assert(PACK_BATCH % 8 == 0);
struct alignas(64) BatchBytes {
  uint64_t lf[PACK_BATCH];        // LF
  uint64_t termcr[PACK_BATCH];    // CR followed by LF
  uint64_t cr_start[PACK_BATCH];  // a CR that is content, at the start of a line
  uint64_t content[PACK_BATCH];   // neither blank nor line end, nor a CR at the start of a
                                  // line (no blank is ever right before one); it and
                                  // blank only for the blocks whose trailing blanks are
                                  // left to trailing_blanks_avx512
  uint64_t blank[PACK_BATCH];     // space, tab, or either byte of a full-width space
  uint64_t pairs[PACK_BATCH];     // any byte of a full-width space (its 0x81 a lead byte)
  uint64_t third[PACK_BATCH];     // UTF-8 only: the third byte of an ideographic space,
                                  // which option z takes out
  uint64_t full[PACK_BATCH];      // LFs of lines with content
  uint64_t trailing[PACK_BATCH];  // the blanks whose next byte other than a blank is content
                                  // in the block; once settled, the trailing blanks
};

// What sorting a block's bytes carries to the next block.
struct SortCarry {
  uint64_t lead_before;           // bit 0: the last byte of the block before is a lead byte
  uint64_t pair_before;           // bit 0: it is the first byte of an ideographic space
  uint64_t second_before;         // bit 0: it is the second of a UTF-8 ideographic space
  uint64_t ss3_before;            // bit 0: it is an EUC-JP 0x8F
  uint64_t lf_before;             // bit 0: it is an LF (or the chunk begins: a line begins here)
  unsigned char content_in_line;  // the line open at the end of the block has content
};

// A sum of two words and a carry, and the carry out of it.
struct AddResult {
  uint64_t sum;
  unsigned char carry;
};
inline AddResult add_with_carry(uint64_t a, uint64_t b, unsigned char carry) {
  const uint64_t partial = a + b;
  const uint64_t sum = partial + carry;
  return {sum, static_cast<unsigned char>((partial < a) | (sum < partial))};
}

// The bytes of a block that are blanks whose next byte other than a blank,
// within the block, is content (not a line end): the fill of content down
// through the blanks below it. Every other blank below the block's last byte
// that is no blank is a trailing blank.
inline uint64_t blanks_before_content(uint64_t content, uint64_t blank) {
  uint64_t fill = content;
  uint64_t gate = blank;
  fill |= (fill >> 1) & gate;
  gate &= gate >> 1;
  fill |= (fill >> 2) & gate;
  gate &= gate >> 2;
  fill |= (fill >> 4) & gate;
  gate &= gate >> 4;
  fill |= (fill >> 8) & gate;
  gate &= gate >> 8;
  fill |= (fill >> 16) & gate;
  gate &= gate >> 16;
  fill |= (fill >> 32) & gate;
  return fill & blank;
}

// GCC 12 takes the undefined register some AVX-512 operations start from for

// The bytes of blocks 64-byte blocks from p in encoding sorted into out
// (clean_sort_avx512.cpp tells how); returns the number of LFs in them.
// *carry: what the block before the first left, moved on past the last.
// *unsettled: the first block whose trailing blanks are left to
// trailing_blanks_avx512. REQUIRES: 64 * blocks + 1 bytes readable at p (+ 2
// in UTF-8); blocks at most PACK_BATCH.
__attribute__((
    target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,avx512cd,avx512vpopcntdq,"
           "gfni,popcnt,bmi,bmi2"))) uint32_t
line_masks_avx512(TextEncoding encoding, const uint8_t* p, uint32_t blocks, SortCarry* carry,
                  BatchBytes* out, uint32_t* unsettled);

// The trailing blanks of the blocks from first (a multiple of 8) to count,
// settled from the last block back, over the blanks before content of each
// block in k->trailing. content_after: the first byte after the last block is
// content, or a blank before content.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2,avx512cd,popcnt,bmi,bmi2"))) void
trailing_blanks_avx512(BatchBytes* k, uint32_t first, uint32_t count, bool content_after);
#endif
