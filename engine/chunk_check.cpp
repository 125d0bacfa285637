// The test of an unchanged chunk: tells at memory speed, with vector
// operations where the processor has them, whether cleaning a chunk would give
// its bytes back as they are, so that the pipeline can keep it without the
// line loop.
#include "engine/chunk_check.h"

#include <bit>
#include <cstring>

#include "driver/settings.h"
#include "engine/line_clean.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

constexpr uint8_t LF = 0x0A;
constexpr uint8_t CR = 0x0D;
// The check works on blocks of 64 bytes, one bit per byte.
constexpr uint32_t BLOCK = 64;

// The bytes that decide the exact check: bit i of each mask stands for byte i
// of the n bytes at p (n at most 64).
struct LineMarks {
  uint64_t lf;    // bit i: byte i is LF
  uint64_t at40;  // bit i: byte i is 0x40
  uint64_t nul;   // bit i: byte i is 0x00
};

inline LineMarks marks_of_lines(const uint8_t* p, uint32_t n) {
#if defined(__SSE2__)
  if (n == BLOCK) {
    LineMarks m{0, 0, 0};
    for (uint32_t q = 0; q < BLOCK; q += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + q));
      const auto bits = [](__m128i t) {
        return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(t)));
      };
      m.lf |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(LF))) << q;
      m.at40 |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x40))) << q;
      m.nul |= bits(_mm_cmpeq_epi8(v, _mm_setzero_si128())) << q;
    }
    return m;
  }
#endif
  LineMarks m{0, 0, 0};
  for (uint32_t i = 0; i < n; ++i) {
    if (p[i] == LF) m.lf |= uint64_t{1} << i;
    if (p[i] == 0x40) m.at40 |= uint64_t{1} << i;
    if (p[i] == 0) m.nul |= uint64_t{1} << i;
  }
  return m;
}

// True when the byte 0x40 at index at of the chunk ends a full-width space:
// a 0x81 before it that is a lead byte by the parity rule (counted back no
// further than the chunk's first byte).
inline bool ends_fullwidth_space(const uint8_t* chunk, uint32_t at) {
  return at >= 1 && chunk[at - 1] == 0x81 && starts_character(chunk, chunk + at - 1);
}

// What check_unchanged has seen of a chunk so far.
struct CheckState {
  uint16_t run;    // empty_run after the lines seen
  uint32_t lines;  // LF-terminated lines seen
  uint32_t kept;   // bytes up to and including the last LF seen
};

// The exact check of the n bytes at offset base of the chunk (n at most 64),
// line by line: false when one of the lines that end among them would change,
// when option z would convert a full-width space among them, or when they hold
// a 0x00; otherwise true with state carried past them.
bool block_unchanged(const uint8_t* chunk, uint32_t base, uint32_t n, bool z, CheckState* state) {
  const LineMarks m = marks_of_lines(chunk + base, n);
  if (m.nul != 0) return false;
  if (z) {
    for (uint64_t at = m.at40; at != 0; at &= at - 1) {
      if (ends_fullwidth_space(chunk, base + static_cast<uint32_t>(std::countr_zero(at)))) {
        return false;
      }
    }
  }
  for (uint64_t lfs = m.lf; lfs != 0; lfs &= lfs - 1) {
    const uint32_t at = base + static_cast<uint32_t>(std::countr_zero(lfs));
    // The last byte of the content: before the CR of a CR LF. For an empty
    // line it is the LF that ended the line before, or the chunk's start,
    // which is a line start.
    int32_t last = static_cast<int32_t>(at) - 1;
    if (last >= 0 && chunk[last] == CR) --last;
    const uint8_t end = last >= 0 ? chunk[last] : LF;
    if (end == LF) {
      // An empty line stays only while the run is below the limit.
      if (state->run >= run_settings.blank_limit) return false;
      ++state->run;
    } else if (end == ' ' || end == '\t' ||
               (end == 0x40 && ends_fullwidth_space(chunk, static_cast<uint32_t>(last)))) {
      return false;
    } else {
      state->run = 0;
    }
    ++state->lines;
    state->kept = at + 1;
  }
  return true;
}

