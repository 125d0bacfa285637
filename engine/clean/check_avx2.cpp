// The quick test of the unchanged-chunk check at vector level 2: AVX2, where
// the processor has it, 32 bytes at a time.
#include <bit>
#include <cstdint>

#include "engine/clean/byte_classes.h"
#include "engine/clean/check_blocks.h"

#if defined(ZIVRA_WIDE_VECTORS)

#define ZIVRA_AVX2 __attribute__((target("avx2,bmi,bmi2,popcnt,lzcnt")))

namespace {

// The marks of a vector compare as bits, from bit q on.
ZIVRA_AVX2 inline uint64_t bits_avx2(__m256i t, uint32_t q) {
  return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(t))) << q;
}

// The lead-range bytes of the block at p.
ZIVRA_AVX2 uint64_t lead_bytes_avx2(const uint8_t* p) {
  uint64_t lead = 0;
  for (uint32_t q = 0; q < BLOCK; q += 32) {
    lead |=
        bits_avx2(lead_range_avx2(_mm256_load_si256(reinterpret_cast<const __m256i*>(p + q))), q);
  }
  return lead;
}

// The bytes of the 32 at p that need a closer look: a 0x00, an LF whose
// line's content ends in a byte up to 0x20 or in 0x40 (empty lines among
// them) and with option z a 0x40 after 0x81. The answer has a 0x00 byte for
// each of them, found with least-byte operations, which take fewer steps than
// masks; *lf_bits gets the LF marks.
template <TextEncoding E, bool Z>
ZIVRA_AVX2 inline __m256i odd_bytes_avx2(const uint8_t* p, uint64_t* lf_bits, uint32_t q) {
  const __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 1));
  const __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 2));
  const __m256i lf = _mm256_set1_epi8(LF);
  const __m256i k40 = _mm256_set1_epi8(static_cast<char>(SPACE_LAST<E>));
  *lf_bits |= bits_avx2(_mm256_cmpeq_epi8(v, lf), q);
  const __m256i last = _mm256_blendv_epi8(v1, v2, _mm256_cmpeq_epi8(v1, _mm256_set1_epi8(CR)));
  // 0x00 where last is up to 0x20 or is 0x40; then where that is so at an LF,
  // or the byte is 0x00.
  const __m256i ends =
      _mm256_min_epu8(_mm256_subs_epu8(last, _mm256_set1_epi8(SPACE)), _mm256_xor_si256(last, k40));
  __m256i odd = _mm256_min_epu8(v, _mm256_max_epu8(ends, _mm256_xor_si256(v, lf)));
  if (Z) {
    const __m256i pair = _mm256_max_epu8(
        _mm256_xor_si256(v, k40),
        _mm256_xor_si256(v1, _mm256_set1_epi8(static_cast<char>(SPACE_BEFORE_LAST<E>))));
    odd = _mm256_min_epu8(odd, pair);
  }
  return odd;
}

// The closer look at the block at offset base: *empty gets the LFs of its
// empty lines; returns marks of its faults (not 0 when it has any) but for the
// limit of option l.
template <TextEncoding E, bool Z>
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
    __m256i low = _mm256_cmpeq_epi8(_mm256_min_epu8(last, _mm256_set1_epi8(SPACE)), last);
    if (!Z)
      low = _mm256_or_si256(
          low, _mm256_cmpeq_epi8(last, _mm256_set1_epi8(static_cast<char>(SPACE_LAST<E>))));
    const __m256i ends_empty = _mm256_and_si256(at_lf, _mm256_cmpeq_epi8(last, lf_byte));
    odd = _mm256_or_si256(odd, _mm256_andnot_si256(ends_empty, _mm256_and_si256(at_lf, low)));
    *empty |= bits_avx2(ends_empty, q);
    if (Z) {
      pairs |= bits_avx2(
          _mm256_and_si256(
              _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(SPACE_LAST<E>))),
              _mm256_cmpeq_epi8(v1, _mm256_set1_epi8(static_cast<char>(SPACE_BEFORE_LAST<E>)))),
          q);
    }
  }
  uint64_t faults = static_cast<uint64_t>(!_mm256_testz_si256(odd, odd));
  if (Z && pairs != 0) {
    faults |= pair_faults<E>(chunk, base, pairs,
                             E == TextEncoding::SHIFT_JIS ? lead_bytes_avx2(chunk + base) : 0);
  }
  return faults;
}

// The AVX2 version takes most blocks with the quick look of odd_bytes_avx2
// alone, and gives the others the closer one.
template <TextEncoding E, bool Z, bool ONE>
ZIVRA_AVX2 uint32_t skip_blocks_avx2(const uint8_t* chunk, uint32_t base, uint32_t end,
                                     CheckState* state) {
  __m256i least = _mm256_set1_epi8(-1);
  BlockCarry carry = carry_before(chunk, base, state->run, state->blank_limit);
  PassedLines passed{0, 0, 0};
  for (; base < end; base += BLOCK) {
    uint64_t lf = 0;
    least =
        _mm256_min_epu8(least, _mm256_load_si256(reinterpret_cast<const __m256i*>(chunk + base)));
    least = _mm256_min_epu8(least,
                            _mm256_load_si256(reinterpret_cast<const __m256i*>(chunk + base + 32)));
    const __m256i odd =
        _mm256_cmpeq_epi8(_mm256_min_epu8(odd_bytes_avx2<E, Z>(chunk + base, &lf, 0),
                                          odd_bytes_avx2<E, Z>(chunk + base + 32, &lf, 32)),
                          _mm256_setzero_si256());
    if (!_mm256_testz_si256(odd, odd)) {
      uint64_t empty = 0;
      const uint64_t faults = faults_avx2<E, Z>(chunk, base, &empty);
      // Under the limit 1, the empty lines that end 1 or 2 bytes before the
      // block, from its bytes: the blocks before it have passed.
      if (ONE) carry = carry_before(chunk, base, ends_empty_line(chunk, base), carry.limit);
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

}  // namespace

namespace {

template <TextEncoding E>
uint32_t quick_test_avx2_in(const uint8_t* chunk, uint32_t base, uint32_t end, bool z,
                            CheckState* state) {
  const bool one = state->blank_limit == 1;
  return z ? (one ? skip_blocks_avx2<E, true, true>(chunk, base, end, state)
                  : skip_blocks_avx2<E, true, false>(chunk, base, end, state))
           : (one ? skip_blocks_avx2<E, false, true>(chunk, base, end, state)
                  : skip_blocks_avx2<E, false, false>(chunk, base, end, state));
}

}  // namespace

uint32_t quick_test_avx2(TextEncoding encoding, const uint8_t* chunk, uint32_t base, uint32_t end,
                         bool z, CheckState* state) {
  switch (encoding) {
    case TextEncoding::SHIFT_JIS:
      return quick_test_avx2_in<TextEncoding::SHIFT_JIS>(chunk, base, end, z, state);
    case TextEncoding::EUC_JP:
      return quick_test_avx2_in<TextEncoding::EUC_JP>(chunk, base, end, z, state);
    case TextEncoding::UTF_8:
      return quick_test_avx2_in<TextEncoding::UTF_8>(chunk, base, end, z, state);
  }
  return base;
}
#endif
