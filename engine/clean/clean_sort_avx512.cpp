// The cleaning pass at vector level 3, its first half: the bytes of each 8
// blocks of a batch sorted at once into the classes of the rules (line ends,
// blanks, lead bytes by the parity rule, full-width spaces, content) from the
// bit planes of the bytes, and the trailing blanks settled over the blocks.
#include <bit>
#include <cstring>

#include "engine/clean/byte_classes.h"
#include "engine/clean/clean_blocks.h"
#include "engine/clean/clean_pack_avx512.h"

#if defined(ZIVRA_WIDE_VECTORS)

// The classes are made of the bits of the bytes (classes_avx512): they are
// written for these bytes, and a change of the rules' bytes changes them too.
static_assert(LF == 0x0A && CR == 0x0D && TAB == 0x09 && SPACE == 0x20);
static_assert(WIDE_SPACE_FIRST == 0x81 && WIDE_SPACE_SECOND == 0x40);
static_assert(SJIS.lead_low_first == 0x81 && SJIS.lead_low_last == 0x9F &&
              SJIS.lead_high_first == 0xE0 && SJIS.lead_high_last == 0xFC);

namespace {

// GCC 12 takes the undefined register some AVX-512 operations start from for
// an uninitialized variable (its bug 105593): the warning is off here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// What each of n words (n at most 8) gets from the word before it, as bits
// (bit 0: carry_in): word i passes on bit i of out, or, where bit i of through
// is set, what it got itself. *carry_out: what the last word passes on. The
// carries of a sum: a word that passes on out's bit generates it, one of
// through propagates (EUC-JP text, one run of lead bytes, has many).
inline uint32_t word_carries(uint32_t out, uint32_t through, uint32_t carry_in, uint32_t n,
                             uint64_t* carry_out) {
  const uint32_t words = (1u << n) - 1;
  const uint32_t generate = out & ~through & words;
  const uint32_t either = generate | (through & words);
  const uint32_t carries = (either + generate + carry_in) ^ either ^ generate;
  *carry_out = (carries >> n) & 1;
  return carries & words;
}

// The same from the last word back: word i gets from word i + 1 (the last
// word: carry_in); *carry_out: what the first word passes on.
inline uint32_t word_carries_back(uint32_t out, uint32_t through, uint32_t carry_in, uint32_t n,
                                  uint32_t* carry_out) {
  if (through == 0) {
    *carry_out = out & 1;
    return ((out >> 1) | (carry_in << (n - 1))) & ((1u << n) - 1);
  }
  uint32_t got = 0;
  uint32_t c = carry_in;
  for (uint32_t i = n; i-- > 0;) {
    got |= c << i;
    c = ((through >> i) & 1) != 0 ? c : (out >> i) & 1;
  }
  *carry_out = c;
  return got;
}

// The 8 bit planes of n blocks (n at most 8) from p: plane k as 8 words, word
// b standing for block b (the words from n up 0), bit i of the word for byte i
// of the block (REQUIRES: 64 * n bytes readable at p). One affine operation
// turns each 8 bytes of a block over as an 8 by 8 bit matrix (byte k of the
// result: bit k of each byte), and three rounds of byte permutations of two
// registers each gather the bytes of each plane, halving the planes and
// doubling the blocks a register holds at each round. The bits of each byte
// of a plane come out in the reverse order (bit 7 - i for byte i of the 8):
// the classes made of them are turned back by byte_order_avx512.
struct BitPlanes {
  __m512i plane[8];
};

// The byte permutations of the rounds: round r (1 to 3) gives output byte i
// from byte index[r - 1][half][i] of its two registers (64 and up: the second).
// Round 1 takes blocks 2c and 2c + 1 (one register each, planes k at byte
// 8q + k) to planes 4h to 4h + 3 (byte 16 k' + 8 block + q); round 2 takes
// those of blocks 4m to 4m + 1 and of 4m + 2 to 4m + 3 to 2 planes each (byte
// 32 k' + 8 block + q); round 3 those of blocks 0-3 and of 4-7 to one plane
// each (byte 8 block + q).
struct PlaneRounds {
  uint8_t index[3][2][64];
};
constexpr PlaneRounds plane_rounds() {
  PlaneRounds r{};
  for (uint32_t h = 0; h < 2; ++h) {
    for (uint32_t i = 0; i < 64; ++i) {
      const uint32_t q = i % 8;
      const uint32_t block = (i / 8) % 2;
      const uint32_t k = i / 16;
      r.index[0][h][i] = static_cast<uint8_t>(block * 64 + 8 * q + 4 * h + k);
      const uint32_t block4 = (i / 8) % 4;
      const uint32_t k2 = i / 32;
      r.index[1][h][i] =
          static_cast<uint8_t>((block4 / 2) * 64 + (2 * h + k2) * 16 + (block4 % 2) * 8 + q);
      const uint32_t block8 = i / 8;
      r.index[2][h][i] = static_cast<uint8_t>((block8 / 4) * 64 + h * 32 + (block8 % 4) * 8 + q);
    }
  }
  return r;
}
alignas(64) constexpr PlaneRounds PLANE_ROUNDS = plane_rounds();

__attribute__((target("avx512f,avx512bw,avx512vbmi,gfni"), always_inline)) inline BitPlanes
bit_planes_avx512(const uint8_t* p, uint32_t n) {
  // Byte j of every word: bit j alone, so that byte j of the affine result
  // holds bit j of each of the word's 8 bytes.
  const __m512i select = _mm512_set1_epi64(static_cast<int64_t>(0x8040201008040201ULL));
  __m512i w[8];
#pragma GCC unroll 8
  for (uint32_t b = 0; b < 8; ++b) {
    w[b] = b < n ? _mm512_gf2p8affine_epi64_epi8(select, _mm512_loadu_si512(p + b * BLOCK), 0)
                 : _mm512_setzero_si512();
  }
  __m512i round[3][2];
#pragma GCC unroll 3
  for (uint32_t r = 0; r < 3; ++r) {
    round[r][0] = _mm512_load_si512(PLANE_ROUNDS.index[r][0]);
    round[r][1] = _mm512_load_si512(PLANE_ROUNDS.index[r][1]);
  }
  // x[2c + h]: planes 4h to 4h + 3 of blocks 2c and 2c + 1.
  __m512i x[8];
#pragma GCC unroll 4
  for (uint32_t c = 0; c < 4; ++c) {
#pragma GCC unroll 2
    for (uint32_t h = 0; h < 2; ++h) {
      x[2 * c + h] = _mm512_permutex2var_epi8(w[2 * c], round[0][h], w[2 * c + 1]);
    }
  }
  // y[4m + 2h + g]: planes 4h + 2g and 4h + 2g + 1 of blocks 4m to 4m + 3.
  __m512i y[8];
#pragma GCC unroll 2
  for (uint32_t m = 0; m < 2; ++m) {
#pragma GCC unroll 2
    for (uint32_t h = 0; h < 2; ++h) {
#pragma GCC unroll 2
      for (uint32_t g = 0; g < 2; ++g) {
        y[4 * m + 2 * h + g] =
            _mm512_permutex2var_epi8(x[4 * m + h], round[1][g], x[4 * m + 2 + h]);
      }
    }
  }
  BitPlanes planes;
#pragma GCC unroll 4
  for (uint32_t j = 0; j < 4; ++j) {
#pragma GCC unroll 2
    for (uint32_t e = 0; e < 2; ++e) {
      planes.plane[2 * j + e] = _mm512_permutex2var_epi8(y[j], round[2][e], y[4 + j]);
    }
  }
  return planes;
}

// The bits of each byte of x in the reverse order.
__attribute__((target("avx512f,avx512bw,gfni"), always_inline)) inline __m512i byte_order_avx512(
    __m512i x) {
  return _mm512_gf2p8affine_epi64_epi8(
      x, _mm512_set1_epi64(static_cast<int64_t>(0x8040201008040201ULL)), 0);
}

// The bits of each word of x in the reverse order.
__attribute__((target("avx512f,avx512bw,gfni"), always_inline)) inline __m512i reverse_words_avx512(
    __m512i x) {
  const __m512i bytes_turned =
      _mm512_set_epi8(8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                      14, 15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4,
                      5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
  return byte_order_avx512(_mm512_shuffle_epi8(x, bytes_turned));
}

// The bytes of 8 blocks sorted into the classes the pass needs, 8 words each,
// bit i of word b for byte i of block b; the words from n up are 0.
struct ByteClasses {
  __m512i lf;     // LF
  __m512i cr;     // CR
  __m512i blank;  // space or tab
  __m512i lead;   // in the lead range
  __m512i at81;   // 0x81 (the first byte of the encoding's ideographic space)
  __m512i at40;   // 0x40 (its second byte, and in UTF-8 its third too)
  __m512i ss3;    // EUC-JP: 0x8F, after which the next byte begins no character
};
// The classes from the bit planes, each a few ternary operations (the truth
// table of a, b, c: bit 4a + 2b + c of the immediate).
__attribute__((target("avx512f,avx512bw,avx512vbmi,gfni"), always_inline)) inline ByteClasses
classes_avx512(const uint8_t* p, uint32_t n) {
  const BitPlanes bp = bit_planes_avx512(p, n);
  const __m512i* q = bp.plane;
  const __m512i high3_zero = _mm512_ternarylogic_epi64(q[7], q[6], q[5], 0x01);  // ~7 ~6 ~5
  const __m512i high_zero = _mm512_andnot_si512(q[4], high3_zero);               // 0x0?
  const __m512i low3_zero = _mm512_ternarylogic_epi64(q[3], q[2], q[1], 0x01);   // ~3 ~2 ~1
  const __m512i low_zero = _mm512_andnot_si512(q[0], low3_zero);                 // 0x?0
  // 0x0A: bits 3 and 1; 0x09 and 0x0D: bits 3 and 0, and 2 for 0x0D.
  const __m512i bits31 = _mm512_ternarylogic_epi64(q[3], q[1], q[2], 0x40);  // 3 1 ~2
  const __m512i lf = _mm512_ternarylogic_epi64(high_zero, bits31, q[0], 0x40);
  const __m512i bits30 = _mm512_ternarylogic_epi64(high_zero, q[3], q[0], 0x80);
  const __m512i cr = _mm512_ternarylogic_epi64(bits30, q[2], q[1], 0x40);   // 2 ~1
  const __m512i tab = _mm512_ternarylogic_epi64(bits30, q[2], q[1], 0x10);  // ~2 ~1
  // 0x20 and 0x40: bit 5 or bit 6 alone.
  const __m512i high74_zero = _mm512_ternarylogic_epi64(q[7], q[4], low_zero, 0x02);
  const __m512i space = _mm512_ternarylogic_epi64(high74_zero, q[5], q[6], 0x40);
  const __m512i at40 = _mm512_ternarylogic_epi64(high74_zero, q[6], q[5], 0x40);
  // 0x81..0x9F: 100x xxxx but 0x80; 0xE0..0xFC: 111x xxxx but 0xFD..0xFF.
  const __m512i high100 = _mm512_ternarylogic_epi64(q[7], q[6], q[5], 0x10);  // 7 ~6 ~5
  const __m512i high111 = _mm512_ternarylogic_epi64(q[7], q[6], q[5], 0x80);
  const __m512i low4_zero = _mm512_andnot_si512(q[4], low3_zero);  // ~4 ~3 ~2 ~1
  const __m512i at81 = _mm512_ternarylogic_epi64(high100, low4_zero, q[0], 0x80);
  const __m512i bits432 = _mm512_ternarylogic_epi64(q[4], q[3], q[2], 0x80);
  const __m512i over_fc = _mm512_ternarylogic_epi64(bits432, q[1], q[0], 0xE0);  // 4 3 2, 1 or 0
  const __m512i at80 = _mm512_andnot_si512(q[0], low4_zero);
  // (100 and not 0x80) or (111 and not over 0xFC)
  const __m512i lead_low = _mm512_andnot_si512(at80, high100);
  const __m512i lead = _mm512_ternarylogic_epi64(over_fc, high111, lead_low, 0xAE);
  ByteClasses c;
  c.lf = byte_order_avx512(lf);
  c.cr = byte_order_avx512(cr);
  c.blank = byte_order_avx512(_mm512_or_si512(space, tab));
  c.lead = byte_order_avx512(lead);
  c.at81 = byte_order_avx512(at81);
  c.at40 = byte_order_avx512(at40);
  c.ss3 = _mm512_setzero_si512();
  return c;
}

// The classes of EUC-JP and UTF-8 from the same bit planes: LF, CR and the
// blanks as above, then each encoding's own bytes (EUC-JP: A1, the lead bytes
// A1..FE and 8E, 8F; UTF-8: E3 and 80).
template <TextEncoding E>
__attribute__((target("avx512f,avx512bw,avx512vbmi,gfni"), always_inline)) inline ByteClasses
classes_of_other(const uint8_t* p, uint32_t n) {
  static_assert(EUCJP.space_first == 0xA1 && EUCJP.space_second == 0xA1 &&
                EUCJP.shift_two == 0x8E && EUCJP.shift_three == 0x8F &&
                EUCJP.lead_low_first == 0xA1 && EUCJP.lead_low_last == 0xFE);
  static_assert(UTF8.space_first == 0xE3 && UTF8.space_second == 0x80 && UTF8.space_third == 0x80);
  const BitPlanes bp = bit_planes_avx512(p, n);
  const __m512i* q = bp.plane;
  const __m512i high3_zero = _mm512_ternarylogic_epi64(q[7], q[6], q[5], 0x01);  // ~7 ~6 ~5
  const __m512i high_zero = _mm512_andnot_si512(q[4], high3_zero);               // 0x0?
  const __m512i low3_zero = _mm512_ternarylogic_epi64(q[3], q[2], q[1], 0x01);   // ~3 ~2 ~1
  const __m512i low_zero = _mm512_andnot_si512(q[0], low3_zero);                 // 0x?0
  const __m512i bits31 = _mm512_ternarylogic_epi64(q[3], q[1], q[2], 0x40);      // 3 1 ~2
  const __m512i lf = _mm512_ternarylogic_epi64(high_zero, bits31, q[0], 0x40);
  const __m512i bits30 = _mm512_ternarylogic_epi64(high_zero, q[3], q[0], 0x80);
  const __m512i cr = _mm512_ternarylogic_epi64(bits30, q[2], q[1], 0x40);   // 2 ~1
  const __m512i tab = _mm512_ternarylogic_epi64(bits30, q[2], q[1], 0x10);  // ~2 ~1
  const __m512i high74_zero = _mm512_ternarylogic_epi64(q[7], q[4], low_zero, 0x02);
  const __m512i space = _mm512_ternarylogic_epi64(high74_zero, q[5], q[6], 0x40);
  const __m512i zero = _mm512_setzero_si512();
  const __m512i low4_zero = _mm512_andnot_si512(q[4], low3_zero);             // ~4 ~3 ~2 ~1
  const __m512i high100 = _mm512_ternarylogic_epi64(q[7], q[6], q[5], 0x10);  // 7 ~6 ~5
  ByteClasses c;
  c.lf = byte_order_avx512(lf);
  c.cr = byte_order_avx512(cr);
  c.blank = byte_order_avx512(_mm512_or_si512(space, tab));
  if (E == TextEncoding::EUC_JP) {
    const __m512i high101 = _mm512_ternarylogic_epi64(q[7], q[6], q[5], 0x20);  // 7 ~6 5
    const __m512i at_a1 = _mm512_ternarylogic_epi64(high101, low4_zero, q[0], 0x80);
    const __m512i at_a0 = _mm512_ternarylogic_epi64(high101, low4_zero, q[0], 0x40);
    // 8E and 8F: 1000 111x.
    const __m512i high1000 = _mm512_andnot_si512(q[4], high100);
    const __m512i bits321 = _mm512_ternarylogic_epi64(q[3], q[2], q[1], 0x80);
    const __m512i at_8f = _mm512_ternarylogic_epi64(high1000, bits321, q[0], 0x80);
    const __m512i at_8e = _mm512_ternarylogic_epi64(high1000, bits321, q[0], 0x40);
    // A0..FF: bit 7 and bit 6 or 5; less A0 and FF.
    const __m512i from_a0 = _mm512_ternarylogic_epi64(q[7], q[6], q[5], 0xE0);
    const __m512i at_ff =
        _mm512_and_si512(_mm512_ternarylogic_epi64(q[7], q[6], q[5], 0x80),
                         _mm512_ternarylogic_epi64(
                             _mm512_ternarylogic_epi64(q[4], q[3], q[2], 0x80), q[1], q[0], 0x80));
    const __m512i lead =
        _mm512_or_si512(_mm512_andnot_si512(_mm512_or_si512(at_a0, at_ff), from_a0), at_8e);
    c.lead = byte_order_avx512(lead);
    c.at81 = byte_order_avx512(at_a1);
    c.at40 = c.at81;
    c.ss3 = byte_order_avx512(at_8f);
  } else {
    // E3: 1110 0011; 80: 1000 0000.
    const __m512i high111 = _mm512_ternarylogic_epi64(q[7], q[6], q[5], 0x80);
    const __m512i low_e3 = _mm512_ternarylogic_epi64(
        _mm512_ternarylogic_epi64(q[4], q[3], q[2], 0x01), q[1], q[0], 0x80);
    const __m512i at_e3 = _mm512_and_si512(high111, low_e3);
    const __m512i at_80 = _mm512_ternarylogic_epi64(high100, q[4], low_zero, 0x20);  // a ~b c
    c.lead = zero;
    c.at81 = byte_order_avx512(at_e3);
    c.at40 = byte_order_avx512(at_80);
    c.ss3 = zero;
  }
  return c;
}

// The classes of 8 blocks in encoding E.
template <TextEncoding E>
__attribute__((target("avx512f,avx512bw,avx512vbmi,gfni"), always_inline)) inline ByteClasses
classes_of(const uint8_t* p, uint32_t n) {
  if (E == TextEncoding::SHIFT_JIS) return classes_avx512(p, n);
  return classes_of_other<E>(p, n);
}

// The word after n words of 8, none for n = 8.
inline __mmask8 words_after(uint32_t n) {
  return static_cast<__mmask8>(1u << n);
}

// What x's bits say of the byte after each: bit i of word b is bit i + 1 of
// it, bit 63 bit 0 of word b + 1, and for word n - 1, the last of n, after.
__attribute__((target("avx512f,avx512vbmi2"), always_inline)) inline __m512i next_bytes_avx512(
    __m512i x, uint32_t n, bool after) {
  const __m512i a = _mm512_set1_epi64(after ? 1 : 0);
  const __m512i ext = _mm512_mask_mov_epi64(x, words_after(n), a);
  return _mm512_shrdi_epi64(x, _mm512_alignr_epi64(a, ext, 1), 1);
}

// A word of 8 with bit 63 of x (0 or 1) set in each.
__attribute__((target("avx512f"), always_inline)) inline __m512i top_word(uint64_t x) {
  return _mm512_set1_epi64(static_cast<int64_t>(x << 63));
}

// Bit 63 of the last word of x.
__attribute__((target("avx512f"), always_inline)) inline uint64_t top_bit(__m512i x) {
  return static_cast<uint64_t>(_mm256_extract_epi64(_mm512_extracti64x4_epi64(x, 1), 3)) >> 63;
}

// Word n - 1 of x, the last of n, as the last word: for n = 8, x itself,
// with no permutation.
__attribute__((target("avx512f"), always_inline)) inline __m512i last_word(__m512i x, uint32_t n) {
  return n == 8 ? x : _mm512_permutexvar_epi64(_mm512_set1_epi64(n - 1), x);
}

// Bit 0 of word i: bit 63 of word i - 1 of x; for word 0, bit 63 of word 7 of
// before. The other bits 0.
__attribute__((target("avx512f"), always_inline)) inline __m512i words_before(__m512i x,
                                                                              __m512i before) {
  return _mm512_srli_epi64(_mm512_alignr_epi64(x, before, 7), 63);
}

// What x's bits say of the byte before each: bit i + 1 of word b is bit i of
// it, bit 0 bit 63 of word b - 1, and for word 0, bit 63 of the last word of
// before.
__attribute__((target("avx512f,avx512vbmi2"), always_inline)) inline __m512i bytes_before_avx512(
    __m512i x, __m512i before) {
  return _mm512_shldi_epi64(x, _mm512_alignr_epi64(x, before, 7), 1);
}

// The trailing blanks of n blocks (n at most 8), the blanks whose next byte
// other than a blank is a line end: those of each block on its own (kept: the
// blanks before content within the block, as line_masks_avx512 finds them),
// and the runs at the blocks' ends settled from the last block back. *after:
// on entry, the first byte after the last block is content or a blank before
// content; on return, the same for the first byte of the first block.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2,avx512cd,popcnt,bmi,bmi2"),
               always_inline)) inline __m512i
