// The encoding decision: each reading's byte rules checked on its own walk
// of the chunk until a byte breaks them, with blocks of 64 ASCII bytes
// passed over at once and, where no score is kept, whole blocks of the
// reading checked with vector operations (SSE2, AVX2 or AVX-512, as the
// processor runs them); and, for the characters of the first megabyte of
// the text while more than one reading is valid, a score per character
// of each reading: the sum of the logarithms of how often a character of
// its kind occurs in Japanese text, in quarter bits. ASCII bytes read the
// same in every encoding and are not scored.
#include "engine/encoding_guess.h"

#include <cstring>

#include "engine/clean/vector_level.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(ZIVRA_WIDE_VECTORS)
#include <immintrin.h>
#endif

namespace {

// The kinds of character the score tells apart, and what one character of
// each kind weighs: log2 of (share of the kind in Japanese text / characters
// of the kind), in quarter bits.
enum CharKind : uint8_t {
  HIRAGANA,
  KATAKANA,
  PUNCTUATION,   // row 1 of JIS X 0208, U+3000..U+303F, dashes and quotes
  ALPHANUMERIC,  // full-width letters and digits
  SYMBOL,        // row 2 and the box drawing of row 8, arrows, shapes
  GREEK,         // Greek and Cyrillic
  NEC_SPECIAL,   // circled numbers, Roman numerals, unit signs
  KANJI_COMMON,  // the first level of JIS X 0208
  KANJI_RARE,    // the second level
  KANJI_ANY,     // a UTF-8 ideograph of U+4E00..U+9FFF, of either level
  RARE,          // IBM extensions, JIS X 0212 (SS3), compatibility ideographs
  HALF_KATAKANA,
  UNASSIGNED,  // rows without characters, user-defined and private areas
  LATIN,       // accented letters: U+0080..U+036F, rows 9 to 11 of JIS X 0212
  OTHER,       // any other script
  KIND_COUNT,
};

constexpr int16_t KIND_WEIGHT[KIND_COUNT] = {-31, -39, -38,  -44, -53,  -68, -62, -53,
                                             -70, -57, -100, -60, -120, -56, -112};

// The lead a reading needs over every other valid one to be decided: 10 bits.
constexpr int64_t CLEAR_LEAD = 40;
// The scored characters (SCORED_TEXT) are those that end in the first
// megabyte of the text: thousands of characters, far more than a decision
// needs. The limit is a place in the text, so that the scores do not depend
// on the chunks the text comes in.
// Japanese text seldom sets a character of two bytes or more between two
// ASCII letters; a European name in UTF-8 does ("Nicol\xC3\xA1s", whose
// C3 A1 reads as a common kanji in EUC-JP). What such a character weighs
// besides its kind: less in every reading, more for an accented letter in
// UTF-8.
constexpr int16_t FLANKED_WEIGHT = -32;
constexpr int16_t FLANKED_LATIN_WEIGHT = 16;

// What a UTF-8 byte-order mark at the start weighs for UTF-8.
constexpr int64_t BOM_WEIGHT = 128;

constexpr int SJIS = 0;
constexpr int EUC = 1;
constexpr int UTF8 = 2;

// The kind of the JIS X 0208 character of row and cell (1..94 each), as
// code page 932 and eucJP-ms lay out their rows.
CharKind jis_kind(uint32_t row, uint32_t cell) {
  if (row == 1) return PUNCTUATION;
  if (row == 2 || row == 8) return SYMBOL;
  if (row == 3) return ALPHANUMERIC;
  if (row == 4) return cell <= 83 ? HIRAGANA : UNASSIGNED;
  if (row == 5) return cell <= 86 ? KATAKANA : UNASSIGNED;
  if (row == 6 || row == 7) return GREEK;
  if (row == 13) return NEC_SPECIAL;
  if (row >= 16 && row <= 47) return KANJI_COMMON;
  if (row >= 48 && row <= 84) return KANJI_RARE;
  if (row >= 89 && row <= 92) return RARE;
  return UNASSIGNED;
}

// The kind of the Shift-JIS character of lead and trail (both valid).
CharKind sjis_kind(uint8_t lead, uint8_t trail) {
  if (lead >= 0xFA) return RARE;        // IBM extensions
  if (lead >= 0xF0) return UNASSIGNED;  // user-defined
  const uint32_t base = lead <= 0x9F ? lead - 0x81u : lead - 0xC1u;
  if (trail >= 0x9F) return jis_kind(base * 2 + 2, trail - 0x9Eu);
  return jis_kind(base * 2 + 1, trail - 0x3Fu - (trail > 0x7F ? 1u : 0u));
}

// The kind of the Unicode character code (0x80 or above).
CharKind unicode_kind(uint32_t code) {
  if (code < 0x370) return LATIN;
  if ((code >= 0x391 && code <= 0x3C9) || (code >= 0x401 && code <= 0x451)) return GREEK;
  if (code < 0x2000) return OTHER;
  if (code >= 0x2010 && code <= 0x2026) return PUNCTUATION;
  if ((code >= 0x2160 && code <= 0x217F) || (code >= 0x2460 && code <= 0x24FF)) {
    return NEC_SPECIAL;
  }
  if (code < 0x2C00) return SYMBOL;
  if (code >= 0x3000 && code <= 0x303F) return PUNCTUATION;
  if ((code >= 0x3041 && code <= 0x3096) || (code >= 0x309B && code <= 0x309E)) return HIRAGANA;
  if (code >= 0x30A1 && code <= 0x30FE) return KATAKANA;
  if (code >= 0x3200 && code <= 0x33FF) return NEC_SPECIAL;
  if (code >= 0x3400 && code <= 0x4DBF) return RARE;
  if (code >= 0x4E00 && code <= 0x9FFF) return KANJI_ANY;
  if (code >= 0xE000 && code <= 0xF8FF) return UNASSIGNED;
  if (code >= 0xF900 && code <= 0xFAFF) return RARE;
  if (code >= 0xFF01 && code <= 0xFF60) return ALPHANUMERIC;
  if (code >= 0xFF61 && code <= 0xFF9F) return HALF_KATAKANA;
  if (code >= 0xFFE0 && code <= 0xFFE5) return SYMBOL;
  if (code >= 0x20000 && code <= 0x3FFFF) return RARE;
  return OTHER;
}

bool is_letter(uint8_t b) {
  const uint8_t lower = static_cast<uint8_t>(b | 0x20);
  return lower >= 'a' && lower <= 'z';
}

// Whether the byte before the character that begins at q, in the chunk
// that begins at chunk, is an ASCII letter.
bool letter_before(const EncodingGuess* g, const uint8_t* chunk, const uint8_t* q) {
  return q > chunk ? is_letter(q[-1]) : g->last_letter != 0;
}

// For a scored character that has a letter before it and ends before p:
// weight when the byte at p is a letter, 0 when not; when p is the end of
// the chunk, 0, and weight waits for the first byte of the next chunk.
int64_t flanked(EncodingGuess* g, int reading, const uint8_t* p, const uint8_t* end,
                int16_t weight) {
  if (p < end) return is_letter(*p) ? weight : 0;
  g->flank_wait[reading] = weight;
  return 0;
}

// What a weight that waited for this chunk gives it.
int64_t take_flank_wait(EncodingGuess* g, int reading, const uint8_t* p, const uint8_t* end) {
  if (p == end || g->flank_wait[reading] == 0) return 0;
  const int64_t weight = is_letter(*p) ? g->flank_wait[reading] : 0;
  g->flank_wait[reading] = 0;
  return weight;
}

// The pairs of a block by lead-run parity: the second bytes of the pairs,
// where a pair begins at a byte of firsts that is not itself a second byte,
// and its second byte is the byte after it, whatever it is: in a run of
// bytes of firsts, the first, third, ... begin pairs, and the second,
// fourth, ... end them (the byte after a run of odd length ends its last
// pair). carry: 1 when the block's first byte is the second of a pair begun
// in the block before; set so for the next block. A run that begins on an
// even bit pairs from there; the runs that begin on an odd bit are found and
// their parity turned round by one addition, whose carry out is the carry of
// the next block.
inline uint64_t second_bytes(uint64_t firsts, uint64_t* carry) {
  constexpr uint64_t EVEN = 0x5555555555555555ull;
  const uint64_t starts = firsts & ~*carry;
  const uint64_t follows = (starts << 1) | *carry;
  const uint64_t odd_starts = starts & ~EVEN & ~follows;
  const uint64_t sum = odd_starts + starts;
  *carry = sum < starts ? 1 : 0;
  return (EVEN ^ (sum << 1)) & follows;
}

// What a UTF-8 character begun in one block needs of the next.
struct Utf8Carry {
  uint64_t continuation;  // bits of the next block's bytes that must be continuation bytes
  uint8_t low;            // the range of the next block's first byte when it is one
  uint8_t high;
};

// Whole blocks of 64 ASCII bytes other than NUL from p on, up to end,
// without vector operations: their length in bytes.
uint32_t ascii_words(const uint8_t* p, const uint8_t* end) {
  const uint8_t* const start = p;
  while (end - p >= 64) {
    uint64_t words[8];
    std::memcpy(words, p, sizeof words);
    uint64_t high = 0;
    uint64_t nul = 0;
    for (const uint64_t w : words) {
      high |= w;
      nul |= (w - 0x0101010101010101ull) & ~w;
    }
    if (((high | nul) & 0x8080808080808080ull) != 0) break;
    p += 64;
  }
  return static_cast<uint32_t>(p - start);
}

#if defined(__SSE2__)
// Level 1: SSE2, 16 bytes at a time.
namespace sse2 {
#define GUESS_TARGET
struct Block {
  __m128i v[4];
};
inline Block load_block(const uint8_t* p) {
  Block b;
  for (int i = 0; i < 4; ++i) {
    b.v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
  }
  return b;
}
// The marks of the four compares t as bits.
inline uint64_t bits(const __m128i* t) {
  uint64_t out = 0;
  for (int i = 0; i < 4; ++i) {
    out |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(t[i]))) << (16 * i);
  }
  return out;
}
inline uint64_t high_bytes(const Block& b) {
  return bits(b.v);
}
inline uint64_t in_range(const Block& b, uint8_t lo, uint8_t hi) {
  // v - lo, taken as unsigned, is at most hi - lo for the bytes in range.
  const __m128i from = _mm_set1_epi8(static_cast<char>(lo));
  const __m128i width = _mm_set1_epi8(static_cast<char>(hi - lo));
  __m128i t[4];
  for (int i = 0; i < 4; ++i) {
    const __m128i d = _mm_sub_epi8(b.v[i], from);
    t[i] = _mm_cmpeq_epi8(_mm_min_epu8(d, width), d);
  }
  return bits(t);
}
inline uint64_t equal_to(const Block& b, uint8_t value) {
  const __m128i v = _mm_set1_epi8(static_cast<char>(value));
  __m128i t[4];
  for (int i = 0; i < 4; ++i) t[i] = _mm_cmpeq_epi8(b.v[i], v);
  return bits(t);
}
#include "engine/encoding_guess_blocks.h"
#undef GUESS_TARGET
}  // namespace sse2
#endif