// The empty lines among the lines that end in a block: lf has a bit for every
// LF of the block, empty for those that end an empty line. Applies the limit
// of option l to them in order, from the run *run (lines that are not empty
// set it back to 0). False when one would be dropped (*run then as it was);
// otherwise true with *run as the lines leave it.
bool empty_lines_stay(uint64_t lf, uint64_t empty, uint16_t* run) {
  const uint16_t limit = run_settings.blank_limit;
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

// What the quick test carries from one block to the next.
struct BlockCarry {
  uint64_t empty;  // under the limit 1: the LFs of the block before that end an
                   // empty line (bits 62 and 63 matter)
  uint16_t run;    // under another limit: empty_run so far
};

// What the quick test has counted of the blocks that passed.
struct PassedLines {
  uint32_t lines;       // their LFs
  uint32_t last_block;  // the offset of the last of them that holds an LF
  uint64_t last_lf;     // the LF marks of that block
};

constexpr uint64_t EVEN_BITS = 0x5555555555555555;

// What a quick test returns when the blocks it went over hold a 0x00.
constexpr uint32_t NUL_FOUND = 0xFFFFFFFF;

// The carry into the block at offset base (REQUIRES: base at least 2), from
// the run of empty lines the bytes before it leave.
BlockCarry carry_before(const uint8_t* chunk, uint32_t base, uint16_t run) {
  BlockCarry carry{0, run};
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

// The lead bytes among lead that begin a character by the parity rule, were
// there no lead byte before the block: the first, third, ... byte of each run
// of lead bytes.
inline uint64_t character_starts(uint64_t lead) {
  const uint64_t run_starts = lead & ~(lead << 1);
  // The runs that begin at an even bit: adding their first bits carries
  // through each of them and clears it.
  const uint64_t even_runs = lead & ~(lead + (run_starts & EVEN_BITS));
  return lead & ~(even_runs ^ EVEN_BITS);
}

// The full-width spaces among the 0x81 0x40 pairs of the block at offset base
// (marked at the 0x40; REQUIRES: base at least 1), from its lead bytes: the
// pairs whose 0x81 begins a character.
uint64_t fullwidth_spaces(const uint8_t* chunk, uint32_t base, uint64_t pairs, uint64_t lead) {
  const bool after_start =
      in_lead_range(chunk[base - 1]) && starts_character(chunk, chunk + base - 1);
  const uint64_t before = 0 - static_cast<uint64_t>(after_start);
  // After a lead byte that begins a character, byte 0 is its second byte:
  // the run of lead bytes from byte 0 takes the other parity.
  const uint64_t starts = character_starts(lead) ^ (lead & ~(lead + 1) & before);
  return pairs & (starts << 1 | (before & 1));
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
  if (empty != 0) return empty_lines_stay(lf, empty, &carry->run);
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
void passed_into_state(const uint8_t* chunk, const PassedLines& passed, const BlockCarry& carry,
                       CheckState* state) {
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

// With SSE2, which every x86-64 processor has, 16 bytes at a time.
#if defined(__SSE2__)
// The marks of a vector compare as bits, from bit q on.
inline uint64_t bits_sse2(__m128i t, uint32_t q) {
  return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(t))) << q;
}

// The lead bytes of the block at p, by the lead range 0x81..0x9F and
// 0xE0..0xFC in signed compares.
uint64_t lead_bytes_sse2(const uint8_t* p) {
  uint64_t lead = 0;
  for (uint32_t q = 0; q < BLOCK; q += 16) {
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(p + q));
    lead |= bits_sse2(_mm_or_si128(_mm_cmplt_epi8(_mm_sub_epi8(v, _mm_set1_epi8(1)),
                                                  _mm_set1_epi8(static_cast<char>(0x9F))),
                                   _mm_cmplt_epi8(_mm_sub_epi8(v, _mm_set1_epi8(0x60)),
                                                  _mm_set1_epi8(static_cast<char>(0x9D)))),
                      q);
  }
  return lead;
}

template <bool Z, bool ONE>
uint32_t skip_blocks_sse2(const uint8_t* chunk, uint32_t base, uint32_t end, CheckState* state) {
  const __m128i lf_byte = _mm_set1_epi8(LF);
  __m128i least = _mm_set1_epi8(-1);
  BlockCarry carry = carry_before(chunk, base, state->run);
  PassedLines passed{0, 0, 0};
  for (; base < end; base += BLOCK) {
    uint64_t lf = 0, empty = 0, pairs = 0;
    __m128i odd = _mm_setzero_si128();
    for (uint32_t q = 0; q < BLOCK; q += 16) {
      const uint8_t* p = chunk + base + q;
      const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 1));
      const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 2));
      least = _mm_min_epu8(least, v);
      const __m128i at_lf = _mm_cmpeq_epi8(v, lf_byte);
      // The byte before each byte, or the one before that after a CR: for an
      // LF, the last byte of its line's content, or the LF before an empty line.
      const __m128i after_cr = _mm_cmpeq_epi8(v1, _mm_set1_epi8(CR));
      const __m128i last =
          _mm_or_si128(_mm_and_si128(after_cr, v2), _mm_andnot_si128(after_cr, v1));
      __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(last, _mm_set1_epi8(' ')), last);
      if (!Z) low = _mm_or_si128(low, _mm_cmpeq_epi8(last, _mm_set1_epi8(0x40)));
      const __m128i ends_empty = _mm_and_si128(at_lf, _mm_cmpeq_epi8(last, lf_byte));
      odd = _mm_or_si128(odd, _mm_andnot_si128(ends_empty, _mm_and_si128(at_lf, low)));
      lf |= bits_sse2(at_lf, q);
      empty |= bits_sse2(ends_empty, q);
      if (Z) {
        pairs |=
            bits_sse2(_mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x40)),
                                    _mm_cmpeq_epi8(v1, _mm_set1_epi8(static_cast<char>(0x81)))),
                      q);
      }
    }
    uint64_t faults = static_cast<uint64_t>(_mm_movemask_epi8(odd));
    if (Z && pairs != 0) {
      faults |= fullwidth_spaces(chunk, base, pairs, lead_bytes_sse2(chunk + base));
    }
    if (!block_passes<ONE>(lf, empty, faults, &carry)) break;
    count_lines(lf, base, &passed);
  }
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(least, _mm_setzero_si128())) != 0) return NUL_FOUND;
  passed_into_state<ONE>(chunk, passed, carry, state);
  return base;
}
#endif

// With AVX2, where the processor has it, 32 bytes at a time; and with
// AVX-512 (BW), 64 bytes at a time into mask registers.
#if defined(__x86_64__) && defined(__GNUC__)
#define ZIVRA_WIDE_CHECK 1
#define ZIVRA_AVX2 __attribute__((target("avx2,bmi,bmi2,popcnt,lzcnt")))
#define ZIVRA_AVX512 __attribute__((target("avx512f,avx512bw,avx2,bmi,bmi2,popcnt,lzcnt")))

