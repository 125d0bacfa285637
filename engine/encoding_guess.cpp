// The encoding decision: each reading's byte rules checked on its own walk
// of the chunk, with blocks of 64 ASCII bytes passed over at once, and, for
// the characters of the first megabyte of the text, a score per character
// of each reading: the sum of the logarithms of how often a character of
// its kind occurs in Japanese text, in quarter bits. ASCII bytes read the
// same in every encoding and are not scored.
#include "engine/encoding_guess.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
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

// Bytes from p on, up to end, that are ASCII other than NUL, counted in
// whole blocks of 64 bytes: the walks pass over them.
uint32_t ascii_blocks(const uint8_t* p, const uint8_t* end) {
  const uint8_t* const start = p;
  while (end - p >= 64) {
#if defined(__SSE2__)
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
    const __m128i zero = _mm_setzero_si128();
    // A byte of 0x80 or above has its sign bit; a NUL compares equal to zero.
    const __m128i high = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
    const __m128i nul =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(a, zero), _mm_cmpeq_epi8(b, zero)),
                     _mm_or_si128(_mm_cmpeq_epi8(c, zero), _mm_cmpeq_epi8(d, zero)));
    if (_mm_movemask_epi8(_mm_or_si128(high, nul)) != 0) break;
#else
    uint64_t words[8];
    std::memcpy(words, p, sizeof words);
    uint64_t high = 0;
    uint64_t nul = 0;
    for (const uint64_t w : words) {
      high |= w;
      nul |= (w - 0x0101010101010101ull) & ~w;
    }
    if (((high | nul) & 0x8080808080808080ull) != 0) break;
#endif
    p += 64;
  }
  return static_cast<uint32_t>(p - start);
}

#if defined(__SSE2__)
// The 64 bytes of a block, their bits 7 flipped: unsigned ranges become
// ranges of signed bytes, which SSE2 compares.
struct Block {
  __m128i v[4];
};

Block load_block(const uint8_t* p) {
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  Block b;
  for (int i = 0; i < 4; ++i) {
    b.v[i] = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), flip);
  }
  return b;
}

// Bits of the block's bytes whose value is lo..hi (lo 0x00 and hi 0xFF
// need no compare on their side).
uint64_t in_range(const Block& b, uint8_t lo, uint8_t hi) {
  const __m128i below = _mm_set1_epi8(static_cast<char>((lo ^ 0x80) - 1));
  const __m128i above = _mm_set1_epi8(static_cast<char>((hi ^ 0x80) + 1));
  const __m128i all = _mm_set1_epi8(-1);
  uint64_t bits = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i from = lo == 0 ? all : _mm_cmpgt_epi8(b.v[i], below);
    const __m128i to = hi == 0xFF ? all : _mm_cmplt_epi8(b.v[i], above);
    const __m128i in = _mm_and_si128(from, to);
    bits |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(in))) << (16 * i);
  }
  return bits;
}

// Bits of the block's bytes that equal value.
uint64_t equal_to(const Block& b, uint8_t value) {
  const __m128i v = _mm_set1_epi8(static_cast<char>(value ^ 0x80));
  uint64_t bits = 0;
  for (int i = 0; i < 4; ++i) {
    bits |=
        static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b.v[i], v))))
        << (16 * i);
  }
  return bits;
}

// The second bytes of the pairs in a block, where a pair begins at a byte
// of firsts that is not itself a second byte, and its second byte is the
// byte after it, whatever it is: in a run of bytes of firsts, the first,
// third, ... begin pairs, and the second, fourth, ... end them (the byte
// after a run of odd length ends its last pair). carry: 1 when the block's
// first byte is the second of a pair begun in the block before; set so for
// the next block. A run that begins on an even bit pairs from there; the
// runs that begin on an odd bit are found and their parity turned round by
// one addition, whose carry out is the carry of the next block.
uint64_t second_bytes(uint64_t firsts, uint64_t* carry) {
  constexpr uint64_t EVEN = 0x5555555555555555ull;
  const uint64_t starts = firsts & ~*carry;
  const uint64_t follows = (starts << 1) | *carry;
  const uint64_t odd_starts = starts & ~EVEN & ~follows;
  const uint64_t sum = odd_starts + starts;
  *carry = sum < starts ? 1 : 0;
  return (EVEN ^ (sum << 1)) & follows;
}

// Whole blocks of 64 bytes from p on that keep the Shift-JIS rules, passed
// at once (no score is kept): pending, 1 when a lead byte waits for its
// second byte, carried through them; nul set for a NUL byte. Stops before a
// block with a byte that breaks a rule (the walk then finds it) and before
// fewer than 64 bytes.
uint32_t sjis_blocks(const uint8_t* p, const uint8_t* end, uint64_t* pending, uint8_t* nul) {
  const uint8_t* const start = p;
  while (end - p >= 64) {
    const Block b = load_block(p);
    uint64_t carry = *pending;
    const uint64_t leads = in_range(b, 0x81, 0x9F) | in_range(b, 0xE0, 0xFC);
    const uint64_t seconds = second_bytes(leads, &carry);
    const uint64_t good_second = in_range(b, 0x40, 0x7E) | in_range(b, 0x80, 0xFC);
    const uint64_t bad_single = equal_to(b, 0x80) | equal_to(b, 0xA0) | in_range(b, 0xFD, 0xFF);
    if (((seconds & ~good_second) | (~seconds & bad_single)) != 0) break;
    if (equal_to(b, 0) != 0) *nul = 1;
    *pending = carry;
    p += 64;
  }
  return static_cast<uint32_t>(p - start);
}