#if defined(ZIVRA_WIDE_VECTORS)
// Level 2: AVX2, 32 bytes at a time.
namespace avx2 {
#define GUESS_TARGET __attribute__((target("avx2")))
struct Block {
  __m256i v[2];
};
GUESS_TARGET inline Block load_block(const uint8_t* p) {
  Block b;
  b.v[0] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  b.v[1] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  return b;
}
GUESS_TARGET inline uint64_t bits(__m256i a, __m256i b) {
  return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(a))) |
         static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(b))) << 32;
}
GUESS_TARGET inline uint64_t high_bytes(const Block& b) {
  return bits(b.v[0], b.v[1]);
}
GUESS_TARGET inline uint64_t in_range(const Block& b, uint8_t lo, uint8_t hi) {
  const __m256i from = _mm256_set1_epi8(static_cast<char>(lo));
  const __m256i width = _mm256_set1_epi8(static_cast<char>(hi - lo));
  const __m256i d0 = _mm256_sub_epi8(b.v[0], from);
  const __m256i d1 = _mm256_sub_epi8(b.v[1], from);
  return bits(_mm256_cmpeq_epi8(_mm256_min_epu8(d0, width), d0),
              _mm256_cmpeq_epi8(_mm256_min_epu8(d1, width), d1));
}
GUESS_TARGET inline uint64_t equal_to(const Block& b, uint8_t value) {
  const __m256i v = _mm256_set1_epi8(static_cast<char>(value));
  return bits(_mm256_cmpeq_epi8(b.v[0], v), _mm256_cmpeq_epi8(b.v[1], v));
}
#include "engine/encoding_guess_blocks.h"
#undef GUESS_TARGET
}  // namespace avx2