// The marks of a vector compare as bits, from bit q on.
ZIVRA_AVX2 inline uint64_t bits_avx2(__m256i t, uint32_t q) {
  return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(t))) << q;
}

// The lead bytes of the block at p, as lead_bytes_sse2 finds them.
ZIVRA_AVX2 uint64_t lead_bytes_avx2(const uint8_t* p) {
  uint64_t lead = 0;
  for (uint32_t q = 0; q < BLOCK; q += 32) {
    const __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(p + q));
    const __m256i low_range = _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(0x9F)),
                                                _mm256_sub_epi8(v, _mm256_set1_epi8(1)));
    const __m256i high_range = _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(0x9D)),
                                                 _mm256_sub_epi8(v, _mm256_set1_epi8(0x60)));
    lead |= bits_avx2(_mm256_or_si256(low_range, high_range), q);
  }
  return lead;
}

// The bytes of the 32 at p that need a closer look: a 0x00, an LF whose
// line's content ends in a byte up to 0x20 or in 0x40 (empty lines among
// them) and with option z a 0x40 after 0x81. The answer has a 0x00 byte for
// each of them, found with least-byte operations, which take fewer steps than
// masks; *lf_bits gets the LF marks.
template <bool Z>
ZIVRA_AVX2 inline __m256i odd_bytes_avx2(const uint8_t* p, uint64_t* lf_bits, uint32_t q) {
  const __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 1));
  const __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 2));
  const __m256i lf = _mm256_set1_epi8(LF);
  const __m256i k40 = _mm256_set1_epi8(0x40);
  *lf_bits |= bits_avx2(_mm256_cmpeq_epi8(v, lf), q);
  const __m256i last = _mm256_blendv_epi8(v1, v2, _mm256_cmpeq_epi8(v1, _mm256_set1_epi8(CR)));
  // 0x00 where last is up to 0x20 or is 0x40; then where that is so at an LF,
  // or the byte is 0x00.
  const __m256i ends =
      _mm256_min_epu8(_mm256_subs_epu8(last, _mm256_set1_epi8(' ')), _mm256_xor_si256(last, k40));
  __m256i odd = _mm256_min_epu8(v, _mm256_max_epu8(ends, _mm256_xor_si256(v, lf)));
  if (Z) {
    const __m256i pair = _mm256_max_epu8(
        _mm256_xor_si256(v, k40), _mm256_xor_si256(v1, _mm256_set1_epi8(static_cast<char>(0x81))));
    odd = _mm256_min_epu8(odd, pair);
  }
  return odd;
}

// The closer look at the block at offset base: *empty gets the LFs of its
// empty lines; returns marks of its faults (not 0 when it has any) but for the
// limit of option l.
template <bool Z>
ZIVRA_AVX2 uint64_t faults_avx2(const uint8_t* chunk, uint32_t base, uint64_t* empty) {
  const __m256i lf_byte = _mm256_set1_epi8(LF);
  uint64_t pairs = 0;
  __m256i odd = _mm256_setzero_si256();
  for (uint32_t q = 0; q < BLOCK; q += 32) {
    const uint8_t* p = chunk + base + q;
    const __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 1));
    const __m256i at_lf = _mm256_cmpeq_epi8(v, lf_byte);
    const __m256i last =
        _mm256_blendv_epi8(v1, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 2)),
                           _mm256_cmpeq_epi8(v1, _mm256_set1_epi8(CR)));
    __m256i low = _mm256_cmpeq_epi8(_mm256_min_epu8(last, _mm256_set1_epi8(' ')), last);
    if (!Z) low = _mm256_or_si256(low, _mm256_cmpeq_epi8(last, _mm256_set1_epi8(0x40)));
    const __m256i ends_empty = _mm256_and_si256(at_lf, _mm256_cmpeq_epi8(last, lf_byte));
    odd = _mm256_or_si256(odd, _mm256_andnot_si256(ends_empty, _mm256_and_si256(at_lf, low)));
    *empty |= bits_avx2(ends_empty, q);
    if (Z) {
      pairs |= bits_avx2(
          _mm256_and_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x40)),
                           _mm256_cmpeq_epi8(v1, _mm256_set1_epi8(static_cast<char>(0x81)))),
          q);
    }
  }
  uint64_t faults = static_cast<uint64_t>(!_mm256_testz_si256(odd, odd));
  if (Z && pairs != 0) {
    faults |= fullwidth_spaces(chunk, base, pairs, lead_bytes_avx2(chunk + base));
  }
  return faults;
}

