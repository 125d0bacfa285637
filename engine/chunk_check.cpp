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

// The quick test runs over whole blocks of 64 bytes with vector operations:
// each version turns a block into the masks below, and one walk over the
// masks, the same for every version, settles the block from them and from
// what it carries from the block before. A block passes when it holds no
// 0x00, no LF whose line's content ends in a byte up to 0x20 other than LF
// (a blank, or a control byte to be looked at closer) and, without option z,
// none whose line's content ends in 0x40; with option z no 0x81 0x40 whose
// 0x81 begins a character by the parity rule; and no empty line beyond the
// limit of option l. A block that does not pass is checked exactly.

// The masks of a block of 64 bytes: bit i of each stands for byte i.
struct BlockMasks {
  uint64_t lf;     // LF
  uint64_t empty;  // LF that ends an empty line: its line's content is empty
  uint64_t odd;    // not 0 when the block holds a 0x00, or an LF whose line's content
                   // ends in a byte up to 0x20 other than LF (without option z: or in 0x40)
  uint64_t pairs;  // with option z: 0x40 after 0x81, at the 0x40
  uint64_t lead;   // with option z: a byte of the lead range
};

// What the walk over the masks carries from one block to the next.
struct MaskCarry {
  uint64_t empty;   // the empty-line marks of the block before (bits 62 and 63 matter)
  uint64_t starts;  // all ones when the last byte before the block is a lead byte
                    // that begins a character, else 0
  uint16_t run;     // with a limit of option l other than 1: empty_run so far
};

// What the walk has counted of the blocks that passed.
struct PassedLines {
  uint32_t lines;       // their LFs
  uint32_t last_block;  // the offset of the last of them that holds an LF
  uint64_t last_lf;     // the LF marks of that block
};

constexpr uint64_t EVEN_BITS = 0x5555555555555555;

// The carry into the block at offset base (REQUIRES: base at least 2), from
// the bytes before it and the run of empty lines they leave.
MaskCarry carry_before(const uint8_t* chunk, uint32_t base, uint16_t run) {
  MaskCarry carry{0, 0, run};
  // The last line before the block is empty when run is not 0; its LF
  // matters only when it is 1 or 2 bytes back.
  if (run != 0 && chunk[base - 1] == LF) carry.empty = uint64_t{1} << 63;
  if (run != 0 && chunk[base - 1] == CR && chunk[base - 2] == LF) carry.empty = uint64_t{1} << 62;
  if (in_lead_range(chunk[base - 1]) && starts_character(chunk, chunk + base - 1)) {
    carry.starts = ~uint64_t{0};
  }
  return carry;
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

// The walk over the masks of one block; ONE: the limit of option l is 1.
// True when the block passes, with carry moved on past it.
template <bool Z, bool ONE>
inline bool masks_pass(const BlockMasks& m, MaskCarry* carry) {
  uint64_t faults = m.odd;
  if (Z) {
    // After a lead byte that begins a character, byte 0 is its second byte:
    // the run of lead bytes from byte 0 takes the other parity.
    const uint64_t starts =
        character_starts(m.lead) ^ (m.lead & ~(m.lead + 1) & carry->starts);
    faults |= m.pairs & (starts << 1 | (carry->starts & 1));
    carry->starts = static_cast<uint64_t>(static_cast<int64_t>(starts) >> 63);
  }
  if (ONE) {
    // An empty line goes when the line before it is empty too: that line
    // ends at the LF 1 byte back (LF LF) or 2 bytes back (LF CR LF; when the
    // byte between is an LF, the line ending there is empty as well).
    const uint64_t before = m.empty << 1 | carry->empty >> 63 | m.empty << 2 | carry->empty >> 62;
    faults |= m.empty & before;
    carry->empty = m.empty;
    return faults == 0;
  }
  if (faults != 0) return false;
  if (m.empty == 0) {
    if (m.lf != 0) carry->run = 0;
    return true;
  }
  return empty_lines_stay(m.lf, m.empty, &carry->run);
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
void passed_into_state(const uint8_t* chunk, const PassedLines& passed, const MaskCarry& carry,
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
// least 64; end - base a multiple of 64), counts the lines of the blocks that
// pass into state, and returns the offset of the first block that does not
// pass, or end.

// With SSE2, which every x86-64 processor has, 16 bytes at a time.
#if defined(__SSE2__)
template <bool Z>
inline BlockMasks masks_sse2(const uint8_t* p) {
  const __m128i lf = _mm_set1_epi8(LF);
  const __m128i zero = _mm_setzero_si128();
  BlockMasks m{0, 0, 0, 0, 0};
  __m128i odd = zero;
  for (uint32_t q = 0; q < BLOCK; q += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + q));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + q - 1));
    const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + q - 2));
    const __m128i at_lf = _mm_cmpeq_epi8(v, lf);
    // The byte before each byte, or the one before that after a CR: for an
    // LF, the last byte of its line's content, or the LF before an empty line.
    const __m128i after_cr = _mm_cmpeq_epi8(v1, _mm_set1_epi8(CR));
    const __m128i last = _mm_or_si128(_mm_and_si128(after_cr, v2), _mm_andnot_si128(after_cr, v1));
    const __m128i last_lf = _mm_cmpeq_epi8(last, lf);
    __m128i ends = _mm_cmpeq_epi8(_mm_min_epu8(last, _mm_set1_epi8(' ')), last);
    if (!Z) ends = _mm_or_si128(ends, _mm_cmpeq_epi8(last, _mm_set1_epi8(0x40)));
    odd = _mm_or_si128(odd, _mm_and_si128(at_lf, _mm_andnot_si128(last_lf, ends)));
    odd = _mm_or_si128(odd, _mm_cmpeq_epi8(v, zero));
    const auto bits = [](__m128i t) {
      return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(t)));
    };
    m.lf |= bits(at_lf) << q;
    m.empty |= bits(_mm_and_si128(at_lf, last_lf)) << q;
    if (Z) {
      const __m128i pair = _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x40)),
                                         _mm_cmpeq_epi8(v1, _mm_set1_epi8(static_cast<char>(0x81))));
      m.pairs |= bits(pair) << q;
      // The lead range 0x81..0x9F and 0xE0..0xFC, in signed compares.
      const __m128i low_range = _mm_cmplt_epi8(_mm_sub_epi8(v, _mm_set1_epi8(1)),
                                               _mm_set1_epi8(static_cast<char>(0x9F)));
      const __m128i high_range = _mm_cmplt_epi8(_mm_sub_epi8(v, _mm_set1_epi8(0x60)),
                                                _mm_set1_epi8(static_cast<char>(0x9D)));
      m.lead |= bits(_mm_or_si128(low_range, high_range)) << q;
    }
  }
  m.odd = static_cast<uint64_t>(_mm_movemask_epi8(odd));
  return m;
}

