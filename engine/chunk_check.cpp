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
  if (limit == 1) {
    // The usual limit, settled from the masks: an empty line is dropped when
    // the line before it is empty too. That line ends at the LF 1 byte back
    // (LF LF) or 2 bytes back (LF CR LF; and when the byte between is an LF,
    // the line ending there is empty as well), or before the block for the
    // first LF of the block, where *run tells.
    if ((empty & ((empty << 1) | (empty << 2))) != 0) return false;
    if (*run != 0 && (empty & lf & (~lf + 1)) != 0) return false;
    // The last line is empty when the highest LF is among the empty ones.
    *run = empty > (lf & ~empty) ? 1 : 0;
    return true;
  }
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

// The bytes of a block of 64 that decide how its lines end, one bit per byte:
// bit i of each mask stands for byte i of the block.
struct BlockBits {
  uint64_t lf;    // LF
  uint64_t cr;    // CR
  uint64_t low;   // a byte up to 0x20 (CR and LF among them)
  uint64_t at40;  // 0x40
  uint64_t at81;  // 0x81
  uint64_t nul;   // 0x00
};

// The same marks for one byte, at bit 63: the last byte before a block.
inline BlockBits bits_of_byte(uint8_t b) {
  const auto bit = [](bool set) { return set ? uint64_t{1} << 63 : 0; };
  return BlockBits{bit(b == LF),   bit(b == CR),   bit(b <= ' '),
                   bit(b == 0x40), bit(b == 0x81), bit(b == 0)};
}

// The bits of a mask moved k bytes on: bit i tells about byte i - k, the bytes
// before the block taken from before (bit 63 the last byte before it, bit 62
// the one before that, ...).
inline uint64_t bits_back(uint64_t block, uint64_t before, int k) {
  return block << k | before >> (64 - k);
}

// What the quick test found in a block of 64 bytes, one bit per byte.
struct BlockFinds {
  uint64_t lf;     // LFs
  uint64_t empty;  // LFs that end an empty line
  uint64_t pairs;  // with option z: 0x40 after 0x81 (at the 0x40); without it:
                   // LFs of lines whose content ends in 0x81 0x40 (at the LF)
  uint64_t odd;    // 0x00s, and LFs of lines whose content ends in a byte up
                   // to 0x20 other than LF: the block is checked exactly
};

// The finds of the block at offset base (REQUIRES: base at least 3), from
// its bits and those of the 3 bytes before it. For an LF, the last byte of
// its line's content is the byte before it, or the one before that after a CR.
BlockFinds finds_of_block(const uint8_t* chunk, uint32_t base, const BlockBits& b, bool z) {
  BlockBits before{0, 0, 0, 0, 0, 0};
  for (uint32_t k = 3; k >= 1; --k) {
    const BlockBits one = bits_of_byte(chunk[base - k]);
    before.lf = before.lf >> 1 | one.lf;
    before.cr = before.cr >> 1 | one.cr;
    before.low = before.low >> 1 | one.low;
    before.at40 = before.at40 >> 1 | one.at40;
    before.at81 = before.at81 >> 1 | one.at81;
  }
  const uint64_t crlf = b.lf & bits_back(b.cr, before.cr, 1);
  const uint64_t plain = b.lf & ~crlf;
  const auto last = [&](uint64_t block, uint64_t back) {
    return (plain & bits_back(block, back, 1)) | (crlf & bits_back(block, back, 2));
  };
  const auto before_last = [&](uint64_t block, uint64_t back) {
    return (plain & bits_back(block, back, 2)) | (crlf & bits_back(block, back, 3));
  };
  BlockFinds f;
  f.lf = b.lf;
  f.empty = last(b.lf, before.lf);
  f.odd = (last(b.low, before.low) & ~f.empty) | b.nul;
  f.pairs = z ? b.at40 & bits_back(b.at81, before.at81, 1)
              : last(b.at40, before.at40) & before_last(b.at81, before.at81);
  return f;
}