// The AVX2 version takes most blocks with the quick look of odd_bytes_avx2
// alone, and gives the others the closer one.
template <bool Z, bool ONE>
ZIVRA_AVX2 uint32_t skip_blocks_avx2(const uint8_t* chunk, uint32_t base, uint32_t end,
                                     CheckState* state) {
  __m256i least = _mm256_set1_epi8(-1);
  BlockCarry carry = carry_before(chunk, base, state->run);
  PassedLines passed{0, 0, 0};
  for (; base < end; base += BLOCK) {
    uint64_t lf = 0;
    least =
        _mm256_min_epu8(least, _mm256_load_si256(reinterpret_cast<const __m256i*>(chunk + base)));
    least = _mm256_min_epu8(least,
                            _mm256_load_si256(reinterpret_cast<const __m256i*>(chunk + base + 32)));
    const __m256i odd =
        _mm256_cmpeq_epi8(_mm256_min_epu8(odd_bytes_avx2<Z>(chunk + base, &lf, 0),
                                          odd_bytes_avx2<Z>(chunk + base + 32, &lf, 32)),
                          _mm256_setzero_si256());
    if (!_mm256_testz_si256(odd, odd)) {
      uint64_t empty = 0;
      const uint64_t faults = faults_avx2<Z>(chunk, base, &empty);
      // Under the limit 1, the empty lines that end 1 or 2 bytes before the
      // block, from its bytes: the blocks before it have passed.
      if (ONE) carry = carry_before(chunk, base, ends_empty_line(chunk, base));
      if (!block_passes<ONE>(lf, empty, faults, &carry)) break;
    } else if (!ONE && lf != 0) {
      carry.run = 0;
    }
    count_lines(lf, base, &passed);
  }
  if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(least, _mm256_setzero_si256())) != 0) {
    return NUL_FOUND;
  }
  passed_into_state<ONE>(chunk, passed, carry, state);
  return base;
}

// The lead bytes of the block at p, as lead_bytes_sse2 finds them.
ZIVRA_AVX512 uint64_t lead_bytes_avx512(const uint8_t* p) {
  const __m512i v = _mm512_load_si512(p);
  return _mm512_cmplt_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8(static_cast<char>(0x81))),
                                _mm512_set1_epi8(0x1F)) |
         _mm512_cmplt_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8(static_cast<char>(0xE0))),
                                _mm512_set1_epi8(0x1D));
}

template <bool Z, bool ONE>
ZIVRA_AVX512 uint32_t skip_blocks_avx512(const uint8_t* chunk, uint32_t base, uint32_t end,
                                         CheckState* state) {
  const __m512i lf_byte = _mm512_set1_epi8(LF);
  __m512i least = _mm512_set1_epi8(-1);
  BlockCarry carry = carry_before(chunk, base, state->run);
  PassedLines passed{0, 0, 0};
  for (; base < end; base += BLOCK) {
    const uint8_t* p = chunk + base;
    const __m512i v = _mm512_load_si512(p);
    const __m512i v1 = _mm512_loadu_si512(p - 1);
    least = _mm512_min_epu8(least, v);
    const __mmask64 at_lf = _mm512_cmpeq_epi8_mask(v, lf_byte);
    const __m512i last = _mm512_mask_blend_epi8(_mm512_cmpeq_epi8_mask(v1, _mm512_set1_epi8(CR)),
                                                v1, _mm512_loadu_si512(p - 2));
    __mmask64 ends = _mm512_mask_cmple_epu8_mask(at_lf, last, _mm512_set1_epi8(' '));
    const uint64_t empty = _mm512_mask_cmpeq_epi8_mask(ends, last, lf_byte);
    if (!Z) ends |= _mm512_mask_cmpeq_epi8_mask(at_lf, last, _mm512_set1_epi8(0x40));
    uint64_t faults = ends & ~empty;
    if (Z) {
      // 0x00 where a 0x40 follows a 0x81: (v ^ 0x40) | (v1 ^ 0x81).
      const __m512i pair =
          _mm512_ternarylogic_epi64(_mm512_xor_si512(v, _mm512_set1_epi8(0x40)), v1,
                                    _mm512_set1_epi8(static_cast<char>(0x81)), 0xF6);
      const uint64_t pairs = _mm512_testn_epi8_mask(pair, pair);
      if (pairs != 0) faults |= fullwidth_spaces(chunk, base, pairs, lead_bytes_avx512(p));
    }
    if (!block_passes<ONE>(at_lf, empty, faults, &carry)) break;
    count_lines(at_lf, base, &passed);
  }
  if (_mm512_testn_epi8_mask(least, least) != 0) return NUL_FOUND;
  passed_into_state<ONE>(chunk, passed, carry, state);
  return base;
}

// Without option z, the widest version classes every byte with one table
// lookup and checks pairs of bytes from the classes, four blocks at a time.
// The class of a byte (its lookup index clamped to 0x7F, so that every byte
// from 0x7F up has the empty class): bit 7 for an LF or CR, which may end a
// line's content; bit 6 for a byte whose line ends badly when an LF or CR
// follows it: a blank, 0x40 (the end of a full-width space, settled exactly)
// or an LF (an empty line); bit 0 for an LF alone, so that adding the
// classes counts the LFs in the low 6 bits of each byte. A block without a
// byte of bit 6 before a byte of bit 7 passes at once. A group with one is
// looked at closer: the pairs LF, then LF or CR, mark the empty lines, and
// under the limit 1 two of them 1 or 2 bytes apart mark two empty lines in a
// row; any other pair, or any empty line under another limit, leaves the
// group to the per-block test above.
#define ZIVRA_AVX512_VBMI \
  __attribute__((target("avx512f,avx512bw,avx512vbmi,avx2,bmi,bmi2,popcnt,lzcnt")))

// The blocks the classes test takes at a time.
constexpr uint32_t GROUP = 4 * BLOCK;

// 128 bytes at a 64-byte boundary: a lookup table, or the indexes of a
// permute in its first 64.
struct ByteTable {
  alignas(64) uint8_t of[128];
};

// The classes of the bytes 0x00..0x7F, as told above.
constexpr ByteTable byte_classes() {
  ByteTable t{};
  t.of[LF] = 0xC1;
  t.of[CR] = 0x80;
  t.of[0x09] = 0x40;  // tab
  t.of[0x20] = 0x40;  // space
  t.of[0x40] = 0x40;
  return t;
}
constexpr ByteTable BYTE_CLASSES = byte_classes();

