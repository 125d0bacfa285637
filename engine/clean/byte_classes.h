// The byte classes of the cleaning rules, defined once for the rules and the
// line loop, every vector level of the cleaning and the unchanged-chunk
// check: line ends, blanks, the lead bytes of double-byte characters and the
// ideographic space of the text's encoding, as plain tests and as the vector
// compares of each level.
#pragma once
#include <cstdint>

#include "engine/clean/vector_level.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(ZIVRA_WIDE_VECTORS)
#include <immintrin.h>
#endif

// The encoding of a text. Every procedure that cleans or checks text takes
// it, so that a new encoding shows at each place that must learn it (the
// switches over it have no default).
enum class TextEncoding : uint8_t {
  SHIFT_JIS = 0,  // code page 932: lead bytes 0x81..0x9F and 0xE0..0xFC
};

// The bytes of an encoding that the rules look at.
struct EncodingBytes {
  uint8_t lead_low_first;   // the lead bytes: lead_low_first..lead_low_last
  uint8_t lead_low_last;    //
  uint8_t lead_high_first;  // and lead_high_first..lead_high_last
  uint8_t lead_high_last;   //
  uint8_t space_first;      // the ideographic space: this lead byte
  uint8_t space_second;     // and this second byte
};

constexpr EncodingBytes encoding_bytes(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::SHIFT_JIS:
      return EncodingBytes{0x81, 0x9F, 0xE0, 0xFC, 0x81, 0x40};
  }
  return EncodingBytes{0x81, 0x9F, 0xE0, 0xFC, 0x81, 0x40};  // not reached
}

// The Shift-JIS bytes, which the vector code below is written for.
inline constexpr EncodingBytes SJIS = encoding_bytes(TextEncoding::SHIFT_JIS);

inline constexpr uint8_t LF = 0x0A;
inline constexpr uint8_t CR = 0x0D;
inline constexpr uint8_t SPACE = 0x20;
inline constexpr uint8_t TAB = 0x09;
inline constexpr uint8_t WIDE_SPACE_FIRST = SJIS.space_first;    // 0x81
inline constexpr uint8_t WIDE_SPACE_SECOND = SJIS.space_second;  // 0x40

// A blank of the trailing strip besides the ideographic space: space or tab.
constexpr bool is_blank(uint8_t b) {
  return b == SPACE || b == TAB;
}

// The lead-byte range of Shift-JIS: 0x81..0x9F and 0xE0..0xFC.
constexpr bool in_lead_range(uint8_t b) {
  return (b >= SJIS.lead_low_first && b <= SJIS.lead_low_last) ||
         (b >= SJIS.lead_high_first && b <= SJIS.lead_high_last);
}

// The lead-byte parity rule: true when the byte at k (in the lead range) begins
// a character, that is when the run of lead-range bytes ending at k, counted
// back no further than start, is odd. A byte outside the range always ends a
// character, and LF is outside it, so the count never needs to pass a line.
inline bool starts_character(const uint8_t* start, const uint8_t* k) {
  const uint8_t* p = k;
  while (p > start && in_lead_range(p[-1])) --p;
  return ((k - p) % 2) == 0;  // k - p bytes before k in the run, plus k itself
}

// The vector compares of the lead range: with bits 7 and 5 flipped
// (LEAD_FLIP), the two ranges become the one range 0x21..0x5C of signed
// bytes, so that two signed compares find them.
inline constexpr uint8_t LEAD_FLIP = 0xA0;
static_assert((SJIS.lead_low_first ^ LEAD_FLIP) == 0x21 &&
              (SJIS.lead_low_last ^ LEAD_FLIP) == 0x3F &&
              (SJIS.lead_high_first ^ LEAD_FLIP) == 0x40 &&
              (SJIS.lead_high_last ^ LEAD_FLIP) == 0x5C);

#if defined(__SSE2__)
// 0xFF in each byte of v that is in the lead range, 0x00 in the others.
inline __m128i lead_range_sse2(__m128i v) {
  const __m128i x = _mm_xor_si128(v, _mm_set1_epi8(static_cast<char>(LEAD_FLIP)));
  return _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(0x20)),
                       _mm_cmpgt_epi8(_mm_set1_epi8(0x5D), x));
}
#endif

#if defined(ZIVRA_WIDE_VECTORS)
// The same 32 bytes at a time.
__attribute__((target("avx2"), always_inline)) inline __m256i lead_range_avx2(__m256i v) {
  const __m256i x = _mm256_xor_si256(v, _mm256_set1_epi8(static_cast<char>(LEAD_FLIP)));
  return _mm256_and_si256(_mm256_cmpgt_epi8(x, _mm256_set1_epi8(0x20)),
                          _mm256_cmpgt_epi8(_mm256_set1_epi8(0x5D), x));
}

// The same 64 bytes at a time, as a mask.
__attribute__((target("avx512f,avx512bw"), always_inline)) inline __mmask64 lead_range_avx512(
    __m512i v) {
  const __m512i x = _mm512_xor_si512(v, _mm512_set1_epi8(static_cast<char>(LEAD_FLIP)));
  return _mm512_cmplt_epu8_mask(_mm512_sub_epi8(x, _mm512_set1_epi8(0x21)),
                                _mm512_set1_epi8(0x5D - 0x21));
}
#endif