// Level 3: AVX-512, the 64 bytes in one register, compares straight into
// masks.
namespace avx512 {
#define GUESS_TARGET __attribute__((target("avx512f,avx512bw")))
struct Block {
  __m512i v;
};
GUESS_TARGET inline Block load_block(const uint8_t* p) {
  return Block{_mm512_loadu_si512(p)};
}
GUESS_TARGET inline uint64_t high_bytes(const Block& b) {
  return _mm512_movepi8_mask(b.v);
}
GUESS_TARGET inline uint64_t in_range(const Block& b, uint8_t lo, uint8_t hi) {
  return _mm512_cmple_epu8_mask(_mm512_sub_epi8(b.v, _mm512_set1_epi8(static_cast<char>(lo))),
                                _mm512_set1_epi8(static_cast<char>(hi - lo)));
}
GUESS_TARGET inline uint64_t equal_to(const Block& b, uint8_t value) {
  return _mm512_cmpeq_epi8_mask(b.v, _mm512_set1_epi8(static_cast<char>(value)));
}
#include "engine/encoding_guess_blocks.h"
#undef GUESS_TARGET
}  // namespace avx512
#endif

// The whole-block checks at the given vector level (0 for none): each
// returns the length of the blocks it passed, as in encoding_guess_blocks.h.
// At level 3 the checks of ASCII, Shift-JIS and EUC-JP run the AVX2
// procedures: their pair carry passes from block to block through the
// masks, and with AVX-512 the masks live in registers of their own, whose
// moves to and from the general registers cost more than AVX2's byte masks
// (measured by bench/decision_bench: 20 against 12.5 ms on 200 MB of
// Shift-JIS, 36 against 23 on EUC-JP). The UTF-8 check carries no pairs and
// runs faster with AVX-512 (45 against 57 ms).
uint32_t ascii_blocks(uint8_t level, const uint8_t* p, const uint8_t* end) {
#if defined(ZIVRA_WIDE_VECTORS)
  if (level >= 2) return avx2::ascii_blocks(p, end);
#endif
#if defined(__SSE2__)
  if (level >= 1) return sse2::ascii_blocks(p, end);
#endif
  (void)level;
  return ascii_words(p, end);
}