// Indexes that move a block k bytes on (k 1 or 2): byte i takes byte i - k,
// the first k from the end of the block before.
constexpr ByteTable moved_on(int k) {
  ByteTable t{};
  for (int i = 0; i < 64; ++i) t.of[i] = static_cast<uint8_t>(i < k ? 64 - k + i : 64 + i - k);
  return t;
}
constexpr ByteTable MOVED_ONE = moved_on(1);
constexpr ByteTable MOVED_TWO = moved_on(2);

// True when the bytes at y - 1 and y (REQUIRES: y at least 1) are an LF and
// an LF or CR: the line from y is empty, or (a CR) may be.
inline bool empty_pair_at(const uint8_t* chunk, uint32_t y) {
  return chunk[y - 1] == LF && (chunk[y] == LF || chunk[y] == CR);
}

// What the classes test works with.
struct ClassVectors {
  __m512i low;   // the lookup table, entries 0x00..0x3F
  __m512i high;  // entries 0x40..0x7F
  __m512i one;   // MOVED_ONE
  __m512i two;   // MOVED_TWO
};

// The classes of the 64 bytes at p.
ZIVRA_AVX512_VBMI inline __m512i classes_of(const ClassVectors& t, const uint8_t* p,
                                            __m512i* least) {
  const __m512i v = _mm512_load_si512(p);
  *least = _mm512_min_epu8(*least, v);
  return _mm512_permutex2var_epi8(t.low, _mm512_min_epu8(v, _mm512_set1_epi8(0x7F)), t.high);
}

// The closer look at the group at offset base, from the classes of its
// blocks (classes) and of the bytes before each of them (before): true when
// no line that ends in it would change.
// The closer look at one block of a group, from its classes c and those of
// the bytes before them (before), *empty the empty-line marks of the block
// before: marks (not 0 when it has any) of the lines that end in it and would
// change, with *empty moved on to its own.
template <bool ONE>
ZIVRA_AVX512_VBMI inline __m512i pair_faults(const ClassVectors& t, __m512i c, __m512i before,
                                             __m512i* empty) {
  const __m512i bad = _mm512_and_si512(_mm512_add_epi8(before, before), c);
  // Bit 7: an LF before an LF or CR (bit 0 of the byte before moved up 7).
  const __m512i lines =
      _mm512_ternarylogic_epi64(_mm512_slli_epi16(before, 7), c, _mm512_set1_epi8(-128), 0x80);
  if (!ONE) {
    *empty = lines;
    return bad;  // every empty line too
  }
  const __m512i near = _mm512_or_si512(_mm512_permutex2var_epi8(*empty, t.one, lines),
                                       _mm512_permutex2var_epi8(*empty, t.two, lines));
  *empty = lines;
  // bad & ~lines (a blank before an LF or CR), or lines & near.
  return _mm512_ternarylogic_epi64(bad, lines, near, 0xB8);
}

// The closer look at the group at offset base, blocks by pair_faults (with
// the classes of option z as Z): true when no line that ends in it would
// change.
template <bool Z, bool ONE>
ZIVRA_AVX512_VBMI bool group_passes(const uint8_t* chunk, uint32_t base, const ClassVectors& t,
                                    __m512i c0, __m512i c1, __m512i c2, __m512i c3, __m512i b0,
                                    __m512i b1, __m512i b2, __m512i b3) {
  // The empty-line marks of the 2 bytes before the group, from the bytes.
  const uint64_t edge = static_cast<uint64_t>(empty_pair_at(chunk, base - 1)) << 63 |
                        static_cast<uint64_t>(empty_pair_at(chunk, base - 2)) << 62;
  __m512i empty = _mm512_maskz_mov_epi8(_cvtu64_mask64(edge), _mm512_set1_epi8(-128));
  const __m512i f0 = pair_faults<ONE>(t, c0, b0, &empty);
  const __m512i f1 = pair_faults<ONE>(t, c1, b1, &empty);
  const __m512i f2 = pair_faults<ONE>(t, c2, b2, &empty);
  const __m512i f3 = pair_faults<ONE>(t, c3, b3, &empty);
  const __m512i faults = _mm512_or_si512(_mm512_ternarylogic_epi64(f0, f1, f2, 0xFE), f3);
  // With option z the classes have other bits, which pair up too: bit 7 alone.
  return _mm512_test_epi8_mask(faults, Z ? _mm512_set1_epi8(-128) : faults) == 0;
}

// True when the classes test may take the groups from offset base (with
// option z as z): it takes the pairs from those that end in the groups, so a
// line whose CR comes just before the first group after a blank (without
// option z also after a 0x40, the end of a full-width space) or after an LF
// (an empty line after an empty one under the limit 1) is left to the
// per-block test.
template <bool ONE>
inline bool groups_may_start(const uint8_t* chunk, uint32_t base, bool z) {
  const uint8_t ahead = chunk[base - 2];
  if (chunk[base - 1] == CR && (ahead == ' ' || ahead == '\t' || (!z && ahead == 0x40))) {
    return false;
  }
  return !(ONE ? empty_pair_at(chunk, base - 1) &&
                     (empty_pair_at(chunk, base - 2) || empty_pair_at(chunk, base - 3))
               : empty_pair_at(chunk, base - 1));
}