template <bool Z, bool ONE>
uint32_t skip_blocks_sse2(const uint8_t* chunk, uint32_t base, uint32_t end, CheckState* state) {
  MaskCarry carry = carry_before(chunk, base, state->run);
  PassedLines passed{0, 0, 0};
  for (; base < end; base += BLOCK) {
    const BlockMasks m = masks_sse2<Z>(chunk + base);
    if (!masks_pass<Z, ONE>(m, &carry)) break;
    count_lines(m.lf, base, &passed);
  }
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

// The marks of a vector compare as bits.
ZIVRA_AVX2 inline uint64_t bits(__m256i t) {
  return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(t)));
}

template <bool Z>
ZIVRA_AVX2 inline BlockMasks masks_avx2(const uint8_t* p) {
  const __m256i lf = _mm256_set1_epi8(LF);
  const __m256i zero = _mm256_setzero_si256();
  BlockMasks m{0, 0, 0, 0, 0};
  __m256i odd = zero;
  for (uint32_t q = 0; q < BLOCK; q += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + q));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + q - 1));
    const __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + q - 2));
    const __m256i at_lf = _mm256_cmpeq_epi8(v, lf);
    const __m256i last = _mm256_blendv_epi8(v1, v2, _mm256_cmpeq_epi8(v1, _mm256_set1_epi8(CR)));
    const __m256i last_lf = _mm256_cmpeq_epi8(last, lf);
    __m256i ends = _mm256_cmpeq_epi8(_mm256_min_epu8(last, _mm256_set1_epi8(' ')), last);
    if (!Z) ends = _mm256_or_si256(ends, _mm256_cmpeq_epi8(last, _mm256_set1_epi8(0x40)));
    odd = _mm256_or_si256(odd, _mm256_and_si256(at_lf, _mm256_andnot_si256(last_lf, ends)));
    odd = _mm256_or_si256(odd, _mm256_cmpeq_epi8(v, zero));
    m.lf |= bits(at_lf) << q;
    m.empty |= bits(_mm256_and_si256(at_lf, last_lf)) << q;
    if (Z) {
      const __m256i pair =
          _mm256_and_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x40)),
                           _mm256_cmpeq_epi8(v1, _mm256_set1_epi8(static_cast<char>(0x81))));
      m.pairs |= bits(pair) << q;
      const __m256i low_range = _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(0x9F)),
                                                  _mm256_sub_epi8(v, _mm256_set1_epi8(1)));
      const __m256i high_range = _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(0x9D)),
                                                   _mm256_sub_epi8(v, _mm256_set1_epi8(0x60)));
      m.lead |= bits(_mm256_or_si256(low_range, high_range)) << q;
    }
  }
  m.odd = static_cast<uint64_t>(!_mm256_testz_si256(odd, odd));
  return m;
}