trailing_of_group(__m512i blank, __m512i content, __m512i kept, uint32_t n, uint32_t* after) {
  const __m512i ones = _mm512_set1_epi64(-1);
  const __m512i one = _mm512_set1_epi64(1);
  const __mmask8 words = static_cast<__mmask8>((1u << n) - 1);
  // The blanks above each word's last byte that is no blank.
  const __m512i stops_below = _mm512_lzcnt_epi64(_mm512_andnot_si512(blank, ones));
  const __m512i at_end = _mm512_andnot_si512(_mm512_srlv_epi64(ones, stops_below), blank);
  const __m512i passes = _mm512_and_si512(_mm512_or_si512(content, kept), one);
  const uint32_t through = _mm512_mask_cmpeq_epi64_mask(words, blank, ones);
  __m512i all_kept;
  if (through == 0) {
    // Without a word of blanks alone, each word gets what the word after
    // it passes on, the last of them after.
    const __m512i last = _mm512_set1_epi64(*after);
    const __m512i gets = _mm512_sub_epi64(
        _mm512_setzero_si512(),
        _mm512_alignr_epi64(last, _mm512_mask_mov_epi64(passes, words_after(n), last), 1));
    all_kept = _mm512_ternarylogic_epi64(kept, at_end, gets, 0xF8);  // a | (b & c)
    *after = static_cast<uint32_t>(_mm_cvtsi128_si64(_mm512_castsi512_si128(passes)));
  } else {
    const __mmask8 gets = static_cast<__mmask8>(
        word_carries_back(_mm512_test_epi64_mask(passes, passes), through, *after, n, after));
    all_kept = _mm512_mask_or_epi64(kept, gets, kept, at_end);
  }
  return _mm512_andnot_si512(all_kept, blank);
}

}  // namespace