// The LFs counted in the low 6 bits of each byte of count.
ZIVRA_AVX512_VBMI inline uint64_t counted_lines(__m512i count) {
  alignas(64) uint64_t sums[8];
  _mm512_store_si512(sums, _mm512_sad_epu8(_mm512_and_si512(count, _mm512_set1_epi8(0x3F)),
                                           _mm512_setzero_si512()));
  uint64_t lines = 0;
  for (uint64_t sum : sums) lines += sum;
  return lines;
}

// Puts the lines of the groups from offset from up to to that passed into
// state: lines of them, the last LF found back from to.
template <bool ONE>
ZIVRA_AVX512_VBMI void groups_into_state(const uint8_t* chunk, uint32_t from, uint32_t to,
                                         uint64_t lines, CheckState* state) {
  if (lines == 0) return;
  state->lines += static_cast<uint32_t>(lines);
  for (uint32_t b = to; b > from; b -= BLOCK) {
    const uint64_t lfs =
        _mm512_cmpeq_epi8_mask(_mm512_load_si512(chunk + b - BLOCK), _mm512_set1_epi8(LF));
    if (lfs != 0) {
      state->kept = b - static_cast<uint32_t>(std::countl_zero(lfs));
      break;
    }
  }
  // No empty line passes under another limit; under the limit 1 the run is
  // 1 after an empty line.
  const uint32_t at = state->kept - 1;
  state->run = ONE && (chunk[at - 1] == LF || (chunk[at - 1] == CR && chunk[at - 2] == LF)) ? 1 : 0;
}

// With option z the classes test also finds the full-width spaces. Every
// byte takes its classes from one table by its low 7 bits: the entry of
// 0x00..0x7F holds the classes of that byte in the bits 7, 6, 5 and 0 and
// those of the byte 0x80 above it in the bits 4 and 3; the bits that are not
// the byte's own are cleared by its top bit. The classes of the bytes up to
// 0x7F are those of the table above, but that 0x40 ends no line badly (a
// full-width space is found wherever it is) and has bit 5 instead; from 0x80
// up, bit 3 for a lead byte and bit 4 for 0x81 as well. A 0x81 before a
// 0x40 then marks bit 5 as a blank before an LF marks bit 7. The LFs are
// counted in the low 3 bits of the bytes of each group (a group adds at most
// 4 to each; the bits above carry only upwards). The lead bytes of each
// block, as a mask, give by the parity rule the bytes that are the second
// byte of a character (with the run of lead bytes from block to block kept
// in a register); a pair whose 0x40 is one of them is a full-width space,
// and its group is left to the per-block test, which finds it.
#define ZIVRA_AVX512_GFNI \
  __attribute__((target("avx512f,avx512bw,avx512vbmi,gfni,avx2,bmi,bmi2,popcnt,lzcnt")))
constexpr uint8_t LOW_CLASSES = 0xE1;  // the bits of the bytes up to 0x7F
constexpr uint8_t LEAD_CLASS = 0x08;
constexpr uint8_t PAIR_CLASS = 0x20;  // where a 0x81 before a 0x40 shows

// The classes of the bytes with option z, as told above.
constexpr ByteTable byte_classes_z() {
  ByteTable t = byte_classes();
  t.of[0x40] = PAIR_CLASS;
  for (int i = 1; i < 128; ++i) {
    const int byte = 0x80 + i;  // in the lead range, as in_lead_range has it
    if ((byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC)) t.of[i] |= LEAD_CLASS;
  }
  t.of[1] |= 0x10;  // 0x81
  return t;
}
constexpr ByteTable BYTE_CLASSES_Z = byte_classes_z();

// The classes with option z of the 64 bytes at p.
ZIVRA_AVX512_GFNI inline __m512i classes_z_of(const ClassVectors& t, const uint8_t* p,
                                              __m512i* least) {
  const __m512i v = _mm512_load_si512(p);
  *least = _mm512_min_epu8(*least, v);
  const __m512i both = _mm512_permutex2var_epi8(t.low, v, t.high);
  // Each byte's top bit in all its bits (every row of the matrix takes bit 7).
  const __m512i top = _mm512_gf2p8affine_epi64_epi8(
      v, _mm512_set1_epi64(static_cast<int64_t>(0x8080808080808080)), 0);
  // Where a bit is of the bytes up to 0x7F, both and not top; else both and top.
  return _mm512_ternarylogic_epi64(both, top, _mm512_set1_epi8(static_cast<char>(LOW_CLASSES)),
                                   0x60);
}

// The bytes of a block that are the second byte of a character by the parity
// rule, from its lead bytes (lead) and whether its byte 0 is one (*second,
// moved on to the next block's byte 0): each lead byte that begins a
// character makes the byte after it a second byte; in a run of lead bytes
// they take turns, the first beginning a character unless it is a second
// byte itself.
inline uint64_t second_bytes(uint64_t lead, uint64_t* second) {
  const uint64_t starts_run = lead & ~*second;  // a second byte begins nothing
  const uint64_t after = starts_run << 1 | *second;
  // The runs that begin at an odd bit (and not after a lead byte) moved to
  // begin at the next even one: adding them carries through each run.
  const uint64_t odd_run_starts = starts_run & ~EVEN_BITS & ~after;
  uint64_t even_runs = 0;
  *second = __builtin_add_overflow(odd_run_starts, starts_run, &even_runs) ? 1 : 0;
  return (EVEN_BITS ^ (even_runs << 1)) & after;
}

// The mask as a value in a general register: the compiler would otherwise
// fold the parity's steps into masked vector tests, and the carry from block
// to block would go through mask registers, several times slower.
inline uint64_t in_register(uint64_t mask) {
  asm("" : "+r"(mask));
  return mask;
}