// Settles what the masks of a block at offset base could not: each 0x81 0x40
// among pairs that is a full-width space by the parity rule (with option z one
// anywhere, without it one that ends a line) and the empty lines against the
// limit of option l. False when the block may change (it is then checked
// exactly, *run as it was); otherwise true with *run as its lines leave it.
bool block_settles(const uint8_t* chunk, uint32_t base, const BlockFinds& f, bool z,
                   uint16_t* run) {
  if (f.odd != 0) return false;
  for (uint64_t at = f.pairs; at != 0; at &= at - 1) {
    uint32_t at40 = base + static_cast<uint32_t>(std::countr_zero(at));
    if (!z) at40 -= chunk[at40 - 1] == CR ? 2 : 1;  // from the LF back to the 0x40
    if (ends_fullwidth_space(chunk, at40)) return false;
  }
  if (f.empty != 0) return empty_lines_stay(f.lf, f.empty, run);
  if (f.lf != 0) *run = 0;
  return true;
}

// The quick test runs over whole blocks of 64 bytes with vector operations. A
// block passes it at once when none of its bytes needs a closer look: no 0x00,
// no LF whose line's content ends in a byte up to 0x20 or in 0x40 (what
// trailing blanks and empty lines end in) and, with option z, no 0x81 0x40
// pair. Most blocks of a clean text pass so. The others are looked at closer
// from masks (finds_of_block, block_settles): an empty line within the limit
// of option l, or a 0x81 0x40 that is no full-width space, may stay and the
// block passes; a block that does not pass is checked exactly.
//
// Each version takes the blocks from offset base up to end (REQUIRES: base at
// least 3, so the three bytes before a block belong to the chunk; end - base a
// multiple of 64), counts the lines of the blocks that pass into state, and
// returns the offset of the first block that does not pass, or end.

// After the blocks up to base have passed with lines LFs among them, the last
// of them in the block at last_block with LF marks last_lf: the lines and the
// end of the last of them go into state.
inline void count_passed_lines(uint32_t lines, uint32_t last_block, uint64_t last_lf,
                               CheckState* state) {
  if (lines == 0) return;
  state->lines += lines;
  state->kept = last_block + BLOCK - static_cast<uint32_t>(std::countl_zero(last_lf));
}

// With SSE2, which every x86-64 processor has, 16 bytes at a time.
#if defined(__SSE2__)
// All the bits of the block at p.
BlockBits block_bits_sse2(const uint8_t* p) {
  BlockBits b{0, 0, 0, 0, 0, 0};
  for (uint32_t q = 0; q < BLOCK; q += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + q));
    const auto bits = [](__m128i t) {
      return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(t)));
    };
    b.lf |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(LF))) << q;
    b.cr |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(CR))) << q;
    b.low |= bits(_mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(' ')), v)) << q;
    b.at40 |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x40))) << q;
    b.at81 |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0x81)))) << q;
    b.nul |= bits(_mm_cmpeq_epi8(v, _mm_setzero_si128())) << q;
  }
  return b;
}