__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2,avx512cd,popcnt,bmi,bmi2"))) void
trailing_blanks_avx512(BatchBytes* k, uint32_t first, uint32_t count, bool content_after) {
  uint32_t after = content_after ? 1 : 0;
  for (uint32_t g = (count - 1) / 8 * 8;; g -= 8) {
    const uint32_t n = count - g < 8 ? count - g : 8;
    const __m512i trailing =
        trailing_of_group(_mm512_load_si512(k->blank + g), _mm512_load_si512(k->content + g),
                          _mm512_load_si512(k->trailing + g), n, &after);
    _mm512_store_si512(k->trailing + g, trailing);
    if (g == first) break;
  }
}

// The bytes of blocks 64-byte blocks from p sorted into out, the lead bytes
// by the parity rule and so the full-width spaces among them; returns the
// number of LFs in them (REQUIRES: 64 * blocks + 1 bytes readable at p). The
// masks of 8 blocks at once as the 8 words of a register, made from the bit
// planes of their bytes; only the bits carried from block to block taken one
// block at a time. The trailing blanks of each 8 blocks are settled as soon as
// the first block of the next 8 tells what follows them, unless it is all
// blanks; *unsettled: the first block from which they are left to
// trailing_blanks_avx512 (the last 8 at least), whose tables hold the blanks,
// the content and the blanks before content of each of those blocks.
namespace {

template <TextEncoding E>
__attribute__((
    target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,avx512cd,avx512vpopcntdq,"
           "gfni,popcnt,bmi,bmi2"))) uint32_t