// The classes of the 64 bytes at p, with option z as Z.
template <bool Z>
ZIVRA_AVX512_GFNI inline __m512i group_classes(const ClassVectors& t, const uint8_t* p,
                                               __m512i* least) {
  if constexpr (Z) {
    return classes_z_of(t, p, least);
  } else {
    return classes_of(t, p, least);
  }
}

// Takes whole groups from offset base (as the versions above take blocks)
// while they pass, with option z as Z; returns the offset of the first that
// does not, of the blocks left when fewer than 4, or NUL_FOUND.
template <bool Z, bool ONE>
ZIVRA_AVX512_GFNI uint32_t skip_groups(const uint8_t* chunk, uint32_t base, uint32_t end,
                                       CheckState* state) {
  if (end - base < GROUP || !groups_may_start<ONE>(chunk, base, Z)) return base;
  const ByteTable& classes = Z ? BYTE_CLASSES_Z : BYTE_CLASSES;
  const ClassVectors t{_mm512_load_si512(classes.of), _mm512_load_si512(classes.of + 64),
                       _mm512_load_si512(MOVED_ONE.of), _mm512_load_si512(MOVED_TWO.of)};
  // With option z, byte 0 of the first group is a second byte when the byte
  // before is a lead byte that begins a character, counted from the chunk's
  // start.
  uint64_t second =
      Z && in_lead_range(chunk[base - 1]) && starts_character(chunk, chunk + base - 1) ? 1 : 0;
  __m512i least = _mm512_set1_epi8(-1);
  __m512i ignored = least;
  __m512i last = group_classes<Z>(t, chunk + base - BLOCK, &ignored);
  __m512i count = _mm512_setzero_si512();
  const uint32_t from = base;
  uint64_t lines = 0;
  uint32_t rounds = 0;
  for (; end - base >= GROUP; base += GROUP) {
    const __m512i c0 = group_classes<Z>(t, chunk + base, &least);
    const __m512i c1 = group_classes<Z>(t, chunk + base + BLOCK, &least);
    const __m512i c2 = group_classes<Z>(t, chunk + base + 2 * BLOCK, &least);
    const __m512i c3 = group_classes<Z>(t, chunk + base + 3 * BLOCK, &least);
    const __m512i b0 = _mm512_permutex2var_epi8(last, t.one, c0);
    const __m512i b1 = _mm512_permutex2var_epi8(c0, t.one, c1);
    const __m512i b2 = _mm512_permutex2var_epi8(c1, t.one, c2);
    const __m512i b3 = _mm512_permutex2var_epi8(c2, t.one, c3);
    __m512i sum = _mm512_add_epi8(_mm512_add_epi8(c0, c1), _mm512_add_epi8(c2, c3));
    if constexpr (Z) {
      // Bit 7 where a blank or LF comes before an LF or CR, bit 5 where a
      // 0x81 comes before a 0x40.
      const __m512i marks = _mm512_set1_epi8(static_cast<char>(0x80 | PAIR_CLASS));
      const __m512i pair_mark = _mm512_set1_epi8(static_cast<char>(PAIR_CLASS));
      const __m512i lead_mark = _mm512_set1_epi8(static_cast<char>(LEAD_CLASS));
      const __m512i p0 = _mm512_ternarylogic_epi64(_mm512_add_epi8(b0, b0), c0, marks, 0x80);
      const __m512i p1 = _mm512_ternarylogic_epi64(_mm512_add_epi8(b1, b1), c1, marks, 0x80);
      const __m512i p2 = _mm512_ternarylogic_epi64(_mm512_add_epi8(b2, b2), c2, marks, 0x80);
      const __m512i p3 = _mm512_ternarylogic_epi64(_mm512_add_epi8(b3, b3), c3, marks, 0x80);
      uint64_t spaces = in_register(_mm512_test_epi8_mask(p0, pair_mark)) &
                        second_bytes(in_register(_mm512_test_epi8_mask(c0, lead_mark)), &second);
      spaces |= in_register(_mm512_test_epi8_mask(p1, pair_mark)) &
                second_bytes(in_register(_mm512_test_epi8_mask(c1, lead_mark)), &second);
      spaces |= in_register(_mm512_test_epi8_mask(p2, pair_mark)) &
                second_bytes(in_register(_mm512_test_epi8_mask(c2, lead_mark)), &second);
      spaces |= in_register(_mm512_test_epi8_mask(p3, pair_mark)) &
                second_bytes(in_register(_mm512_test_epi8_mask(c3, lead_mark)), &second);
      const __m512i pairs = _mm512_or_si512(_mm512_ternarylogic_epi64(p0, p1, p2, 0xFE), p3);
      if (spaces != 0 ||
          (_mm512_test_epi8_mask(pairs, _mm512_set1_epi8(-128)) != 0 &&
           !group_passes<true, ONE>(chunk, base, t, c0, c1, c2, c3, b0, b1, b2, b3))) {
        break;
      }
      // The LFs in the low 3 bits: the other classes are above them.
      sum = _mm512_and_si512(sum, _mm512_set1_epi8(7));
    } else {
      // Bit 7 where a byte of bit 6 comes before one of bit 7.
      __m512i pairs = _mm512_and_si512(_mm512_add_epi8(b0, b0), c0);
      pairs = _mm512_ternarylogic_epi64(pairs, _mm512_add_epi8(b1, b1), c1, 0xF8);
      pairs = _mm512_ternarylogic_epi64(pairs, _mm512_add_epi8(b2, b2), c2, 0xF8);
      pairs = _mm512_ternarylogic_epi64(pairs, _mm512_add_epi8(b3, b3), c3, 0xF8);
      if (_mm512_test_epi8_mask(pairs, pairs) != 0 &&
          !group_passes<false, ONE>(chunk, base, t, c0, c1, c2, c3, b0, b1, b2, b3)) {
        break;
      }
    }
    count = _mm512_add_epi8(count, sum);
    last = c3;
    // At most 4 LFs a group in each byte of count: 15 groups fill 6 bits.
    if (++rounds == 15) {
      lines += counted_lines(count);
      count = _mm512_setzero_si512();
      rounds = 0;
    }
  }
  if (_mm512_testn_epi8_mask(least, least) != 0) return NUL_FOUND;
  groups_into_state<ONE>(chunk, from, base, lines + counted_lines(count), state);
  return base;
}