uint32_t sjis_blocks(uint8_t level, const uint8_t* p, const uint8_t* end, uint64_t* pending,
                     uint8_t* nul) {
#if defined(ZIVRA_WIDE_VECTORS)
  if (level >= 2) return avx2::sjis_blocks(p, end, pending, nul);
#endif
#if defined(__SSE2__)
  if (level >= 1) return sse2::sjis_blocks(p, end, pending, nul);
#endif
  (void)level, (void)p, (void)end, (void)pending, (void)nul;
  return 0;
}

uint32_t euc_blocks(uint8_t level, const uint8_t* p, const uint8_t* end, uint64_t* pending,
                    uint8_t* nul) {
#if defined(ZIVRA_WIDE_VECTORS)
  if (level >= 2) return avx2::euc_blocks(p, end, pending, nul);
#endif
#if defined(__SSE2__)
  if (level >= 1) return sse2::euc_blocks(p, end, pending, nul);
#endif
  (void)level, (void)p, (void)end, (void)pending, (void)nul;
  return 0;
}

uint32_t utf8_blocks(uint8_t level, const uint8_t* p, const uint8_t* end, Utf8Carry* carry,
                     uint8_t* nul) {
#if defined(ZIVRA_WIDE_VECTORS)
  if (level >= 3) return avx512::utf8_blocks(p, end, carry, nul);
  if (level == 2) return avx2::utf8_blocks(p, end, carry, nul);
#endif
#if defined(__SSE2__)
  if (level >= 1) return sse2::utf8_blocks(p, end, carry, nul);
#endif
  (void)level, (void)p, (void)end, (void)carry, (void)nul;
  return 0;
}

