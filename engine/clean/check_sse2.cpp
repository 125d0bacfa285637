// The quick test of the unchanged-chunk check at vector level 1: SSE2, which
// every x86-64 processor has, 16 bytes at a time.
#include <bit>
#include <cstdint>

#include "engine/clean/byte_classes.h"
#include "engine/clean/check_blocks.h"

#if defined(__SSE2__)

namespace {

// The marks of a vector compare as bits, from bit q on.
inline uint64_t bits_sse2(__m128i t, uint32_t q) {
  // The mask has 16 bits, so q of 0, 16, 32 and 48 fills a 64-bit word without overlap.
  return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(t))) << q;
}

// The lead-range bytes of the block at p.
uint64_t lead_bytes_sse2(const uint8_t* p) {
  uint64_t lead = 0;
  for (uint32_t q = 0; q < BLOCK; q += 16) {
    lead |= bits_sse2(lead_range_sse2(_mm_load_si128(reinterpret_cast<const __m128i*>(p + q))), q);
  }
  return lead;
}

template <TextEncoding E, bool Z, bool ONE>
uint32_t skip_blocks_sse2(const uint8_t* chunk, uint32_t base, uint32_t end, CheckState* state) {
  const __m128i lf_byte = _mm_set1_epi8(LF);
  // Starts at 0xFF in each lane, the largest unsigned byte, so a lane ends at 0 only if a 0x00
  // went through it.
  __m128i least = _mm_set1_epi8(-1);
  BlockCarry carry = carry_before(chunk, base, state->run, state->blank_limit);
  PassedLines passed{0, 0, 0};
  for (; base < end; base += BLOCK) {
    uint64_t lf = 0, empty = 0, pairs = 0;
    __m128i odd = _mm_setzero_si128();
    for (uint32_t q = 0; q < BLOCK; q += 16) {
      const uint8_t* p = chunk + base + q;
      const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(p));
      // These two loads reach up to 2 bytes before the block, hence unaligned, and base must be at
      // least 2.
      const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 1));
      const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 2));
      least = _mm_min_epu8(least, v);
      const __m128i at_lf = _mm_cmpeq_epi8(v, lf_byte);
      // The byte before each byte, or the one before that after a CR: for an
      // LF, the last byte of its line's content, or the LF before an empty line.
      const __m128i after_cr = _mm_cmpeq_epi8(v1, _mm_set1_epi8(CR));
      // For "a" CR LF the byte before the LF is a CR, so last is the "a"; for LF CR LF it is the
      // first LF, which marks an empty line.
      const __m128i last =
          _mm_or_si128(_mm_and_si128(after_cr, v2), _mm_andnot_si128(after_cr, v1));
      // The minimum equals last just when last is at most 0x20, unsigned; SSE2's signed
      // greater-than would take bytes from 0x80 up as low too.
      __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(last, _mm_set1_epi8(SPACE)), last);
      if (!Z) {
        low = _mm_or_si128(low,
                           _mm_cmpeq_epi8(last, _mm_set1_epi8(static_cast<char>(SPACE_LAST<E>))));
      }
      const __m128i ends_empty = _mm_and_si128(at_lf, _mm_cmpeq_epi8(last, lf_byte));
      // LF is itself below 0x20, so the LFs of empty lines are taken out here; the limit decides
      // on them in block_passes.
      odd = _mm_or_si128(odd, _mm_andnot_si128(ends_empty, _mm_and_si128(at_lf, low)));
      lf |= bits_sse2(at_lf, q);
      empty |= bits_sse2(ends_empty, q);
      if (Z) {
        pairs |= bits_sse2(
            _mm_and_si128(
                _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(SPACE_LAST<E>))),
                _mm_cmpeq_epi8(v1, _mm_set1_epi8(static_cast<char>(SPACE_BEFORE_LAST<E>)))),
            q);
      }
    }
    // The four vectors were ORed together, so these bits no longer tell the place in the block;
    // block_passes only asks whether any is set.
    uint64_t faults = static_cast<uint64_t>(_mm_movemask_epi8(odd));
    if (Z && pairs != 0) {
      faults |= pair_faults<E>(chunk, base, pairs,
                               E == TextEncoding::SHIFT_JIS ? lead_bytes_sse2(chunk + base) : 0);
    }
    // The failing block stays uncounted and base stays at its start. Under the limit 1 carry has
    // already moved on, which does no harm: passed_into_state then reads the run from the bytes.
    if (!block_passes<ONE>(lf, empty, faults, &carry)) break;
    count_lines(lf, base, &passed);
  }
  // least also covers the block that stopped the loop; state is still untouched on this return.
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(least, _mm_setzero_si128())) != 0) return NUL_FOUND;
  passed_into_state<ONE>(chunk, passed, carry, state);
  return base;
}

}  // namespace

namespace {

template <TextEncoding E>
uint32_t quick_test_sse2_in(const uint8_t* chunk, uint32_t base, uint32_t end, bool z,
                            CheckState* state) {
  // Settled once per call, so that z and the limit 1 are constants inside the block loop.
  const bool one = state->blank_limit == 1;
  return z ? (one ? skip_blocks_sse2<E, true, true>(chunk, base, end, state)
                  : skip_blocks_sse2<E, true, false>(chunk, base, end, state))
           : (one ? skip_blocks_sse2<E, false, true>(chunk, base, end, state)
                  : skip_blocks_sse2<E, false, false>(chunk, base, end, state));
}

}  // namespace

uint32_t quick_test_sse2(TextEncoding encoding, const uint8_t* chunk, uint32_t base, uint32_t end,
                         bool z, CheckState* state) {
  switch (encoding) {
    case TextEncoding::SHIFT_JIS:
      return quick_test_sse2_in<TextEncoding::SHIFT_JIS>(chunk, base, end, z, state);
    case TextEncoding::EUC_JP:
      return quick_test_sse2_in<TextEncoding::EUC_JP>(chunk, base, end, z, state);
    case TextEncoding::UTF_8:
      return quick_test_sse2_in<TextEncoding::UTF_8>(chunk, base, end, z, state);
  }
  // For another encoding value no block is taken, and the caller checks from base on exactly.
  return base;
}
#endif
