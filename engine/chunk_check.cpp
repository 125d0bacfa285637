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
  uint16_t count = *run;
  uint64_t seen = 0;  // bits of the lines taken so far
  for (; empty != 0; empty &= empty - 1) {
    const uint64_t bit = empty & (~empty + 1);
    if ((lf & ~empty & (bit - 1) & ~seen) != 0) count = 0;  // a line with text came between
    if (count >= run_settings.blank_limit) return false;
    ++count;
    seen |= (bit << 1) - 1;
  }
  if ((lf & ~seen) != 0) count = 0;  // every empty line taken: the rest have text
  *run = count;
  return true;
}

// The quick test runs over whole blocks of 64 bytes with vector operations. A
// block passes it when none of its bytes needs the exact check: no 0x00, no LF
// whose content ends in a byte up to 0x20 other than LF or in 0x40 (what
// trailing blanks end in), with option z no 0x81 0x40 pair, and no empty line
// beyond the limit of option l. Most blocks of a clean text pass; a block that
// does not is checked exactly.
//
// Each version takes the blocks from offset base up to end (REQUIRES: base at
// least 2, so the two bytes before a block belong to the chunk; end - base a
// multiple of 64), counts the lines of the blocks that pass into state, and
// returns the offset of the first block that does not pass, or end.

// After the blocks from start up to base have passed with lines LFs among
// them: the lines and the end of the last of them go into state.
void count_passed_lines(const uint8_t* chunk, uint32_t base, uint32_t lines, CheckState* state) {
  if (lines == 0) return;
  state->lines += lines;
  uint32_t last = base - 1;
  while (chunk[last] != LF) --last;
  state->kept = last + 1;
}

// With SSE2, which every x86-64 processor has, 16 bytes at a time.
#if defined(__SSE2__)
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
  uint16_t run = state->run;
  for (; base < end; base += BLOCK) {
    __m128i odd = zero;
    uint64_t lf_bits = 0;
    uint64_t empty_bits = 0;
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
      const __m128i empty = _mm_and_si128(at_lf, _mm_cmpeq_epi8(last, lf));
      const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(last, space), last);
      const __m128i ends = _mm_andnot_si128(empty, _mm_or_si128(low, _mm_cmpeq_epi8(last, k40)));
      const __m128i pairs = _mm_and_si128(
          pairs_count, _mm_and_si128(_mm_cmpeq_epi8(v, k40), _mm_cmpeq_epi8(v1, k81)));
      odd = _mm_or_si128(odd, _mm_or_si128(_mm_and_si128(at_lf, ends), _mm_cmpeq_epi8(v, zero)));
      odd = _mm_or_si128(odd, pairs);
      lf_bits |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(at_lf))) << q;
      empty_bits |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(empty))) << q;
    }
    if (_mm_movemask_epi8(odd) != 0) break;
    if (empty_bits != 0) {
      if (!empty_lines_stay(lf_bits, empty_bits, &run)) break;
    } else if (lf_bits != 0) {
      run = 0;
    }
    lines += static_cast<uint32_t>(std::popcount(lf_bits));
  }
  count_passed_lines(chunk, base, lines, state);
  state->run = run;
  return base;
}
#endif

// With AVX2, where the processor has it, 32 bytes at a time.
#if defined(__x86_64__) && defined(__GNUC__)
#define ZIVRA_AVX2_CHECK 1
// The odd bytes of the 32 at p, as in the SSE2 version; *lf_bits gets the LF
// marks. With empty_bits null, an LF that ends an empty line is odd too (the
// quicker test); otherwise it is not, and *empty_bits gets the marks of those
// LFs.
__attribute__((target("avx2"))) inline __m256i odd_bytes_avx2(const uint8_t* p, __m256i pairs_count,
                                                              uint32_t* lf_bits,
                                                              uint32_t* empty_bits) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 1));
  const __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 2));
  const __m256i lf = _mm256_set1_epi8(LF);
  const __m256i at_lf = _mm256_cmpeq_epi8(v, lf);
  const __m256i last = _mm256_blendv_epi8(v1, v2, _mm256_cmpeq_epi8(v1, _mm256_set1_epi8(CR)));
  const __m256i space = _mm256_set1_epi8(' ');
  const __m256i k40 = _mm256_set1_epi8(0x40);
  const __m256i low = _mm256_cmpeq_epi8(_mm256_min_epu8(last, space), last);
  __m256i ends = _mm256_or_si256(low, _mm256_cmpeq_epi8(last, k40));
  if (empty_bits) {
    const __m256i empty = _mm256_and_si256(at_lf, _mm256_cmpeq_epi8(last, lf));
    *empty_bits = static_cast<uint32_t>(_mm256_movemask_epi8(empty));
    ends = _mm256_andnot_si256(empty, ends);
  }
  const __m256i pairs = _mm256_and_si256(
      pairs_count,
      _mm256_and_si256(_mm256_cmpeq_epi8(v, k40),
                       _mm256_cmpeq_epi8(v1, _mm256_set1_epi8(static_cast<char>(0x81)))));
  *lf_bits = static_cast<uint32_t>(_mm256_movemask_epi8(at_lf));
  return _mm256_or_si256(_mm256_and_si256(at_lf, ends),
                         _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_setzero_si256()), pairs));
}

__attribute__((target("avx2,popcnt"))) uint32_t skip_plain_blocks_avx2(const uint8_t* chunk,
                                                                       uint32_t base, uint32_t end,
                                                                       bool z, CheckState* state) {
  const __m256i pairs_count = z ? _mm256_set1_epi8(-1) : _mm256_setzero_si256();
  uint32_t lines = 0;
  uint16_t run = state->run;
  for (; base < end; base += BLOCK) {
    uint32_t low_lf = 0;
    uint32_t high_lf = 0;
    __m256i odd =
        _mm256_or_si256(odd_bytes_avx2(chunk + base, pairs_count, &low_lf, nullptr),
                        odd_bytes_avx2(chunk + base + 32, pairs_count, &high_lf, nullptr));
    uint64_t lf_bits = low_lf | uint64_t{high_lf} << 32;
    if (!_mm256_testz_si256(odd, odd)) {
      // Odd: perhaps only for empty lines, which may stay.
      uint32_t low_empty = 0;
      uint32_t high_empty = 0;
      odd = _mm256_or_si256(odd_bytes_avx2(chunk + base, pairs_count, &low_lf, &low_empty),
                            odd_bytes_avx2(chunk + base + 32, pairs_count, &high_lf, &high_empty));
      if (!_mm256_testz_si256(odd, odd)) break;
      if (!empty_lines_stay(lf_bits, low_empty | uint64_t{high_empty} << 32, &run)) break;
    } else {
      run = lf_bits != 0 ? 0 : run;  // without a branch
    }
    lines += static_cast<uint32_t>(std::popcount(lf_bits));
  }
  count_passed_lines(chunk, base, lines, state);
  state->run = run;
  return base;
}
#endif

// Which version of the quick test the processor can run: 2 AVX2, 1 SSE2,
// 0 none (every block is checked exactly).
uint8_t quick_test_level() {
#if defined(ZIVRA_AVX2_CHECK)
  static const uint8_t level = __builtin_cpu_supports("avx2") ? 2 : 1;
  return level;
#elif defined(__SSE2__)
  return 1;
#else
  return 0;
#endif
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
#if defined(ZIVRA_AVX2_CHECK)
      if (level == 2) base = skip_plain_blocks_avx2(chunk, base, full_end, z, &state);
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