// The Shift-JIS walk: singles 0x00..0x7F and 0xA1..0xDF, pairs of a lead
// byte (0x81..0x9F, 0xE0..0xFC) and a second byte 0x40..0x7E or 0x80..0xFC.
// False at the first byte that breaks them.
bool walk_sjis(EncodingGuess* g, const uint8_t* p, const uint8_t* end, const uint8_t* score_end,
               uint8_t level) {
  uint8_t lead = g->sjis_lead;
  const uint8_t* const chunk = p;
  bool start_letter = g->start_letter[SJIS] != 0;
  int64_t sum = take_flank_wait(g, SJIS, p, end);
  const uint8_t* next_blocks = score_end;  // where whole blocks are tried next
  while (p < end) {
    if (level != 0 && p >= next_blocks) {
      uint64_t pending = lead != 0 ? 1 : 0;
      const uint32_t passed = sjis_blocks(level, p, end, &pending, &g->nul);
      // Past the scores a waiting lead byte's value no longer matters.
      if (passed != 0) lead = pending != 0 ? 0x81 : 0;
      p += passed;
      next_blocks = p + 64;
      if (p == end) break;
    }
    if (lead == 0) {
      p += ascii_blocks(level, p, end);
      if (p == end) break;
    }
    const uint8_t b = *p++;
    if (lead != 0) {
      if (b < 0x40 || b == 0x7F || b > 0xFC) return false;
      if (p <= score_end) {
        sum += KIND_WEIGHT[sjis_kind(lead, b)];
        if (start_letter) sum += flanked(g, SJIS, p, end, FLANKED_WEIGHT);
      }
      lead = 0;
    } else if (b < 0x80) {
      if (b == 0) g->nul = 1;
    } else if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) {
      lead = b;
      start_letter = letter_before(g, chunk, p - 1);
    } else if (b >= 0xA1 && b <= 0xDF) {
      if (p <= score_end) {
        sum += KIND_WEIGHT[HALF_KATAKANA];
        if (letter_before(g, chunk, p - 1)) sum += flanked(g, SJIS, p, end, FLANKED_WEIGHT);
      }
    } else {
      return false;  // 0x80, 0xA0, 0xFD..0xFF
    }
  }
  g->sjis_lead = lead;
  g->start_letter[SJIS] = start_letter ? 1 : 0;
  g->score[SJIS] += sum;
  return true;
}