uint32_t skip_plain_blocks_sse2(const uint8_t* chunk, uint32_t base, uint32_t end, bool z,
                                CheckState* state) {
  const __m128i lf = _mm_set1_epi8(LF);
  const __m128i cr = _mm_set1_epi8(CR);
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i k40 = _mm_set1_epi8(0x40);
  const __m128i k81 = _mm_set1_epi8(static_cast<char>(0x81));
  const __m128i zero = _mm_setzero_si128();
  const __m128i pairs_count = z ? _mm_set1_epi8(-1) : zero;
  uint32_t lines = 0;
  uint32_t last_block = 0;
  uint64_t last_lf = 0;
  uint16_t run = state->run;
  for (; base < end; base += BLOCK) {
    __m128i odd = zero;
    uint64_t lf_bits = 0;
    for (uint32_t q = 0; q < BLOCK; q += 16) {
      const uint8_t* p = chunk + base + q;
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 1));
      const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 2));
      const __m128i at_lf = _mm_cmpeq_epi8(v, lf);
      // The byte before each byte, or the one before that after a CR: for an
      // LF, the last byte of its line's content, or the LF before an empty line.
      const __m128i after_cr = _mm_cmpeq_epi8(v1, cr);
      const __m128i last =
          _mm_or_si128(_mm_and_si128(after_cr, v2), _mm_andnot_si128(after_cr, v1));
      const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(last, space), last);
      const __m128i ends = _mm_or_si128(low, _mm_cmpeq_epi8(last, k40));
      const __m128i pairs = _mm_and_si128(
          pairs_count, _mm_and_si128(_mm_cmpeq_epi8(v, k40), _mm_cmpeq_epi8(v1, k81)));
      odd = _mm_or_si128(odd, _mm_or_si128(_mm_and_si128(at_lf, ends), _mm_cmpeq_epi8(v, zero)));
      odd = _mm_or_si128(odd, pairs);
      lf_bits |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(at_lf))) << q;
    }
    // All ones when the block holds an LF: no branch on it, as in the AVX2
    // version.
    const uint64_t any_lf = 0 - static_cast<uint64_t>(lf_bits != 0);
    if (_mm_movemask_epi8(odd) != 0) {
      // Odd: perhaps only for empty lines or pairs that may stay.
      const BlockFinds f = finds_of_block(chunk, base, block_bits_sse2(chunk + base), z);
      uint16_t settled = run;
      if (!block_settles(chunk, base, f, z, &settled)) break;
      run = settled;
    } else {
      run = static_cast<uint16_t>(run & ~any_lf);
    }
    last_block = static_cast<uint32_t>((base & any_lf) | (last_block & ~any_lf));
    last_lf = lf_bits | (last_lf & ~any_lf);
    lines += static_cast<uint32_t>(std::popcount(lf_bits));
  }
  count_passed_lines(lines, last_block, last_lf, state);
  state->run = run;
  return base;
}
#endif

// With AVX2, where the processor has it, 32 bytes at a time.
#if defined(__x86_64__) && defined(__GNUC__)
#define ZIVRA_AVX2_CHECK 1
// The marks of a vector compare as bits.
__attribute__((target("avx2"))) inline uint64_t bits(__m256i t) {
  return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(t)));
}

// The bytes of the 32 at p that need a closer look, as in the SSE2 version
// (empty lines and every line ending in 0x40 among them, and with Z the
// 0x81 0x40 pairs): the answer has a 0x00 byte for each of them, found with
// least-byte operations, which take fewer steps than masks. *lf_bits gets the
// LF marks.
template <bool Z>
__attribute__((target("avx2"))) inline __m256i odd_bytes_avx2(const uint8_t* p, uint32_t* lf_bits) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 1));
  const __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 2));
  const __m256i lf = _mm256_set1_epi8(LF);
  const __m256i k40 = _mm256_set1_epi8(0x40);
  *lf_bits = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, lf)));
  // The byte before each byte, or the one before that after a CR: for an LF,
  // the last byte of its line's content, or the LF before an empty line.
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

// The finds of the block of 64 bytes at p (REQUIRES: the 3 bytes before p
// readable), as finds_of_block makes them; with Z the pairs are those of
// option z.
template <bool Z>
__attribute__((target("avx2"))) BlockFinds finds_avx2(const uint8_t* p) {
  BlockFinds f{0, 0, 0, 0};
  const __m256i lf = _mm256_set1_epi8(LF);
  const __m256i k40 = _mm256_set1_epi8(0x40);
  const __m256i k81 = _mm256_set1_epi8(static_cast<char>(0x81));
  for (uint32_t q = 0; q < BLOCK; q += 32) {
    const auto* at = reinterpret_cast<const __m256i*>(p + q);
    const __m256i v = _mm256_loadu_si256(at);
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + q - 1));
    const __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + q - 2));
    const __m256i at_lf = _mm256_cmpeq_epi8(v, lf);
    const __m256i after_cr = _mm256_cmpeq_epi8(v1, _mm256_set1_epi8(CR));
    const __m256i last = _mm256_blendv_epi8(v1, v2, after_cr);
    const __m256i empty = _mm256_and_si256(at_lf, _mm256_cmpeq_epi8(last, lf));
    const __m256i low = _mm256_cmpeq_epi8(_mm256_min_epu8(last, _mm256_set1_epi8(' ')), last);
    const __m256i odd = _mm256_or_si256(_mm256_andnot_si256(empty, _mm256_and_si256(at_lf, low)),
                                        _mm256_cmpeq_epi8(v, _mm256_setzero_si256()));
    __m256i pairs;
    if (Z) {
      pairs = _mm256_and_si256(_mm256_cmpeq_epi8(v, k40), _mm256_cmpeq_epi8(v1, k81));
    } else {
      const __m256i v3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + q - 3));
      const __m256i before = _mm256_blendv_epi8(v2, v3, after_cr);
      pairs = _mm256_and_si256(
          at_lf, _mm256_and_si256(_mm256_cmpeq_epi8(last, k40), _mm256_cmpeq_epi8(before, k81)));
    }
    f.lf |= bits(at_lf) << q;
    f.empty |= bits(empty) << q;
    f.pairs |= bits(pairs) << q;
    f.odd |= bits(odd) << q;
  }
  return f;
}

template <bool Z>
__attribute__((target("avx2,popcnt,lzcnt"))) uint32_t skip_blocks_avx2(const uint8_t* chunk,
                                                                       uint32_t base, uint32_t end,
                                                                       CheckState* state) {
  uint32_t lines = 0;
  uint32_t last_block = 0;
  uint64_t last_lf = 0;
  uint16_t run = state->run;
  for (; base < end; base += BLOCK) {
    uint32_t low_lf = 0;
    uint32_t high_lf = 0;
    const __m256i least = _mm256_min_epu8(odd_bytes_avx2<Z>(chunk + base, &low_lf),
                                          odd_bytes_avx2<Z>(chunk + base + 32, &high_lf));
    const __m256i odd = _mm256_cmpeq_epi8(least, _mm256_setzero_si256());
    const uint64_t lf_bits = low_lf | uint64_t{high_lf} << 32;
    // All ones when the block holds an LF. Whether it does is as good as
    // random in a text, so the steps below take no branch on it.
    const uint64_t any_lf = 0 - static_cast<uint64_t>(lf_bits != 0);
    if (!_mm256_testz_si256(odd, odd)) {
      // Odd: perhaps only for empty lines or pairs that may stay.
      uint16_t settled = run;  // run itself stays in a register
      if (!block_settles(chunk, base, finds_avx2<Z>(chunk + base), Z, &settled)) break;
      run = settled;
    } else {
      run = static_cast<uint16_t>(run & ~any_lf);
    }
    // The block of the last LF so far.
    last_block = static_cast<uint32_t>((base & any_lf) | (last_block & ~any_lf));
    last_lf = lf_bits | (last_lf & ~any_lf);
    lines += static_cast<uint32_t>(std::popcount(lf_bits));
  }
  count_passed_lines(lines, last_block, last_lf, state);
  state->run = run;
  return base;
}

uint32_t skip_plain_blocks_avx2(const uint8_t* chunk, uint32_t base, uint32_t end, bool z,
                                CheckState* state) {
  return z ? skip_blocks_avx2<true>(chunk, base, end, state)
           : skip_blocks_avx2<false>(chunk, base, end, state);
}
#endif

// Which version of the quick test the processor can run: 3 AVX-512 (which
// takes the AVX2 test), 2 AVX2, 1 SSE2, 0 none (every block is checked exactly).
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
  // The first block is checked exactly: the quick test looks 3 bytes back.
  const uint32_t full_end = length / BLOCK * BLOCK;
  for (uint32_t base = 0; base < length;) {
    if (base >= BLOCK && base < full_end) {
#if defined(ZIVRA_AVX2_CHECK)
      if (level >= 2) base = skip_plain_blocks_avx2(chunk, base, full_end, z, &state);
#endif
#if defined(__SSE2__)
      if (level == 1) base = skip_plain_blocks_sse2(chunk, base, full_end, z, &state);
#endif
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