// The same for EUC-JP, for blocks of pairs and SS2 characters (0x8E and
// a byte 0xA1..0xDF: half-width katakana): pending, 1 when the second byte
// of a pair is awaited. A block with SS3 or a byte that no pair holds is
// left to the walk, and so is one that ends in 0x8E.
uint32_t euc_blocks(const uint8_t* p, const uint8_t* end, uint64_t* pending, uint8_t* nul) {
  const uint8_t* const start = p;
  while (end - p >= 64) {
    const Block b = load_block(p);
    const uint64_t high = in_range(b, 0x80, 0xFF);
    const uint64_t ss2 = equal_to(b, 0x8E);
    if ((high & ~(in_range(b, 0xA1, 0xFE) | ss2)) != 0 || (ss2 >> 63) != 0) break;
    uint64_t carry = *pending;
    const uint64_t seconds = second_bytes(high, &carry);
    // Every pair whole, SS2 never a second byte, and after it 0xA1..0xDF.
    const uint64_t bad =
        (seconds & ~high) | (seconds & ss2) | ((ss2 << 1) & ~in_range(b, 0xA1, 0xDF));
    if (bad != 0) break;
    if (equal_to(b, 0) != 0) *nul = 1;
    *pending = carry;
    p += 64;
  }
  return static_cast<uint32_t>(p - start);
}

// What a UTF-8 character begun in one block needs of the next.
struct Utf8Carry {
  uint64_t continuation;  // bits of the next block's bytes that must be continuation bytes
  uint8_t low;            // the range of the next block's first byte when it is one
  uint8_t high;
};

// The same for UTF-8: every continuation byte where a lead byte before it
// calls for one and nowhere else, no byte that begins no character, the
// ranges after 0xE0, 0xED, 0xF0 and 0xF4. carry: what the block before
// left; set for the next.
uint32_t utf8_blocks(const uint8_t* p, const uint8_t* end, Utf8Carry* carry, uint8_t* nul) {
  const uint8_t* const start = p;
  while (end - p >= 64) {
    const Block b = load_block(p);
    const uint64_t high = in_range(b, 0x80, 0xFF);
    const uint64_t cont = in_range(b, 0x80, 0xBF);
    const uint64_t two = in_range(b, 0xC2, 0xDF);
    const uint64_t three = in_range(b, 0xE0, 0xEF);
    const uint64_t four = in_range(b, 0xF0, 0xF4);
    if ((high & ~(cont | two | three | four)) != 0) break;
    const uint64_t wanted = (two << 1) | (three << 1) | (three << 2) | (four << 1) | (four << 2) |
                            (four << 3) | carry->continuation;
    if (wanted != cont) break;
    // The first continuation byte of the block, when the block before
    // ended in a lead byte with a range of its own.
    const uint64_t first = carry->continuation & 1;
    const uint64_t e0 = equal_to(b, 0xE0);
    const uint64_t ed = equal_to(b, 0xED);
    const uint64_t f0 = equal_to(b, 0xF0);
    const uint64_t f4 = equal_to(b, 0xF4);
    const uint64_t bad =
        ((e0 << 1) & ~in_range(b, 0xA0, 0xBF)) | ((ed << 1) & ~in_range(b, 0x80, 0x9F)) |
        ((f0 << 1) & ~in_range(b, 0x90, 0xBF)) | ((f4 << 1) & ~in_range(b, 0x80, 0x8F)) |
        (first & ~in_range(b, carry->low, carry->high));
    if (bad != 0) break;
    if (equal_to(b, 0) != 0) *nul = 1;
    carry->continuation =
        (two >> 63) | (three >> 63) | (three >> 62) | (four >> 63) | (four >> 62) | (four >> 61);
    const uint8_t last = p[63];
    carry->low = last == 0xE0 ? 0xA0 : last == 0xF0 ? 0x90 : 0x80;
    carry->high = last == 0xED ? 0x9F : last == 0xF4 ? 0x8F : 0xBF;
    p += 64;
  }
  return static_cast<uint32_t>(p - start);
}
#endif