sort_batch(const uint8_t* p, uint32_t blocks, SortCarry* carry, BatchBytes* out,
           uint32_t* unsettled) {
  constexpr EncodingBytes e = encoding_bytes(E);
  const __m512i ones = _mm512_set1_epi64(-1);
  const __m512i one = _mm512_set1_epi64(1);
  const __m512i zero = _mm512_setzero_si512();
  const __m512i even = _mm512_set1_epi64(static_cast<int64_t>(EVEN_BITS));
  // What goes from one group of 8 blocks to the next, as bit 63 of the last word.
  __m512i lead_last = top_word(carry->lead_before);
  __m512i pair_last = top_word(carry->pair_before);
  __m512i second_last = top_word(carry->second_before);  // UTF-8: a space's second byte
  __m512i ss3_last = top_word(carry->ss3_before);
  __m512i lf_last = top_word(carry->lf_before);
  __m512i sum_last = top_word(carry->content_in_line);
  __m512i line_counts = zero;  // the LFs of each word of the groups so far
  // The trailing blanks of a group are settled as soon as the next group's
  // first block tells what follows its last: the groups from settled_to on
  // wait, those after the first of them in the tables, the last one in held.
  uint32_t settled_to = 0;
  __m512i held_blank = zero;
  __m512i held_content = zero;
  __m512i held_kept = zero;
  // The classes of the next group are made before the masks of this one:
  // the permutes that gather them take long, so the processor starts them
  // first and works on this group's masks meanwhile.
  ByteClasses next = classes_of<E>(p, blocks < 8 ? blocks : 8);
  for (uint32_t g = 0; g < blocks; g += 8) {
    const uint32_t n = blocks - g < 8 ? blocks - g : 8;
    const __mmask8 words = static_cast<__mmask8>((1u << n) - 1);
    const uint8_t* q = p + g * BLOCK;
    const ByteClasses k = next;
    if (g + 8 < blocks) {
      next = classes_of<E>(q + 8 * BLOCK, blocks - g - 8 < 8 ? blocks - g - 8 : 8);
    }
    const uint8_t after = q[n * BLOCK];
    const __m512i next_lf = next_bytes_avx512(k.lf, n, after == LF);
    const __m512i m_lf = k.lf;
    const __m512i m_keep = _mm512_maskz_ternarylogic_epi64(words, k.lf, k.blank, k.blank, 0x03);
    const __m512i m_termcr = _mm512_and_si512(k.cr, next_lf);
    const __m512i m_lonecr = _mm512_andnot_si512(next_lf, k.cr);
    const __m512i m_lead = k.lead;
    const __m512i next40 = next_bytes_avx512(k.at40, n, after == e.space_second);
    __m512i m_pair81 = _mm512_and_si512(k.at81, next40);
    if (E == TextEncoding::UTF_8) {
      // E3 80 80: the byte two on is 80 too.
      m_pair81 = _mm512_and_si512(m_pair81,
                                  next_bytes_avx512(next40, n, q[n * BLOCK + 1] == e.space_third));
    }
    const auto top_bits = [&](__m512i x) __attribute__((target("avx512f"))) {
      return static_cast<uint32_t>(_mm512_cmplt_epi64_mask(x, zero));
    };
    // lead_bytes of each word with no lead byte before it, then the parity
    // of each word's first run turned where the word before ends in one.
    // Only a word of lead bytes alone passes on what it gets: without one,
    // each word gets what the word before ends in.
    const __m512i starts = _mm512_andnot_si512(_mm512_slli_epi64(m_lead, 1), m_lead);
    const __m512i even_runs =
        _mm512_andnot_si512(_mm512_add_epi64(m_lead, _mm512_and_si512(starts, even)), m_lead);
    const __m512i leads0 =
        _mm512_or_si512(_mm512_and_si512(even_runs, even),
                        _mm512_andnot_si512(even, _mm512_andnot_si512(even_runs, m_lead)));
    const __m512i first_run = _mm512_andnot_si512(_mm512_add_epi64(m_lead, one), m_lead);
    const uint32_t lead_through = _mm512_mask_cmpeq_epi64_mask(words, m_lead, ones);
    __m512i leads;
    if (lead_through == 0) {
      const __m512i lead_in = _mm512_sub_epi64(zero, words_before(leads0, lead_last));
      leads = _mm512_ternarylogic_epi64(leads0, first_run, lead_in, 0x78);  // a ^ (b & c)
    } else {
      uint64_t lead_before = top_bit(lead_last);
      const __mmask8 lead_in = static_cast<__mmask8>(word_carries(
          top_bits(leads0), lead_through, static_cast<uint32_t>(lead_before), n, &lead_before));
      leads = _mm512_mask_xor_epi64(leads0, lead_in, leads0, first_run);
    }
    lead_last = last_word(leads, n);
    // The first bytes of the spaces that begin a character: in Shift-JIS
    // and EUC-JP lead bytes, in EUC-JP not right after a 0x8F; in UTF-8 all.
    __m512i p81 = E == TextEncoding::UTF_8 ? m_pair81 : _mm512_and_si512(m_pair81, leads);
    if (E == TextEncoding::EUC_JP) {
      p81 = _mm512_andnot_si512(bytes_before_avx512(k.ss3, ss3_last), p81);
      ss3_last = last_word(k.ss3, n);
    }
    const __m512i second = bytes_before_avx512(p81, pair_last);
    __m512i pairs = _mm512_or_si512(p81, second);
    if (E == TextEncoding::UTF_8) {
      const __m512i third = bytes_before_avx512(second, second_last);
      pairs = _mm512_or_si512(pairs, third);
      second_last = last_word(second, n);
      _mm512_store_si512(out->third + g, third);
    }
    pair_last = last_word(p81, n);
    const __m512i line_start = bytes_before_avx512(m_lf, lf_last);
    lf_last = last_word(m_lf, n);
    const __m512i cr_start = _mm512_and_si512(m_lonecr, line_start);
    const __m512i content = _mm512_andnot_si512(
        cr_start, _mm512_andnot_si512(pairs, _mm512_andnot_si512(m_termcr, m_keep)));
    const __m512i not_lf = _mm512_andnot_si512(m_lf, ones);
    const __m512i blank = _mm512_or_si512(_mm512_andnot_si512(m_keep, not_lf), pairs);
    // The LFs of lines with content, the carries of the sums taken word by
    // word: a word whose sum overflows passes one on (bit 63 of the majority
    // of the two words and the sum turned over), a word whose sum is all ones
    // passes on what it gets.
    const __m512i sum0 = _mm512_add_epi64(not_lf, content);
    const uint32_t sum_through = _mm512_mask_cmpeq_epi64_mask(words, sum0, ones);
    __m512i full;
    if (sum_through == 0) {
      const __m512i overflows = _mm512_ternarylogic_epi64(not_lf, content, sum0, 0xD4);
      full = _mm512_and_si512(_mm512_add_epi64(sum0, words_before(overflows, sum_last)), m_lf);
      sum_last = last_word(overflows, n);
    } else {
      uint64_t content_in_line = top_bit(sum_last);
      const __mmask8 sum_in = static_cast<__mmask8>(
          word_carries(_mm512_cmplt_epu64_mask(sum0, not_lf), sum_through,
                       static_cast<uint32_t>(content_in_line), n, &content_in_line));
      full = _mm512_and_si512(_mm512_mask_add_epi64(sum0, sum_in, sum0, one), m_lf);
      sum_last = top_word(content_in_line);
    }
    // blanks_before_content, word by word, with the words turned over: a
    // run of blanks before content then lies right above a content bit, and
    // the sum of the blanks and the run's lowest bit carries through the run
    // and clears it.
    const __m512i turned_content = reverse_words_avx512(content);
    const __m512i turned_blank = reverse_words_avx512(blank);
    const __m512i before_content = reverse_words_avx512(_mm512_andnot_si512(
        _mm512_add_epi64(turned_blank,
                         _mm512_and_si512(_mm512_slli_epi64(turned_content, 1), turned_blank)),
        turned_blank));
    _mm512_store_si512(out->lf + g, m_lf);
    line_counts = _mm512_add_epi64(line_counts, _mm512_popcnt_epi64(m_lf));
    _mm512_store_si512(out->termcr + g, m_termcr);
    _mm512_store_si512(out->cr_start + g, cr_start);
    _mm512_store_si512(out->pairs + g, pairs);
    _mm512_store_si512(out->full + g, full);
    if (g != 0) {
      // The group before waits on this one. Unless this group's first block
      // is all blanks, its first byte tells what follows the group before.
      const uint64_t first_blank =
          static_cast<uint64_t>(_mm_cvtsi128_si64(_mm512_castsi512_si128(blank)));
      if (settled_to == g - 8 && first_blank != ~uint64_t{0}) {
        uint32_t follows = static_cast<uint32_t>(
            _mm_cvtsi128_si64(_mm512_castsi512_si128(_mm512_or_si512(content, before_content))) &
            1);
        _mm512_store_si512(out->trailing + g - 8,
                           trailing_of_group(held_blank, held_content, held_kept, 8, &follows));
        settled_to = g;
      } else {
        _mm512_store_si512(out->content + g - 8, held_content);
        _mm512_store_si512(out->blank + g - 8, held_blank);
        _mm512_store_si512(out->trailing + g - 8, held_kept);
      }
    }
    held_blank = blank;
    held_content = content;
    held_kept = before_content;
  }
  if (blocks != 0) {
    const uint32_t g = (blocks - 1) / 8 * 8;
    _mm512_store_si512(out->content + g, held_content);
    _mm512_store_si512(out->blank + g, held_blank);
    _mm512_store_si512(out->trailing + g, held_kept);
  }
  *unsettled = settled_to;
  carry->lead_before = top_bit(lead_last);
  carry->pair_before = top_bit(pair_last);
  carry->second_before = top_bit(second_last);
  carry->ss3_before = top_bit(ss3_last);
  carry->lf_before = top_bit(lf_last);
  carry->content_in_line = static_cast<unsigned char>(top_bit(sum_last));
  return static_cast<uint32_t>(_mm512_reduce_add_epi64(line_counts));
}

}  // namespace

uint32_t line_masks_avx512(TextEncoding encoding, const uint8_t* p, uint32_t blocks,
                           SortCarry* carry, BatchBytes* out, uint32_t* unsettled) {
  switch (encoding) {
    case TextEncoding::SHIFT_JIS:
      return sort_batch<TextEncoding::SHIFT_JIS>(p, blocks, carry, out, unsettled);
    case TextEncoding::EUC_JP:
      return sort_batch<TextEncoding::EUC_JP>(p, blocks, carry, out, unsettled);
    case TextEncoding::UTF_8:
      return sort_batch<TextEncoding::UTF_8>(p, blocks, carry, out, unsettled);
  }
  return 0;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif
