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
  EUC_JP = 1,     // pairs of 0xA1..0xFE; 0x8E and one byte after it; 0x8F and two
  UTF_8 = 2,      // the ideographic space E3 80 80; a continuation byte never begins one
};

// The bytes of an encoding that the rules look at. The rules are the same in
// every encoding: trailing spaces, tabs and ideographic spaces stripped, an
// ideographic space counted only where it begins a character. Where one
// begins is told by a run of lead bytes counted back (Shift-JIS and EUC-JP:
// the first, third, ... byte of a run begins a character) or, in UTF-8, by the
// ideographic space's own first byte, which never continues a character.
struct EncodingBytes {
  uint8_t lead_low_first;   // the lead bytes: lead_low_first..lead_low_last
  uint8_t lead_low_last;    //
  uint8_t lead_high_first;  // and lead_high_first..lead_high_last (none in UTF-8)
  uint8_t lead_high_last;   //
  uint8_t shift_two;        // a byte that joins a run of lead bytes as one (EUC-JP 0x8E); 0 none
  uint8_t shift_three;      // a byte whose next byte begins no character (EUC-JP 0x8F); 0 none
  uint8_t space_length;     // the bytes of the ideographic space: 2 or 3
  uint8_t space_first;      // the ideographic space: this lead byte,
  uint8_t space_second;     // this second byte
  uint8_t space_third;      // and this third byte (UTF-8 only)
};

constexpr EncodingBytes encoding_bytes(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::SHIFT_JIS:
      return EncodingBytes{0x81, 0x9F, 0xE0, 0xFC, 0, 0, 2, 0x81, 0x40, 0};
    case TextEncoding::EUC_JP:
      return EncodingBytes{0xA1, 0xFE, 0xA1, 0xFE, 0x8E, 0x8F, 2, 0xA1, 0xA1, 0};
    case TextEncoding::UTF_8:
      return EncodingBytes{0, 0, 0, 0, 0, 0, 3, 0xE3, 0x80, 0x80};
  }
  return EncodingBytes{0x81, 0x9F, 0xE0, 0xFC, 0, 0, 2, 0x81, 0x40, 0};  // not reached
}

// The Shift-JIS bytes, which the vector code below is written for.
inline constexpr EncodingBytes SJIS = encoding_bytes(TextEncoding::SHIFT_JIS);
inline constexpr EncodingBytes EUCJP = encoding_bytes(TextEncoding::EUC_JP);
inline constexpr EncodingBytes UTF8 = encoding_bytes(TextEncoding::UTF_8);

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

// The same rule in EUC-JP: a run of bytes 0xA1..0xFE and 0x8E (the byte
// after 0x8E joins its run as a second byte) counted back from k; the first,
// third, ... byte of the run begins a character, but for the first byte
// after a 0x8F, the first of the two bytes that follow it.
inline bool euc_starts_character(const uint8_t* start, const uint8_t* k) {
  const auto in_run = [](uint8_t b) {
    return (b >= EUCJP.lead_low_first && b <= EUCJP.lead_low_last) || b == EUCJP.shift_two;
  };
  const uint8_t* p = k;
  while (p > start && in_run(p[-1])) --p;
  if ((k - p) % 2 != 0) return false;
  return !(k == p && p > start && p[-1] == EUCJP.shift_three);
}

// Bytes of the encoding's ideographic space that end at end (one past its
// last byte), where one ends there and begins a character, counted back no
// further than start (a line start); 0 when none does.
inline uint32_t space_before(TextEncoding encoding, const uint8_t* start, const uint8_t* end) {
  switch (encoding) {
    case TextEncoding::SHIFT_JIS:
      return end - start >= 2 && end[-1] == SJIS.space_second && end[-2] == SJIS.space_first &&
                     starts_character(start, end - 2)
                 ? 2
                 : 0;
    case TextEncoding::EUC_JP:
      return end - start >= 2 && end[-1] == EUCJP.space_second && end[-2] == EUCJP.space_first &&
                     euc_starts_character(start, end - 2)
                 ? 2
                 : 0;
    case TextEncoding::UTF_8:
      // E3 never continues a character, valid or not: E3 80 80 is always one.
      return end - start >= 3 && end[-1] == UTF8.space_third && end[-2] == UTF8.space_second &&
                     end[-3] == UTF8.space_first
                 ? 3
                 : 0;
  }
  return 0;  // not reached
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

// The EUC-JP run of lead bytes, 0xA1..0xFE and 0x8E: with bit 7 flipped,
// 0xA1..0xFE are the signed bytes 0x21..0x7E.
inline __m128i euc_lead_range_sse2(__m128i v) {
  const __m128i x = _mm_xor_si128(v, _mm_set1_epi8(static_cast<char>(0x80)));
  return _mm_or_si128(
      _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(0x20)), _mm_cmpgt_epi8(_mm_set1_epi8(0x7F), x)),
      _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(EUCJP.shift_two))));
}
static_assert(EUCJP.lead_low_first == 0xA1 && EUCJP.lead_low_last == 0xFE);
#endif

#if defined(ZIVRA_WIDE_VECTORS)
// The same 32 bytes at a time.
__attribute__((target("avx2"), always_inline)) inline __m256i lead_range_avx2(__m256i v) {
  const __m256i x = _mm256_xor_si256(v, _mm256_set1_epi8(static_cast<char>(LEAD_FLIP)));
  return _mm256_and_si256(_mm256_cmpgt_epi8(x, _mm256_set1_epi8(0x20)),
                          _mm256_cmpgt_epi8(_mm256_set1_epi8(0x5D), x));
}

// The EUC-JP run of lead bytes, 32 bytes at a time.
__attribute__((target("avx2"), always_inline)) inline __m256i euc_lead_range_avx2(__m256i v) {
  const __m256i x = _mm256_xor_si256(v, _mm256_set1_epi8(static_cast<char>(0x80)));
  return _mm256_or_si256(
      _mm256_and_si256(_mm256_cmpgt_epi8(x, _mm256_set1_epi8(0x20)),
                       _mm256_cmpgt_epi8(_mm256_set1_epi8(0x7F), x)),
      _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(EUCJP.shift_two))));
}

// The same 64 bytes at a time, as a mask.
__attribute__((target("avx512f,avx512bw"), always_inline)) inline __mmask64 lead_range_avx512(
    __m512i v) {
  const __m512i x = _mm512_xor_si512(v, _mm512_set1_epi8(static_cast<char>(LEAD_FLIP)));
  return _mm512_cmplt_epu8_mask(_mm512_sub_epi8(x, _mm512_set1_epi8(0x21)),
                                _mm512_set1_epi8(0x5D - 0x21));
}
#endif