// The EUC-JP walk: singles 0x00..0x7F, pairs of 0xA1..0xFE, SS2 0x8E with
// 0xA1..0xDF, SS3 0x8F with two of 0xA1..0xFE.
bool walk_euc(EncodingGuess* g, const uint8_t* p, const uint8_t* end, const uint8_t* score_end,
              uint8_t level) {
  uint8_t need = g->euc_need;
  uint8_t first = g->euc_first;
  uint8_t row = g->euc_row;
  const uint8_t* const chunk = p;
  bool start_letter = g->start_letter[EUC] != 0;
  int64_t sum = take_flank_wait(g, EUC, p, end);
  const uint8_t* next_blocks = score_end;  // where whole blocks are tried next
  while (p < end) {
    // Whole blocks from a place where no character or the second byte of
    // a pair is awaited.
    if (level != 0 && p >= next_blocks && (need == 0 || (need == 1 && first >= 0xA1))) {
      uint64_t pending = need;
      const uint32_t passed = euc_blocks(level, p, end, &pending, &g->nul);
      if (passed != 0) {
        need = static_cast<uint8_t>(pending);
        first = 0xA1;
      }
      p += passed;
      next_blocks = p + 64;
      if (p == end) break;
    }
    if (need == 0) {
      p += ascii_blocks(level, p, end);
      if (p == end) break;
    }
    const uint8_t b = *p++;
    if (need == 0) {
      if (b < 0x80) {
        if (b == 0) g->nul = 1;
        continue;
      }
      if (b == 0x8E || (b >= 0xA1 && b <= 0xFE)) {
        need = 1;
      } else if (b == 0x8F) {
        need = 2;
      } else {
        return false;
      }
      first = b;
      start_letter = letter_before(g, chunk, p - 1);
      continue;
    }
    if (b < 0xA1 || b > 0xFE || (first == 0x8E && b > 0xDF)) return false;
    if (--need != 0) {
      row = b;  // SS3: the row of JIS X 0212
      continue;
    }
    if (p <= score_end) {
      // Rows 9 to 11 of JIS X 0212 hold the accented Latin letters.
      CharKind kind = RARE;
      if (first == 0x8E) {
        kind = HALF_KATAKANA;
      } else if (first == 0x8F) {
        kind = row >= 0xA9 && row <= 0xAB ? LATIN : RARE;
      } else {
        kind = jis_kind(first - 0xA0u, b - 0xA0u);
      }
      sum += KIND_WEIGHT[kind];
      if (start_letter) {
        sum += flanked(g, EUC, p, end, kind == LATIN ? FLANKED_LATIN_WEIGHT : FLANKED_WEIGHT);
      }
    }
  }
  g->euc_need = need;
  g->euc_first = first;
  g->euc_row = row;
  g->start_letter[EUC] = start_letter ? 1 : 0;
  g->score[EUC] += sum;
  return true;
}