template <bool Z, bool ONE>
ZIVRA_AVX2 uint32_t skip_blocks_avx2(const uint8_t* chunk, uint32_t base, uint32_t end,
                                     CheckState* state) {
  MaskCarry carry = carry_before(chunk, base, state->run);
  PassedLines passed{0, 0, 0};
  for (; base < end; base += BLOCK) {
    const BlockMasks m = masks_avx2<Z>(chunk + base);
    if (!masks_pass<Z, ONE>(m, &carry)) break;
    count_lines(m.lf, base, &passed);
  }
  passed_into_state<ONE>(chunk, passed, carry, state);
  return base;
}

template <bool Z>
ZIVRA_AVX512 inline BlockMasks masks_avx512(const uint8_t* p) {
  const __m512i v = _mm512_loadu_si512(p);
  const __m512i v1 = _mm512_loadu_si512(p - 1);
  const __m512i v2 = _mm512_loadu_si512(p - 2);
  BlockMasks m{0, 0, 0, 0, 0};
  const __mmask64 lf = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(LF));
  const __m512i last =
      _mm512_mask_blend_epi8(_mm512_cmpeq_epi8_mask(v1, _mm512_set1_epi8(CR)), v1, v2);
  __mmask64 ends = _mm512_mask_cmple_epu8_mask(lf, last, _mm512_set1_epi8(' '));
  const __mmask64 empty = _mm512_mask_cmpeq_epi8_mask(ends, last, _mm512_set1_epi8(LF));
  if (!Z) ends |= _mm512_mask_cmpeq_epi8_mask(lf, last, _mm512_set1_epi8(0x40));
  m.lf = lf;
  m.empty = empty;
  m.odd = (ends & ~empty) | _mm512_testn_epi8_mask(v, v);
  if (Z) {
    m.pairs = _mm512_mask_cmpeq_epi8_mask(_mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(0x40)), v1,
                                          _mm512_set1_epi8(static_cast<char>(0x81)));
    m.lead = _mm512_cmplt_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8(static_cast<char>(0x81))),
                                    _mm512_set1_epi8(0x1F)) |
             _mm512_cmplt_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8(static_cast<char>(0xE0))),
                                    _mm512_set1_epi8(0x1D));
  }
  return m;
}

template <bool Z, bool ONE>
ZIVRA_AVX512 uint32_t skip_blocks_avx512(const uint8_t* chunk, uint32_t base, uint32_t end,
                                         CheckState* state) {
  MaskCarry carry = carry_before(chunk, base, state->run);
  PassedLines passed{0, 0, 0};
  for (; base < end; base += BLOCK) {
    const BlockMasks m = masks_avx512<Z>(chunk + base);
    if (!masks_pass<Z, ONE>(m, &carry)) break;
    count_lines(m.lf, base, &passed);
  }
  passed_into_state<ONE>(chunk, passed, carry, state);
  return base;
}
#endif

// The quick test at the given level (REQUIRES: at least 1) for option z as
// z and the limit of option l, over the blocks from base up to end.
uint32_t skip_plain_blocks(uint8_t level, const uint8_t* chunk, uint32_t base, uint32_t end,
                           bool z, CheckState* state) {
  const bool one = run_settings.blank_limit == 1;
#if defined(ZIVRA_WIDE_CHECK)
  if (level >= 3) {
    return z ? (one ? skip_blocks_avx512<true, true>(chunk, base, end, state)
                    : skip_blocks_avx512<true, false>(chunk, base, end, state))
             : (one ? skip_blocks_avx512<false, true>(chunk, base, end, state)
                    : skip_blocks_avx512<false, false>(chunk, base, end, state));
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
  // The first block is checked exactly: the quick test looks 2 bytes back.
  const uint32_t full_end = length / BLOCK * BLOCK;
  for (uint32_t base = 0; base < length;) {
    if (base >= BLOCK && base < full_end) {
      if (level >= 1) base = skip_plain_blocks(level, chunk, base, full_end, z, &state);
      if (base >= length) break;
    }
    const uint32_t n = length - base < BLOCK ? length - base : BLOCK;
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