// The Shift-JIS walk: singles 0x00..0x7F and 0xA1..0xDF, pairs of a lead
// byte (0x81..0x9F, 0xE0..0xFC) and a second byte 0x40..0x7E or 0x80..0xFC.
// False at the first byte that breaks them.
bool walk_sjis(EncodingGuess* g, const uint8_t* p, const uint8_t* end, const uint8_t* score_end) {
  uint8_t lead = g->sjis_lead;
  const uint8_t* const chunk = p;
  bool start_letter = g->start_letter[SJIS] != 0;
  int64_t sum = take_flank_wait(g, SJIS, p, end);
  const uint8_t* next_blocks = score_end;  // where whole blocks are tried next
  while (p < end) {
#if defined(__SSE2__)
    if (p >= next_blocks) {
      uint64_t pending = lead != 0 ? 1 : 0;
      const uint32_t passed = sjis_blocks(p, end, &pending, &g->nul);
      // Past the scores a waiting lead byte's value no longer matters.
      if (passed != 0) lead = pending != 0 ? 0x81 : 0;
      p += passed;
      next_blocks = p + 64;
      if (p == end) break;
    }
#endif
    if (lead == 0) {
      p += ascii_blocks(p, end);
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
bool walk_euc(EncodingGuess* g, const uint8_t* p, const uint8_t* end, const uint8_t* score_end) {
  uint8_t need = g->euc_need;
  uint8_t first = g->euc_first;
  uint8_t row = g->euc_row;
  const uint8_t* const chunk = p;
  bool start_letter = g->start_letter[EUC] != 0;
  int64_t sum = take_flank_wait(g, EUC, p, end);
  const uint8_t* next_blocks = score_end;  // where whole blocks are tried next
  while (p < end) {
#if defined(__SSE2__)
    // Whole blocks from a place where no character or the second byte of
    // a pair is awaited.
    if (p >= next_blocks && (need == 0 || (need == 1 && first >= 0xA1))) {
      uint64_t pending = need;
      const uint32_t passed = euc_blocks(p, end, &pending, &g->nul);
      if (passed != 0) {
        need = static_cast<uint8_t>(pending);
        first = 0xA1;
      }
      p += passed;
      next_blocks = p + 64;
      if (p == end) break;
    }
#endif
    if (need == 0) {
      p += ascii_blocks(p, end);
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
bool walk_utf8(EncodingGuess* g, const uint8_t* p, const uint8_t* end, const uint8_t* score_end) {
  uint8_t need = g->utf8_need;
  uint8_t low = g->utf8_low;
  uint8_t high = g->utf8_high;
  uint32_t code = g->utf8_code;
  const uint8_t* const chunk = p;
  bool start_letter = g->start_letter[UTF8] != 0;
  int64_t sum = take_flank_wait(g, UTF8, p, end);
  const uint8_t* next_blocks = score_end;  // where whole blocks are tried next
  while (p < end) {
#if defined(__SSE2__)
    if (p >= next_blocks && need == 0) {
      Utf8Carry carry{0, 0x80, 0xBF};
      const uint32_t passed = utf8_blocks(p, end, &carry, &g->nul);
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
#endif
    if (need == 0) {
      p += ascii_blocks(p, end);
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

// Bytes above 0x7F among the length bytes at bytes.
uint64_t count_non_ascii(const uint8_t* bytes, uint32_t length) {
  uint64_t count = 0;
  const uint8_t* p = bytes;
  const uint8_t* const end = bytes + length;
  while (p < end) {
    p += ascii_blocks(p, end);
    const uint8_t* const stop = end - p > 64 ? p + 64 : end;
    for (; p < stop; ++p) count += *p >> 7u;
  }
  return count;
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

void encoding_guess_bytes(EncodingGuess* guess, const uint8_t* bytes, uint32_t length) {
  for (uint32_t i = 0; i < length && guess->length + i < 3; ++i) {
    guess->head[guess->length + i] = bytes[i];
  }
  guess->length += length;
  // Whether any byte is above 0x7F: counted until one is.
  if (guess->non_ascii == 0) guess->non_ascii = count_non_ascii(bytes, length);
  if (guess->valid == 0) {
    if (std::memchr(bytes, 0, length) != nullptr) guess->nul = 1;
    return;
  }
  const uint8_t* const end = bytes + length;
  // Where the scored characters end in this chunk.
  const uint64_t before = guess->length - length;
  const uint64_t scored = before < SCORED_TEXT ? SCORED_TEXT - before : 0;
  const uint8_t* const score_end = bytes + (scored < length ? scored : length);
  if ((guess->valid & READ_SJIS) && !walk_sjis(guess, bytes, end, score_end)) {
    guess->valid = static_cast<uint8_t>(guess->valid & ~READ_SJIS);
  }
  if ((guess->valid & READ_EUC) && !walk_euc(guess, bytes, end, score_end)) {
    guess->valid = static_cast<uint8_t>(guess->valid & ~READ_EUC);
  }
  if ((guess->valid & READ_UTF8) && !walk_utf8(guess, bytes, end, score_end)) {
    guess->valid = static_cast<uint8_t>(guess->valid & ~READ_UTF8);
  }
  if (length != 0) guess->last_letter = is_letter(bytes[length - 1]) ? 1 : 0;
  // The walks that stopped early saw part of the chunk only.
  if (guess->valid == 0 && std::memchr(bytes, 0, length) != nullptr) guess->nul = 1;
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