// The UTF-8 walk, by the rules of Unicode: no overlong form, no surrogate,
// nothing above U+10FFFF.
bool walk_utf8(EncodingGuess* g, const uint8_t* p, const uint8_t* end, const uint8_t* score_end,
               uint8_t level) {
  uint8_t need = g->utf8_need;
  uint8_t low = g->utf8_low;
  uint8_t high = g->utf8_high;
  uint32_t code = g->utf8_code;
  const uint8_t* const chunk = p;
  bool start_letter = g->start_letter[UTF8] != 0;
  int64_t sum = take_flank_wait(g, UTF8, p, end);
  const uint8_t* next_blocks = score_end;  // where whole blocks are tried next
  while (p < end) {
    if (level != 0 && p >= next_blocks && need == 0) {
      Utf8Carry carry{0, 0x80, 0xBF};
      const uint32_t passed = utf8_blocks(level, p, end, &carry, &g->nul);
      if (passed != 0) {
        // A character the last block began: its continuation bytes are
        // those the carry wants, the first of them in its range.
        need = static_cast<uint8_t>(__builtin_popcountll(carry.continuation));
        low = need != 0 ? carry.low : 0x80;
        high = need != 0 ? carry.high : 0xBF;
        code = 0;
      }
      p += passed;
      next_blocks = p + 64;
      if (p == end) break;
    }
    if (need == 0) {
      p += ascii_blocks(level, p, end);
      if (p == end) break;
    }
    const uint8_t b = *p++;
    if (need != 0) {
      if (b < low || b > high) return false;
      low = 0x80;
      high = 0xBF;
      code = (code << 6) | (b & 0x3Fu);
      // The byte-order mark is no character of the text.
      if (--need == 0 && p <= score_end && code != 0xFEFF) {
        const CharKind kind = unicode_kind(code);
        sum += KIND_WEIGHT[kind];
        if (start_letter) {
          sum += flanked(g, UTF8, p, end, kind == LATIN ? FLANKED_LATIN_WEIGHT : FLANKED_WEIGHT);
        }
      }
      continue;
    }
    if (b < 0x80) {
      if (b == 0) g->nul = 1;
      continue;
    }
    low = 0x80;
    high = 0xBF;
    start_letter = letter_before(g, chunk, p - 1);
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      code = b & 0x1Fu;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      code = b & 0x0Fu;
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      code = b & 0x07u;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    } else {
      return false;
    }
  }
  g->utf8_need = need;
  g->utf8_low = low;
  g->utf8_high = high;
  g->utf8_code = code;
  g->start_letter[UTF8] = start_letter ? 1 : 0;
  g->score[UTF8] += sum;
  return true;
}

// Whether a byte of the length at bytes is above 0x7F: 1 or 0. Stops at
// the first.
uint64_t any_non_ascii(uint8_t level, const uint8_t* bytes, uint32_t length) {
  const uint8_t* p = bytes;
  const uint8_t* const end = bytes + length;
  while (p < end) {
    p += ascii_blocks(level, p, end);
    const uint8_t* const stop = end - p > 64 ? p + 64 : end;
    for (; p < stop; ++p) {
      if (*p >= 0x80) return 1;
    }
  }
  return 0;
}

// While several readings are scored, a chunk is fed in pieces of this
// length, so that the scoring stops soon after all readings but one are
// broken (the scores do not depend on the pieces).
constexpr uint32_t SCORED_PIECE = 16u << 10;

// Feeds the length bytes at bytes at the given vector level: the walks of
// the readings still valid, and the scores while more than one is (with a
// single reading left, the decision is that reading or, if it breaks too,
// undecided: its score no longer counts).
void feed(EncodingGuess* guess, const uint8_t* bytes, uint32_t length, uint8_t level) {
  for (uint32_t i = 0; i < length && guess->length + i < 3; ++i) {
    guess->head[guess->length + i] = bytes[i];
  }
  guess->length += length;
  if (guess->non_ascii == 0) guess->non_ascii = any_non_ascii(level, bytes, length);
  if (guess->valid == 0) {
    if (std::memchr(bytes, 0, length) != nullptr) guess->nul = 1;
    return;
  }
  const uint8_t* const end = bytes + length;
  // Where the scored characters end in this chunk.
  const uint64_t before = guess->length - length;
  const uint64_t scored = before < SCORED_TEXT ? SCORED_TEXT - before : 0;
  const bool several = (guess->valid & (guess->valid - 1)) != 0;
  const uint8_t* const score_end = !several ? bytes : bytes + (scored < length ? scored : length);
  if ((guess->valid & READ_SJIS) && !walk_sjis(guess, bytes, end, score_end, level)) {
    guess->valid = static_cast<uint8_t>(guess->valid & ~READ_SJIS);
  }
  if ((guess->valid & READ_EUC) && !walk_euc(guess, bytes, end, score_end, level)) {
    guess->valid = static_cast<uint8_t>(guess->valid & ~READ_EUC);
  }
  if ((guess->valid & READ_UTF8) && !walk_utf8(guess, bytes, end, score_end, level)) {
    guess->valid = static_cast<uint8_t>(guess->valid & ~READ_UTF8);
  }
  if (length != 0) guess->last_letter = is_letter(bytes[length - 1]) ? 1 : 0;
  // The walks that stopped early saw part of the chunk only.
  if (guess->valid == 0 && std::memchr(bytes, 0, length) != nullptr) guess->nul = 1;
}

