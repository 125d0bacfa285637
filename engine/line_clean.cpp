// Line cleaning: full-width spaces of a chunk turned into two spaces, the
// trailing blanks of each line stripped, and the empty-line limit of option l,
// all in place in the work buffer.
#include "engine/line_clean.h"

#include <bit>
#include <cstring>

#include "driver/settings.h"
#include "engine/current_file.h"
#include "engine/progress.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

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

// The full-width space conversion works on blocks of 64 bytes, one bit per
// byte, so that the parity rule is settled for a whole block by a few word
// operations instead of a count at every pair.
constexpr uint32_t BLOCK = 64;
constexpr uint64_t EVEN_BITS = 0x5555555555555555ULL;   // bits 0, 2, 4, ...
constexpr uint64_t EVERY_BYTE = 0x0101010101010101ULL;  // times a byte: that byte 8 times

struct BlockMasks {
  uint64_t lead;  // bit i: byte i is in the lead range
  uint64_t at40;  // bit i: byte i is 0x40
  uint64_t at81;  // bit i: byte i is 0x81
};

// The masks of the n bytes at p (n at most 64); the bits from n up are 0.
BlockMasks masks_of_bytes(const uint8_t* p, uint32_t n) {
  BlockMasks m{0, 0, 0};
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t bit = uint64_t{1} << i;
    if (in_lead_range(p[i])) m.lead |= bit;
    if (p[i] == 0x40) m.at40 |= bit;
    if (p[i] == 0x81) m.at81 |= bit;
  }
  return m;
}

// The masks of the 64 bytes at p.
inline BlockMasks masks_of_block(const uint8_t* p) {
#if defined(__SSE2__)
  const __m128i k40 = _mm_set1_epi8(0x40);
  const __m128i k81 = _mm_set1_epi8(static_cast<char>(0x81));
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0xA0));
  BlockMasks m{0, 0, 0};
  for (uint32_t q = 0; q < BLOCK; q += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + q));
    // With bits 7 and 5 flipped, the lead range 0x81..0x9F, 0xE0..0xFC becomes
    // the one range 0x21..0x5C of signed bytes.
    const __m128i x = _mm_xor_si128(v, flip);
    const __m128i lead = _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(0x20)),
                                       _mm_cmpgt_epi8(_mm_set1_epi8(0x5D), x));
    const auto bits = [](__m128i t) {
      return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(t)));
    };
    m.lead |= bits(lead) << q;
    m.at40 |= bits(_mm_cmpeq_epi8(v, k40)) << q;
    m.at81 |= bits(_mm_cmpeq_epi8(v, k81)) << q;
  }
  return m;
#else
  return masks_of_bytes(p, BLOCK);
#endif
}

#if defined(__SSE2__)
// Writes a space over every byte of the 64 at p whose bit is set in mask, and
// stores the others back unchanged: no branch on where the pairs lie.
inline void write_spaces(uint8_t* p, uint64_t mask) {
  const __m128i bit_of_lane =
      _mm_set_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
  const __m128i spaces = _mm_set1_epi8(' ');
  for (uint32_t q = 0; q < BLOCK; q += 16) {
    // The 16 bits of this quarter, the low byte in lanes 0..7, the high one in
    // lanes 8..15.
    __m128i spread = _mm_cvtsi32_si128(static_cast<int>((mask >> q) & 0xFFFF));
    spread = _mm_unpacklo_epi8(spread, spread);
    spread = _mm_unpacklo_epi16(spread, spread);
    spread = _mm_shuffle_epi32(spread, 0x50);
    const __m128i chosen = _mm_cmpeq_epi8(_mm_and_si128(spread, bit_of_lane), bit_of_lane);
    __m128i* at = reinterpret_cast<__m128i*>(p + q);
    const __m128i v = _mm_loadu_si128(at);
    _mm_storeu_si128(at, _mm_or_si128(_mm_andnot_si128(chosen, v), _mm_and_si128(chosen, spaces)));
  }
}
#endif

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

// The length of the len bytes at line once its trailing blanks are stripped.
// ASCII blanks go eight at a time; the parity count runs only at a 0x81 0x40
// pair.
uint16_t strip_length(const uint8_t* line, uint16_t len) {
  for (;;) {
    if (std::endian::native == std::endian::little && len >= 8) {
      const uint64_t w = load_word(line + len - 8);
      const uint64_t kept =
          ~(zero_bytes(w ^ (' ' * EVERY_BYTE)) | zero_bytes(w ^ ('\t' * EVERY_BYTE))) &
          (0x80 * EVERY_BYTE);
      if (kept == 0) {
        len = static_cast<uint16_t>(len - 8);
        continue;
      }
      len = static_cast<uint16_t>(len - std::countl_zero(kept) / 8);
    } else {
      while (len > 0 && (line[len - 1] == ' ' || line[len - 1] == '\t')) --len;
    }
    if (len >= 2 && line[len - 1] == 0x40 && line[len - 2] == 0x81 &&
        starts_character(line, line + len - 2)) {
      len = static_cast<uint16_t>(len - 2);
      continue;
    }
    return len;
  }
}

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

void convert_fullwidth_spaces(uint8_t* chunk, uint16_t length) {
  if (length < 2) return;
  bool changed = false;
  // What the last byte of the block before says: a lead byte by the parity
  // rule, and 0x81. Nothing before the chunk counts.
  uint64_t lead_before = 0;
  uint64_t at81_before = 0;
  for (uint32_t base = 0; base < length; base += BLOCK) {
    const uint32_t n = length - base < BLOCK ? length - base : BLOCK;
    const BlockMasks m =
        n == BLOCK ? masks_of_block(chunk + base) : masks_of_bytes(chunk + base, n);
    const uint64_t leads = lead_bytes(m.lead, lead_before);
    // A 0x40 right after a 0x81 that is a lead byte. The decisions come from
    // the bytes as read: a converted pair leaves spaces, outside the lead range
    // like the 0x40 it replaces, so it changes no later decision.
    uint64_t pairs = m.at40 & ((leads << 1) | lead_before) & ((m.at81 << 1) | at81_before);
    lead_before = leads >> 63;
    at81_before = m.at81 >> 63;
#if defined(__SSE2__)
    if (n == BLOCK) {
      write_spaces(chunk + base, pairs | (pairs >> 1));
      if ((pairs & 1) != 0) chunk[base - 1] = ' ';  // the 0x81 ended the block before
      changed |= pairs != 0;
      continue;
    }
#endif
    for (; pairs != 0; pairs &= pairs - 1) {
      const uint32_t at = base + static_cast<uint32_t>(std::countr_zero(pairs));
      chunk[at - 1] = ' ';
      chunk[at] = ' ';
      changed = true;
    }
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

  len = strip_length(source, len);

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