// The classes test over the blocks from base up to end (with option z as Z),
// the per-block test of AVX-512 taking each group the classes test leaves and
// the blocks left at the end.
template <bool Z, bool ONE>
ZIVRA_AVX512_GFNI uint32_t skip_blocks_classes(const uint8_t* chunk, uint32_t base, uint32_t end,
                                               CheckState* state) {
  for (;;) {
    base = skip_groups<Z, ONE>(chunk, base, end, state);
    if (base == NUL_FOUND) return NUL_FOUND;
    const uint32_t stop = end - base < GROUP ? end : base + GROUP;
    const uint32_t next = skip_blocks_avx512<Z, ONE>(chunk, base, stop, state);
    if (next != stop || stop == end) return next;
    base = next;
  }
}

#endif

// The quick test at the given level (REQUIRES: at least 1) for option z as
// z and the limit of option l, over the blocks from base up to end.
uint32_t skip_plain_blocks(uint8_t level, const uint8_t* chunk, uint32_t base, uint32_t end, bool z,
                           CheckState* state) {
  const bool one = run_settings.blank_limit == 1;
#if defined(ZIVRA_WIDE_CHECK)
  if (level >= 3) {
    return z ? (one ? skip_blocks_classes<true, true>(chunk, base, end, state)
                    : skip_blocks_classes<true, false>(chunk, base, end, state))
             : (one ? skip_blocks_classes<false, true>(chunk, base, end, state)
                    : skip_blocks_classes<false, false>(chunk, base, end, state));
  }
  if (level == 2) {
    return z ? (one ? skip_blocks_avx2<true, true>(chunk, base, end, state)
                    : skip_blocks_avx2<true, false>(chunk, base, end, state))
             : (one ? skip_blocks_avx2<false, true>(chunk, base, end, state)
                    : skip_blocks_avx2<false, false>(chunk, base, end, state));
  }
#endif
#if defined(__SSE2__)
  return z ? (one ? skip_blocks_sse2<true, true>(chunk, base, end, state)
                  : skip_blocks_sse2<true, false>(chunk, base, end, state))
           : (one ? skip_blocks_sse2<false, true>(chunk, base, end, state)
                  : skip_blocks_sse2<false, false>(chunk, base, end, state));
#else
  (void)level, (void)chunk, (void)end, (void)z, (void)state;
  return base;
#endif
}

// Which version of the quick test the processor can run: 3 AVX-512, 2 AVX2,
// 1 SSE2, 0 none (every block is checked exactly).
uint8_t quick_test_level() {
  return processor_vector_level();
}

}  // namespace

uint8_t check_vector_level = 255;

ChunkCheck check_unchanged(const uint8_t* chunk, uint16_t length, bool end_of_file) {
  const ChunkCheck changed{0, 0, 0};
  const bool z = (run_settings.flags & CONVERT_FULLWIDTH) != 0;
  const uint8_t level =
      check_vector_level < quick_test_level() ? check_vector_level : quick_test_level();
  CheckState state{empty_run, 0, 0};
  // The quick test takes the blocks that begin at an address that is a
  // multiple of 64, from the second block of the chunk on (it looks 2 bytes
  // back): whole blocks are read the fastest so. The bytes before, between
  // and after are checked exactly.
  const uint32_t first = BLOCK + static_cast<uint32_t>(-reinterpret_cast<uintptr_t>(chunk) % BLOCK);
  const uint32_t full_end = length < first ? first : first + (length - first) / BLOCK * BLOCK;
  for (uint32_t base = 0; base < length;) {
    if (base >= first && base < full_end) {
      if (level >= 1) base = skip_plain_blocks(level, chunk, base, full_end, z, &state);
      if (base == NUL_FOUND) return changed;
      if (base >= length) break;
    }
    uint32_t n = length - base < BLOCK ? length - base : BLOCK;
    if (base < first && first - base < n) n = first - base;
    if (!block_unchanged(chunk, base, n, z, &state)) return changed;
    base += n;
  }
  if (end_of_file) {
    // The last line of the file, without its LF: unchanged unless it ends in
    // a blank (the bytes after the last LF; none when the file ends in LF).
    if (state.kept < length) {
      const uint8_t end = chunk[length - 1];
      if (end == ' ' || end == '\t') return changed;
      if (end == 0x40 && length - 1u > state.kept && ends_fullwidth_space(chunk, length - 1u)) {
        return changed;
      }
    }
    state.kept = length;
  } else if (state.lines == 0) {
    return changed;  // no LF: the line loop reports the line too long
  }
  empty_run = state.run;
  return ChunkCheck{1, static_cast<uint16_t>(state.kept), state.lines};
}