// The best score among the readings of valid, and the lead it has over the
// next best (CLEAR_LEAD when it is the only one).
struct Leader {
  int reading;  // SJIS, EUC or UTF8; -1 when none is valid
  int64_t lead;
};

Leader leader(const EncodingGuess& g, uint8_t valid) {
  Leader best{-1, 0};
  int64_t second = 0;
  bool has_second = false;
  for (int r = 0; r < 3; ++r) {
    if ((valid & (1u << r)) == 0) continue;
    const int64_t s = g.score[r];
    if (best.reading < 0 || s > g.score[best.reading]) {
      if (best.reading >= 0) {
        second = g.score[best.reading];
        has_second = true;
      }
      best.reading = r;
    } else if (!has_second || s > second) {
      second = s;
      has_second = true;
    }
  }
  if (best.reading >= 0) best.lead = has_second ? g.score[best.reading] - second : CLEAR_LEAD;
  return best;
}

}  // namespace

void encoding_guess_start(EncodingGuess* guess) {
  *guess = EncodingGuess{};
  guess->valid = READ_SJIS | READ_EUC | READ_UTF8;
  guess->utf8_low = 0x80;
  guess->utf8_high = 0xBF;
}

uint8_t guess_vector_level = 255;

void encoding_guess_bytes(EncodingGuess* guess, const uint8_t* bytes, uint32_t length) {
  const uint8_t level = vector_level_to_run(guess_vector_level);
  uint32_t at = 0;
  // In pieces while several readings are scored, then the rest at once.
  while (length - at > SCORED_PIECE && guess->length < SCORED_TEXT &&
         (guess->valid & (guess->valid - 1)) != 0) {
    feed(guess, bytes + at, SCORED_PIECE, level);
    at += SCORED_PIECE;
  }
  feed(guess, bytes + at, length - at, level);
}

uint8_t encoding_guess_valid(const EncodingGuess& guess) {
  uint8_t valid = guess.valid;
  if (guess.sjis_lead != 0) valid = static_cast<uint8_t>(valid & ~READ_SJIS);
  if (guess.euc_need != 0) valid = static_cast<uint8_t>(valid & ~READ_EUC);
  if (guess.utf8_need != 0) valid = static_cast<uint8_t>(valid & ~READ_UTF8);
  return valid;
}

EncodingDecision encoding_guess_end(const EncodingGuess& guess) {
  const bool utf16_mark = guess.length >= 2 && ((guess.head[0] == 0xFF && guess.head[1] == 0xFE) ||
                                                (guess.head[0] == 0xFE && guess.head[1] == 0xFF));
  if (guess.nul || utf16_mark) return EncodingDecision::BINARY;
  if (guess.non_ascii == 0) return EncodingDecision::ASCII;
  EncodingGuess scored = guess;
  if (guess.length >= 3 && guess.head[0] == 0xEF && guess.head[1] == 0xBB &&
      guess.head[2] == 0xBF) {
    scored.score[UTF8] += BOM_WEIGHT;
  }
  const Leader best = leader(scored, encoding_guess_valid(guess));
  if (best.reading < 0 || best.lead < CLEAR_LEAD) return EncodingDecision::UNDECIDED;
  if (best.reading == SJIS) return EncodingDecision::SHIFT_JIS;
  if (best.reading == EUC) return EncodingDecision::EUC_JP;
  return EncodingDecision::UTF_8;
}
