// Line cleaning: full-width spaces of a chunk turned into two spaces, the
// trailing blanks of each line stripped, the empty-line limit of option l, and
// the line loop that runs them over one chunk, all in place in the work buffer.
#include "engine/line_clean.h"

#include <bit>
#include <cstring>

#include "console/pc98_console.h"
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
uint8_t clean_vector_level = 255;

namespace {

constexpr uint8_t LF = 0x0A;
constexpr uint8_t CR = 0x0D;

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

}  // namespace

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

bool line_stays(const uint8_t* cleaned, uint16_t produced) {
  const bool empty = (produced == 1 && cleaned[0] == LF) ||
                     (produced == 2 && cleaned[0] == CR && cleaned[1] == LF);
  if (!empty) {
    empty_run = 0;
    return true;
  }
  if (empty_run >= run_settings.blank_limit) return false;
  ++empty_run;
  return true;
}

void line_clean_start() {
  empty_run = 0;
}

namespace {

// Blocks whose masks are taken at once, ahead of the line walk: small enough
// to stay in the first-level cache.
constexpr uint32_t MASK_BATCH = 16;

// The offset of the last LF of the n bytes at p; -1 when there is none.
int32_t last_lf_of(const uint8_t* p, uint32_t n) {
  if (std::endian::native == std::endian::little) {
    for (; n >= 8; n -= 8) {
      const uint64_t at = zero_bytes(load_word(p + n - 8) ^ (LF * EVERY_BYTE));
      if (at != 0) return static_cast<int32_t>(n - 8 + (63 - std::countl_zero(at)) / 8);
    }
  }
  while (n > 0) {
    if (p[--n] == LF) return static_cast<int32_t>(n);
  }
  return -1;
}

// The bits below bit n (all 64 from n = 64 on).
inline uint64_t bits_below(uint32_t n) {
  return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
}

// The walk, the pass below vector level 3, reads each 64-byte block of the
// chunk once, as these masks (bit i stands for byte i of the block); it looks
// one byte past the block, so that a CR LF or a 0x81 0x40 across two blocks is
// seen from the first.
struct LineMasks {
  uint64_t lf;      // LF
  uint64_t keep;    // neither LF, space nor tab
  uint64_t termcr;  // CR followed by LF: a terminator, not content
  uint64_t lead;    // in the lead range
  uint64_t pair81;  // 0x81 followed by 0x40 (whether a lead byte is settled later)
};

// The masks of blocks 64-byte blocks from p, one byte at a time; returns the
// number of LFs in them (REQUIRES: 64 * blocks + 1 bytes readable at p).
uint32_t line_masks_plain(const uint8_t* p, uint32_t blocks, LineMasks* out) {
  uint32_t lines = 0;
  for (uint32_t b = 0; b < blocks; ++b, p += BLOCK) {
    LineMasks m{0, 0, 0, 0, 0};
    for (uint32_t i = 0; i < BLOCK; ++i) {
      const uint64_t bit = uint64_t{1} << i;
      if (p[i] == LF) m.lf |= bit;
      if (p[i] != LF && p[i] != ' ' && p[i] != '\t') m.keep |= bit;
      if (p[i] == CR && p[i + 1] == LF) m.termcr |= bit;
      if (in_lead_range(p[i])) m.lead |= bit;
      if (p[i] == 0x81 && p[i + 1] == 0x40) m.pair81 |= bit;
    }
    lines += static_cast<uint32_t>(std::popcount(m.lf));
    out[b] = m;
  }
  return lines;
}

#if defined(__SSE2__)
// The same with SSE2, 16 bytes at a time.
uint32_t line_masks_sse2(const uint8_t* p, uint32_t blocks, LineMasks* out) {
  uint32_t lines = 0;
  const __m128i lf = _mm_set1_epi8(LF);
  const __m128i cr = _mm_set1_epi8(CR);
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0xA0));
  const __m128i k20 = _mm_set1_epi8(0x20);
  const __m128i k5d = _mm_set1_epi8(0x5D);
  const __m128i k81 = _mm_set1_epi8(static_cast<char>(0x81));
  const __m128i k40 = _mm_set1_epi8(0x40);
  const auto bits = [](__m128i t) {
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(t)));
  };
  for (uint32_t b = 0; b < blocks; ++b, p += BLOCK) {
    LineMasks m{0, 0, 0, 0, 0};
    for (uint32_t q = 0; q < BLOCK; q += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + q));
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + q + 1));
      const __m128i at_lf = _mm_cmpeq_epi8(v, lf);
      const __m128i gone =
          _mm_or_si128(at_lf, _mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, tab)));
      // With bits 7 and 5 flipped the lead range becomes 0x21..0x5C, signed.
      const __m128i x = _mm_xor_si128(v, flip);
      m.lf |= bits(at_lf) << q;
      m.keep |= bits(gone) << q;
      m.termcr |= bits(_mm_and_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(next, lf))) << q;
      m.lead |= bits(_mm_and_si128(_mm_cmpgt_epi8(x, k20), _mm_cmpgt_epi8(k5d, x))) << q;
      m.pair81 |= bits(_mm_and_si128(_mm_cmpeq_epi8(v, k81), _mm_cmpeq_epi8(next, k40))) << q;
    }
    m.keep = ~m.keep;
    lines += static_cast<uint32_t>(std::popcount(m.lf));
    out[b] = m;
  }
  return lines;
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define ZIVRA_WIDE_CLEAN 1
// The same with AVX2, 32 bytes at a time (and the processor's popcnt, which
// every processor with AVX2 has).
__attribute__((target("avx2,popcnt"))) uint32_t line_masks_avx2(const uint8_t* p, uint32_t blocks,
                                                                LineMasks* out) {
  uint32_t lines = 0;
  const __m256i lf = _mm256_set1_epi8(LF);
  const __m256i cr = _mm256_set1_epi8(CR);
  const __m256i space = _mm256_set1_epi8(' ');
  const __m256i tab = _mm256_set1_epi8('\t');
  const __m256i flip = _mm256_set1_epi8(static_cast<char>(0xA0));
  const __m256i k20 = _mm256_set1_epi8(0x20);
  const __m256i k5d = _mm256_set1_epi8(0x5D);
  const __m256i k81 = _mm256_set1_epi8(static_cast<char>(0x81));
  const __m256i k40 = _mm256_set1_epi8(0x40);
  const auto bits = [](__m256i t) __attribute__((target("avx2,popcnt"))) {
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(t)));
  };
  for (uint32_t b = 0; b < blocks; ++b, p += BLOCK) {
    LineMasks m{0, 0, 0, 0, 0};
    for (uint32_t q = 0; q < BLOCK; q += 32) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + q));
      const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + q + 1));
      const __m256i at_lf = _mm256_cmpeq_epi8(v, lf);
      const __m256i gone = _mm256_or_si256(
          at_lf, _mm256_or_si256(_mm256_cmpeq_epi8(v, space), _mm256_cmpeq_epi8(v, tab)));
      const __m256i x = _mm256_xor_si256(v, flip);
      m.lf |= bits(at_lf) << q;
      m.keep |= bits(gone) << q;
      m.termcr |= bits(_mm256_and_si256(_mm256_cmpeq_epi8(v, cr), _mm256_cmpeq_epi8(next, lf)))
                  << q;
      m.lead |= bits(_mm256_and_si256(_mm256_cmpgt_epi8(x, k20), _mm256_cmpgt_epi8(k5d, x))) << q;
      m.pair81 |= bits(_mm256_and_si256(_mm256_cmpeq_epi8(v, k81), _mm256_cmpeq_epi8(next, k40)))
                  << q;
    }
    m.keep = ~m.keep;
    lines += static_cast<uint32_t>(std::popcount(m.lf));
    out[b] = m;
  }
  return lines;
}
#endif

// The masks of blocks blocks from p for the walk, with the widest vector
// operations of level (2 at most); returns the number of LFs in them.
uint32_t line_masks(uint8_t level, const uint8_t* p, uint32_t blocks, LineMasks* out) {
#if defined(ZIVRA_WIDE_CLEAN)
  if (level >= 2) return line_masks_avx2(p, blocks, out);
#endif
#if defined(__SSE2__)
  if (level == 1) return line_masks_sse2(p, blocks, out);
#endif
  (void)level;
  return line_masks_plain(p, blocks, out);
}

// Where the walk is in a chunk. Offsets count from the chunk's first
// byte; the cleaned text goes to the cleaned area at destination.
struct LinePass {
  uint8_t* area;           // the cleaned area; the chunk is at area + CHUNK_START
  uint32_t destination;    // bytes of cleaned text so far
  int32_t kept_from;       // the first byte not yet moved that is to be kept
  int32_t last_lf;         // the last LF walked; -1 before the first
  int32_t last_keep;       // the last byte walked that is neither a blank, an LF nor a
                           // terminator CR; -1 when none
  uint32_t lines;          // LF-terminated lines walked
  uint64_t lead_before;    // bit 0: the last byte of the block before is a lead byte
  uint64_t pair_before;    // bit 0: it is the 0x81 of a full-width space
  uint64_t keep_before;    // the keep bits (blanks settled) of the block before
  uint64_t termcr_before;  // the termcr bits of the block before
};

// The lowest k set bits of bits.
inline uint64_t keep_lowest(uint64_t bits, int k) {
  uint64_t kept = 0;
  for (; k > 0; --k, bits &= bits - 1) kept |= bits & (~bits + 1);
  return kept;
}

// Moves the bytes to be kept, from kept_from up to end, to the destination
// in one move; the destination lies at least 2 bytes before them.
inline void move_kept(LinePass* s, int32_t end) {
  if (end <= s->kept_from) return;
  const uint32_t n = static_cast<uint32_t>(end - s->kept_from);
  std::memmove(s->area + s->destination, s->area + CHUNK_START + s->kept_from, n);
  s->destination += n;
}

// The line that ends in the LF at offset at, which may change: its trailing
// blanks are cut out of the kept bytes, and an empty line beyond the limit of
// option l with them. last: the last kept byte before the LF (-1 none);
// crlf: the LF follows a terminator CR.
inline void settle_line(LinePass* s, int32_t at, int32_t last, bool crlf) {
  const int32_t start = s->last_lf + 1;
  const int32_t content_end = crlf ? at - 1 : at;
  // A content of one CR, stripped, before an LF alone makes CR LF: empty too.
  const bool only_cr = last == start && !crlf && s->area[CHUNK_START + start] == CR;
  if (last >= start && !only_cr) {
    empty_run = 0;
    if (last + 1 < content_end) {
      move_kept(s, last + 1);
      s->kept_from = content_end;  // the terminator goes with the next move
    }
  } else if (empty_run >= run_settings.blank_limit) {
    move_kept(s, start);  // dropped, terminator and all
    s->kept_from = at + 1;
  } else {
    ++empty_run;
    const int32_t end = last + 1 > start ? last + 1 : start;  // after the CR, if any
    if (content_end > end) {
      move_kept(s, end);
      s->kept_from = content_end;
    }
  }
}

// The state of the pass after walking k lines of a chunk: the kept bytes
// moved and the counter moved on as the line loop would have moved it.
void leave_after_lines(LinePass* s) {
  move_kept(s, s->last_lf + 1);
  s->kept_from = s->last_lf + 1;
  if (s->lines != 0) {
    progress_state.line_count += progress_state.display_mode != 0 ? s->lines - 1 : 0;
    progress_step();
  }
}

// The chunk loop without option c at vector level 2 at most: option z's
// conversion, the line ends, the blanks and the lead-byte parity all found
// from the masks of each block in one walk, the kept bytes moved in runs that
// end only where something is cut. Option z's pairs are written as spaces in
// place, up to the chunk's last LF only (at the end of the file, to its end):
// the incomplete last line, read again with the next chunk, is left as read.
ChunkResult clean_by_walk(uint8_t level, uint8_t* area, uint16_t length, bool end_of_file) {
  const bool z = (run_settings.flags & CONVERT_FULLWIDTH) != 0;
  uint8_t* chunk = area + CHUNK_START;
  const uint32_t convert_end =
      end_of_file ? length : static_cast<uint32_t>(last_lf_of(chunk, length) + 1);
  LinePass s{area, 0, 0, -1, -1, 0, 0, 0, 0, 0};
  bool changed = false;
  bool aborted = false;
  LineMasks masks[MASK_BATCH];
  // The whole blocks that have a byte after them in the chunk are read in
  // place; the rest, from tail on, through a copy padded with 0x00.
  const uint32_t tail = length == 0 ? 0 : (length - 1u) / BLOCK * BLOCK;
  for (uint32_t base = 0; base < length && !aborted;) {
    uint32_t count;
    uint32_t batch_lines;
    if (base < tail) {
      count = (tail - base) / BLOCK < MASK_BATCH ? (tail - base) / BLOCK : MASK_BATCH;
      batch_lines = line_masks(level, chunk + base, count, masks);
    } else {
      uint8_t padded[BLOCK + 32] = {};
      std::memcpy(padded, chunk + base, length - base);
      batch_lines = line_masks(level, padded, 1, masks);
      const uint64_t valid = bits_below(length - base);
      masks[0].lf &= valid;
      masks[0].keep &= valid;
      count = 1;
    }
    // The polls of the batch's lines come first, all at once: a Ctrl-C before
    // the k-th of them leaves the lines before it to be cleaned, and no other.
    uint32_t allowed = user_abort_polls(batch_lines);
    const bool abort_in_batch = allowed < batch_lines;
    s.lines += allowed;
    for (uint32_t b = 0; b < count; ++b, base += BLOCK) {
      const LineMasks& m = masks[b];
      const uint64_t leads = lead_bytes(m.lead, s.lead_before);
      const uint64_t pairs = m.pair81 & leads;  // 0x81 lead bytes of full-width spaces
      const uint64_t keep = m.keep & ~m.termcr & ~pairs & ~((pairs << 1) | s.pair_before);
      if (z && pairs != 0 && base < convert_end) {
        // A 0x81 before the end has its 0x40 before it too: neither is an LF.
        uint64_t p = pairs & bits_below(convert_end - base);
        changed |= p != 0;
        for (; p != 0; p &= p - 1) {
          uint8_t* at = chunk + base + std::countr_zero(p);
          at[0] = ' ';
          at[1] = ' ';
        }
      }
      // An LF whose content ends in a kept byte ends a line that stays as it
      // is; the others are settled one by one.
      const uint64_t crlf = (m.termcr << 1) | (s.termcr_before >> 63);
      const uint64_t plain = m.lf & ((~crlf & ((keep << 1) | (s.keep_before >> 63))) |
                                     (crlf & ((keep << 2) | (s.keep_before >> 62))));
      uint64_t lfs = m.lf;
      if (lfs != 0) {
        if (abort_in_batch) {
          const uint32_t polls = static_cast<uint32_t>(std::popcount(lfs));
          if (polls > allowed) {
            aborted = true;
            lfs = keep_lowest(m.lf, static_cast<int>(allowed));
          } else {
            allowed -= polls;
          }
        }
        // Only the lines that may change are walked one by one.
        uint64_t walked = 0;  // the bits up to the last line settled
        for (uint64_t odd = lfs & ~plain; odd != 0; odd &= odd - 1) {
          const uint32_t j = static_cast<uint32_t>(std::countr_zero(odd));
          const uint64_t below = (uint64_t{1} << j) - 1;
          if ((lfs & below & ~walked) != 0) empty_run = 0;  // a line that stays as it is
          const uint64_t lf_below = lfs & below;
          if (lf_below != 0)
            s.last_lf = static_cast<int32_t>(base + 63 - std::countl_zero(lf_below));
          const uint64_t keep_below = keep & below;
          const int32_t last = keep_below != 0
                                   ? static_cast<int32_t>(base + 63 - std::countl_zero(keep_below))
                                   : s.last_keep;
          const int32_t at = static_cast<int32_t>(base + j);
          settle_line(&s, at, last, ((crlf >> j) & 1) != 0);
          s.last_lf = at;
          walked = (below << 1) | 1;
        }
        if ((lfs & ~walked) != 0) {
          empty_run = 0;
          s.last_lf = static_cast<int32_t>(base + 63 - std::countl_zero(lfs));
        }
        if (aborted) break;
      }
      if (keep != 0) s.last_keep = static_cast<int32_t>(base + 63 - std::countl_zero(keep));
      s.lead_before = leads >> 63;
      s.pair_before = pairs >> 63;
      s.keep_before = keep;
      s.termcr_before = m.termcr;
    }
  }
  if (changed) current_file.content_changed = 1;
  // The call of the line loop that finds no line is polled too.
  if (!aborted && user_abort_pending()) aborted = true;
  ChunkResult result{CHUNK_ABORTED, 0, 0};
  if (aborted) {
    leave_after_lines(&s);
  } else if (s.lines == 0 && !end_of_file) {
    // No LF in a chunk that does not end the file: a line too long.
    progress_step();
    result = ChunkResult{CHUNK_LINE_TOO_LONG, 0, length};
  } else {
    const int32_t start = s.last_lf + 1;
    if (end_of_file) {
      // The last line of the file, without a terminator: kept stripped.
      move_kept(&s, s.last_keep >= start ? s.last_keep + 1 : start);
    } else {
      move_kept(&s, start);
    }
    s.kept_from = start;
    progress_count_lines(s.lines);
    result = ChunkResult{CHUNK_CLEANED, static_cast<uint16_t>(s.destination),
                         static_cast<uint16_t>(end_of_file ? 0 : length - start)};
  }
  current_file.source = static_cast<uint16_t>(CHUNK_START + s.kept_from);
  current_file.destination = static_cast<uint16_t>(s.destination);
  current_file.remaining = static_cast<uint16_t>(length - s.kept_from);
  return result;
}

#if defined(ZIVRA_WIDE_CLEAN)
// The pass at vector level 3 sorts the bytes of each block of a batch by what
// the cleaning does with them (bit i of a word stands for byte i of the
// block): every byte is exactly one of content, blank or line end (LF,
// terminator CR, or a byte past the chunk). Each kind of byte has a table of
// its own, a word a block, written and read 8 words at once: the words past a
// batch's blocks, up to the next 8, hold nothing of meaning. A batch is of
// PACK_BATCH blocks, eight times the walk's (8 KB): the sorted bytes (8 KB
// too) and the blocks themselves still fit the first-level cache, and the
// batch's fixed work (the trailing blanks followed past it, the polls, the
// limits) weighs a quarter of what it weighs with batches of 2 KB.
constexpr uint32_t PACK_BATCH = 8 * MASK_BATCH;
static_assert(PACK_BATCH % 8 == 0);
struct alignas(64) BatchBytes {
  uint64_t lf[PACK_BATCH];        // LF
  uint64_t termcr[PACK_BATCH];    // CR followed by LF
  uint64_t cr_start[PACK_BATCH];  // a CR that is content, at the start of a line
  uint64_t content[PACK_BATCH];   // neither blank nor line end, nor a CR at the start of a
                                  // line (no blank is ever right before one); it and
                                  // blank only for the blocks whose trailing blanks are
                                  // left to trailing_blanks_avx512
  uint64_t blank[PACK_BATCH];     // space, tab, or either byte of a full-width space
  uint64_t pairs[PACK_BATCH];     // either byte of a full-width space (its 0x81 a lead byte)
  uint64_t full[PACK_BATCH];      // LFs of lines with content
  uint64_t trailing[PACK_BATCH];  // the blanks whose next byte other than a blank is content
                                  // in the block; once settled, the trailing blanks
};

// What sorting a block's bytes carries to the next block.
struct SortCarry {
  uint64_t lead_before;           // bit 0: the last byte of the block before is a lead byte
  uint64_t pair_before;           // bit 0: it is the 0x81 of a full-width space
  uint64_t lf_before;             // bit 0: it is an LF (or the chunk begins: a line begins here)
  unsigned char content_in_line;  // the line open at the end of the block has content
};

// A sum of two words and a carry, and the carry out of it.
struct AddResult {
  uint64_t sum;
  unsigned char carry;
};
inline AddResult add_with_carry(uint64_t a, uint64_t b, unsigned char carry) {
  const uint64_t partial = a + b;
  const uint64_t sum = partial + carry;
  return {sum, static_cast<unsigned char>((partial < a) | (sum < partial))};
}

// The bytes of a block that are blanks whose next byte other than a blank,
// within the block, is content (not a line end): the fill of content down
// through the blanks below it. Every other blank below the block's last byte
// that is no blank is a trailing blank.
inline uint64_t blanks_before_content(uint64_t content, uint64_t blank) {
  uint64_t fill = content;
  uint64_t gate = blank;
  fill |= (fill >> 1) & gate;
  gate &= gate >> 1;
  fill |= (fill >> 2) & gate;
  gate &= gate >> 2;
  fill |= (fill >> 4) & gate;
  gate &= gate >> 4;
  fill |= (fill >> 8) & gate;
  gate &= gate >> 8;
  fill |= (fill >> 16) & gate;
  gate &= gate >> 16;
  fill |= (fill >> 32) & gate;
  return fill & blank;
}

// GCC 12 takes the undefined register some AVX-512 operations start from for
// an uninitialized variable (its bug 105593): the warning is off here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// What each of n words (n at most 8) gets from the word before it, as bits
// (bit 0: carry_in): word i passes on bit i of out, or, where bit i of through
// is set, what it got itself. *carry_out: what the last word passes on.
inline uint32_t word_carries(uint32_t out, uint32_t through, uint32_t carry_in, uint32_t n,
                             uint64_t* carry_out) {
  if (through == 0) {
    *carry_out = (out >> (n - 1)) & 1;
    return ((out << 1) | carry_in) & ((1u << n) - 1);
  }
  uint32_t got = 0;
  uint32_t c = carry_in;
  for (uint32_t i = 0; i < n; ++i) {
    got |= c << i;
    c = ((through >> i) & 1) != 0 ? c : (out >> i) & 1;
  }
  *carry_out = c;
  return got;
}

// The same from the last word back: word i gets from word i + 1 (the last
// word: carry_in); *carry_out: what the first word passes on.
inline uint32_t word_carries_back(uint32_t out, uint32_t through, uint32_t carry_in, uint32_t n,
                                  uint32_t* carry_out) {
  if (through == 0) {
    *carry_out = out & 1;
    return ((out >> 1) | (carry_in << (n - 1))) & ((1u << n) - 1);
  }
  uint32_t got = 0;
  uint32_t c = carry_in;
  for (uint32_t i = n; i-- > 0;) {
    got |= c << i;
    c = ((through >> i) & 1) != 0 ? c : (out >> i) & 1;
  }
  *carry_out = c;
  return got;
}

// The 8 bit planes of n blocks (n at most 8) from p: plane k as 8 words, word
// b standing for block b (the words from n up 0), bit i of the word for byte i
// of the block (REQUIRES: 64 * n bytes readable at p). One affine operation
// turns each 8 bytes of a block over as an 8 by 8 bit matrix (byte k of the
// result: bit k of each byte), and three rounds of byte permutations of two
// registers each gather the bytes of each plane, halving the planes and
// doubling the blocks a register holds at each round. The bits of each byte
// of a plane come out in the reverse order (bit 7 - i for byte i of the 8):
// the classes made of them are turned back by byte_order_avx512.
struct BitPlanes {
  __m512i plane[8];
};

// The byte permutations of the rounds: round r (1 to 3) gives output byte i
// from byte index[r - 1][half][i] of its two registers (64 and up: the second).
// Round 1 takes blocks 2c and 2c + 1 (one register each, planes k at byte
// 8q + k) to planes 4h to 4h + 3 (byte 16 k' + 8 block + q); round 2 takes
// those of blocks 4m to 4m + 1 and of 4m + 2 to 4m + 3 to 2 planes each (byte
// 32 k' + 8 block + q); round 3 those of blocks 0-3 and of 4-7 to one plane
// each (byte 8 block + q).
struct PlaneRounds {
  uint8_t index[3][2][64];
};
constexpr PlaneRounds plane_rounds() {
  PlaneRounds r{};
  for (uint32_t h = 0; h < 2; ++h) {
    for (uint32_t i = 0; i < 64; ++i) {
      const uint32_t q = i % 8;
      const uint32_t block = (i / 8) % 2;
      const uint32_t k = i / 16;
      r.index[0][h][i] = static_cast<uint8_t>(block * 64 + 8 * q + 4 * h + k);
      const uint32_t block4 = (i / 8) % 4;
      const uint32_t k2 = i / 32;
      r.index[1][h][i] =
          static_cast<uint8_t>((block4 / 2) * 64 + (2 * h + k2) * 16 + (block4 % 2) * 8 + q);
      const uint32_t block8 = i / 8;
      r.index[2][h][i] = static_cast<uint8_t>((block8 / 4) * 64 + h * 32 + (block8 % 4) * 8 + q);
    }
  }
  return r;
}
alignas(64) constexpr PlaneRounds PLANE_ROUNDS = plane_rounds();

__attribute__((target("avx512f,avx512bw,avx512vbmi,gfni"), always_inline)) inline BitPlanes
bit_planes_avx512(const uint8_t* p, uint32_t n) {
  // Byte j of every word: bit j alone, so that byte j of the affine result
  // holds bit j of each of the word's 8 bytes.
  const __m512i select = _mm512_set1_epi64(static_cast<int64_t>(0x8040201008040201ULL));
  __m512i w[8];
#pragma GCC unroll 8
  for (uint32_t b = 0; b < 8; ++b) {
    w[b] = b < n ? _mm512_gf2p8affine_epi64_epi8(select, _mm512_loadu_si512(p + b * BLOCK), 0)
                 : _mm512_setzero_si512();
  }
  __m512i round[3][2];
#pragma GCC unroll 3
  for (uint32_t r = 0; r < 3; ++r) {
    round[r][0] = _mm512_load_si512(PLANE_ROUNDS.index[r][0]);
    round[r][1] = _mm512_load_si512(PLANE_ROUNDS.index[r][1]);
  }
  // x[2c + h]: planes 4h to 4h + 3 of blocks 2c and 2c + 1.
  __m512i x[8];
#pragma GCC unroll 4
  for (uint32_t c = 0; c < 4; ++c) {
#pragma GCC unroll 2
    for (uint32_t h = 0; h < 2; ++h) {
      x[2 * c + h] = _mm512_permutex2var_epi8(w[2 * c], round[0][h], w[2 * c + 1]);
    }
  }
  // y[4m + 2h + g]: planes 4h + 2g and 4h + 2g + 1 of blocks 4m to 4m + 3.
  __m512i y[8];
#pragma GCC unroll 2
  for (uint32_t m = 0; m < 2; ++m) {
#pragma GCC unroll 2
    for (uint32_t h = 0; h < 2; ++h) {
#pragma GCC unroll 2
      for (uint32_t g = 0; g < 2; ++g) {
        y[4 * m + 2 * h + g] =
            _mm512_permutex2var_epi8(x[4 * m + h], round[1][g], x[4 * m + 2 + h]);
      }
    }
  }
  BitPlanes planes;
#pragma GCC unroll 4
  for (uint32_t j = 0; j < 4; ++j) {
#pragma GCC unroll 2
    for (uint32_t e = 0; e < 2; ++e) {
      planes.plane[2 * j + e] = _mm512_permutex2var_epi8(y[j], round[2][e], y[4 + j]);
    }
  }
  return planes;
}

// The bits of each byte of x in the reverse order.
__attribute__((target("avx512f,avx512bw,gfni"), always_inline)) inline __m512i byte_order_avx512(
    __m512i x) {
  return _mm512_gf2p8affine_epi64_epi8(
      x, _mm512_set1_epi64(static_cast<int64_t>(0x8040201008040201ULL)), 0);
}

// The bits of each word of x in the reverse order.
__attribute__((target("avx512f,avx512bw,gfni"), always_inline)) inline __m512i reverse_words_avx512(
    __m512i x) {
  const __m512i bytes_turned =
      _mm512_set_epi8(8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                      14, 15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4,
                      5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
  return byte_order_avx512(_mm512_shuffle_epi8(x, bytes_turned));
}

// The bytes of 8 blocks sorted into the classes the pass needs, 8 words each,
// bit i of word b for byte i of block b; the words from n up are 0.
struct ByteClasses {
  __m512i lf;     // LF
  __m512i cr;     // CR
  __m512i blank;  // space or tab
  __m512i lead;   // in the lead range
  __m512i at81;   // 0x81
  __m512i at40;   // 0x40
};
// The classes from the bit planes, each a few ternary operations (the truth
// table of a, b, c: bit 4a + 2b + c of the immediate).
__attribute__((target("avx512f,avx512bw,avx512vbmi,gfni"), always_inline)) inline ByteClasses
classes_avx512(const uint8_t* p, uint32_t n) {
  const BitPlanes bp = bit_planes_avx512(p, n);
  const __m512i* q = bp.plane;
  const __m512i high3_zero = _mm512_ternarylogic_epi64(q[7], q[6], q[5], 0x01);  // ~7 ~6 ~5
  const __m512i high_zero = _mm512_andnot_si512(q[4], high3_zero);               // 0x0?
  const __m512i low3_zero = _mm512_ternarylogic_epi64(q[3], q[2], q[1], 0x01);   // ~3 ~2 ~1
  const __m512i low_zero = _mm512_andnot_si512(q[0], low3_zero);                 // 0x?0
  // 0x0A: bits 3 and 1; 0x09 and 0x0D: bits 3 and 0, and 2 for 0x0D.
  const __m512i bits31 = _mm512_ternarylogic_epi64(q[3], q[1], q[2], 0x40);  // 3 1 ~2
  const __m512i lf = _mm512_ternarylogic_epi64(high_zero, bits31, q[0], 0x40);
  const __m512i bits30 = _mm512_ternarylogic_epi64(high_zero, q[3], q[0], 0x80);
  const __m512i cr = _mm512_ternarylogic_epi64(bits30, q[2], q[1], 0x40);   // 2 ~1
  const __m512i tab = _mm512_ternarylogic_epi64(bits30, q[2], q[1], 0x10);  // ~2 ~1
  // 0x20 and 0x40: bit 5 or bit 6 alone.
  const __m512i high74_zero = _mm512_ternarylogic_epi64(q[7], q[4], low_zero, 0x02);
  const __m512i space = _mm512_ternarylogic_epi64(high74_zero, q[5], q[6], 0x40);
  const __m512i at40 = _mm512_ternarylogic_epi64(high74_zero, q[6], q[5], 0x40);
  // 0x81..0x9F: 100x xxxx but 0x80; 0xE0..0xFC: 111x xxxx but 0xFD..0xFF.
  const __m512i high100 = _mm512_ternarylogic_epi64(q[7], q[6], q[5], 0x10);  // 7 ~6 ~5
  const __m512i high111 = _mm512_ternarylogic_epi64(q[7], q[6], q[5], 0x80);
  const __m512i low4_zero = _mm512_andnot_si512(q[4], low3_zero);  // ~4 ~3 ~2 ~1
  const __m512i at81 = _mm512_ternarylogic_epi64(high100, low4_zero, q[0], 0x80);
  const __m512i bits432 = _mm512_ternarylogic_epi64(q[4], q[3], q[2], 0x80);
  const __m512i over_fc = _mm512_ternarylogic_epi64(bits432, q[1], q[0], 0xE0);  // 4 3 2, 1 or 0
  const __m512i at80 = _mm512_andnot_si512(q[0], low4_zero);
  // (100 and not 0x80) or (111 and not over 0xFC)
  const __m512i lead_low = _mm512_andnot_si512(at80, high100);
  const __m512i lead = _mm512_ternarylogic_epi64(over_fc, high111, lead_low, 0xAE);
  ByteClasses c;
  c.lf = byte_order_avx512(lf);
  c.cr = byte_order_avx512(cr);
  c.blank = byte_order_avx512(_mm512_or_si512(space, tab));
  c.lead = byte_order_avx512(lead);
  c.at81 = byte_order_avx512(at81);
  c.at40 = byte_order_avx512(at40);
  return c;
}

// The word after n words of 8, none for n = 8.
inline __mmask8 words_after(uint32_t n) {
  return static_cast<__mmask8>(1u << n);
}

// What x's bits say of the byte after each: bit i of word b is bit i + 1 of
// it, bit 63 bit 0 of word b + 1, and for word n - 1, the last of n, after.
__attribute__((target("avx512f,avx512vbmi2"), always_inline)) inline __m512i next_bytes_avx512(
    __m512i x, uint32_t n, bool after) {
  const __m512i a = _mm512_set1_epi64(after ? 1 : 0);
  const __m512i ext = _mm512_mask_mov_epi64(x, words_after(n), a);
  return _mm512_shrdi_epi64(x, _mm512_alignr_epi64(a, ext, 1), 1);
}

// A word of 8 with bit 63 of x (0 or 1) set in each.
__attribute__((target("avx512f"), always_inline)) inline __m512i top_word(uint64_t x) {
  return _mm512_set1_epi64(static_cast<int64_t>(x << 63));
}

// Bit 63 of the last word of x.
__attribute__((target("avx512f"), always_inline)) inline uint64_t top_bit(__m512i x) {
  return static_cast<uint64_t>(_mm256_extract_epi64(_mm512_extracti64x4_epi64(x, 1), 3)) >> 63;
}

// Word n - 1 of x, the last of n, as the last word: for n = 8, x itself,
// with no permutation.
__attribute__((target("avx512f"), always_inline)) inline __m512i last_word(__m512i x, uint32_t n) {
  return n == 8 ? x : _mm512_permutexvar_epi64(_mm512_set1_epi64(n - 1), x);
}

// Bit 0 of word i: bit 63 of word i - 1 of x; for word 0, bit 63 of word 7 of
// before. The other bits 0.
__attribute__((target("avx512f"), always_inline)) inline __m512i words_before(__m512i x,
                                                                              __m512i before) {
  return _mm512_srli_epi64(_mm512_alignr_epi64(x, before, 7), 63);
}

// What x's bits say of the byte before each: bit i + 1 of word b is bit i of
// it, bit 0 bit 63 of word b - 1, and for word 0, bit 63 of the last word of
// before.
__attribute__((target("avx512f,avx512vbmi2"), always_inline)) inline __m512i bytes_before_avx512(
    __m512i x, __m512i before) {
  return _mm512_shldi_epi64(x, _mm512_alignr_epi64(x, before, 7), 1);
}

// The trailing blanks of n blocks (n at most 8), the blanks whose next byte
// other than a blank is a line end: those of each block on its own (kept: the
// blanks before content within the block, as line_masks_avx512 finds them),
// and the runs at the blocks' ends settled from the last block back. *after:
// on entry, the first byte after the last block is content or a blank before
// content; on return, the same for the first byte of the first block.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2,avx512cd,popcnt,bmi,bmi2"),
               always_inline)) inline __m512i
trailing_of_group(__m512i blank, __m512i content, __m512i kept, uint32_t n, uint32_t* after) {
  const __m512i ones = _mm512_set1_epi64(-1);
  const __m512i one = _mm512_set1_epi64(1);
  const __mmask8 words = static_cast<__mmask8>((1u << n) - 1);
  // The blanks above each word's last byte that is no blank.
  const __m512i stops_below = _mm512_lzcnt_epi64(_mm512_andnot_si512(blank, ones));
  const __m512i at_end = _mm512_andnot_si512(_mm512_srlv_epi64(ones, stops_below), blank);
  const __m512i passes = _mm512_and_si512(_mm512_or_si512(content, kept), one);
  const uint32_t through = _mm512_mask_cmpeq_epi64_mask(words, blank, ones);
  __m512i all_kept;
  if (through == 0) {
    // Without a word of blanks alone, each word gets what the word after
    // it passes on, the last of them after.
    const __m512i last = _mm512_set1_epi64(*after);
    const __m512i gets = _mm512_sub_epi64(
        _mm512_setzero_si512(),
        _mm512_alignr_epi64(last, _mm512_mask_mov_epi64(passes, words_after(n), last), 1));
    all_kept = _mm512_ternarylogic_epi64(kept, at_end, gets, 0xF8);  // a | (b & c)
    *after = static_cast<uint32_t>(_mm_cvtsi128_si64(_mm512_castsi512_si128(passes)));
  } else {
    const __mmask8 gets = static_cast<__mmask8>(
        word_carries_back(_mm512_test_epi64_mask(passes, passes), through, *after, n, after));
    all_kept = _mm512_mask_or_epi64(kept, gets, kept, at_end);
  }
  return _mm512_andnot_si512(all_kept, blank);
}

// The trailing blanks of the blocks from first (a multiple of 8) to count,
// settled from the last block back, over the blanks before content of each
// block in k->trailing. content_after: the first byte after the last block is
// content, or a blank before content.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2,avx512cd,popcnt,bmi,bmi2"))) void
trailing_blanks_avx512(BatchBytes* k, uint32_t first, uint32_t count, bool content_after) {
  uint32_t after = content_after ? 1 : 0;
  for (uint32_t g = (count - 1) / 8 * 8;; g -= 8) {
    const uint32_t n = count - g < 8 ? count - g : 8;
    const __m512i trailing =
        trailing_of_group(_mm512_load_si512(k->blank + g), _mm512_load_si512(k->content + g),
                          _mm512_load_si512(k->trailing + g), n, &after);
    _mm512_store_si512(k->trailing + g, trailing);
    if (g == first) break;
  }
}

// The bytes of blocks 64-byte blocks from p sorted into out, the lead bytes
// by the parity rule and so the full-width spaces among them; returns the
// number of LFs in them (REQUIRES: 64 * blocks + 1 bytes readable at p). The
// masks of 8 blocks at once as the 8 words of a register, made from the bit
// planes of their bytes; only the bits carried from block to block taken one
// block at a time. The trailing blanks of each 8 blocks are settled as soon as
// the first block of the next 8 tells what follows them, unless it is all
// blanks; *unsettled: the first block from which they are left to
// trailing_blanks_avx512 (the last 8 at least), whose tables hold the blanks,
// the content and the blanks before content of each of those blocks.
__attribute__((
    target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,avx512cd,avx512vpopcntdq,"
           "gfni,popcnt,bmi,bmi2"))) uint32_t
line_masks_avx512(const uint8_t* p, uint32_t blocks, SortCarry* carry, BatchBytes* out,
                  uint32_t* unsettled) {
  const __m512i ones = _mm512_set1_epi64(-1);
  const __m512i one = _mm512_set1_epi64(1);
  const __m512i zero = _mm512_setzero_si512();
  const __m512i even = _mm512_set1_epi64(static_cast<int64_t>(EVEN_BITS));
  // What goes from one group of 8 blocks to the next, as bit 63 of the last word.
  __m512i lead_last = top_word(carry->lead_before);
  __m512i pair_last = top_word(carry->pair_before);
  __m512i lf_last = top_word(carry->lf_before);
  __m512i sum_last = top_word(carry->content_in_line);
  __m512i line_counts = zero;  // the LFs of each word of the groups so far
  // The trailing blanks of a group are settled as soon as the next group's
  // first block tells what follows its last: the groups from settled_to on
  // wait, those after the first of them in the tables, the last one in held.
  uint32_t settled_to = 0;
  __m512i held_blank = zero;
  __m512i held_content = zero;
  __m512i held_kept = zero;
  // The classes of the next group are made before the masks of this one:
  // the permutes that gather them take long, so the processor starts them
  // first and works on this group's masks meanwhile.
  ByteClasses next = classes_avx512(p, blocks < 8 ? blocks : 8);
  for (uint32_t g = 0; g < blocks; g += 8) {
    const uint32_t n = blocks - g < 8 ? blocks - g : 8;
    const __mmask8 words = static_cast<__mmask8>((1u << n) - 1);
    const uint8_t* q = p + g * BLOCK;
    const ByteClasses k = next;
    if (g + 8 < blocks) {
      next = classes_avx512(q + 8 * BLOCK, blocks - g - 8 < 8 ? blocks - g - 8 : 8);
    }
    const uint8_t after = q[n * BLOCK];
    const __m512i next_lf = next_bytes_avx512(k.lf, n, after == LF);
    const __m512i m_lf = k.lf;
    const __m512i m_keep = _mm512_maskz_ternarylogic_epi64(words, k.lf, k.blank, k.blank, 0x03);
    const __m512i m_termcr = _mm512_and_si512(k.cr, next_lf);
    const __m512i m_lonecr = _mm512_andnot_si512(next_lf, k.cr);
    const __m512i m_lead = k.lead;
    const __m512i m_pair81 = _mm512_and_si512(k.at81, next_bytes_avx512(k.at40, n, after == 0x40));
    const auto top_bits = [&](__m512i x) __attribute__((target("avx512f"))) {
      return static_cast<uint32_t>(_mm512_cmplt_epi64_mask(x, zero));
    };
    // lead_bytes of each word with no lead byte before it, then the parity
    // of each word's first run turned where the word before ends in one.
    // Only a word of lead bytes alone passes on what it gets: without one,
    // each word gets what the word before ends in.
    const __m512i starts = _mm512_andnot_si512(_mm512_slli_epi64(m_lead, 1), m_lead);
    const __m512i even_runs =
        _mm512_andnot_si512(_mm512_add_epi64(m_lead, _mm512_and_si512(starts, even)), m_lead);
    const __m512i leads0 =
        _mm512_or_si512(_mm512_and_si512(even_runs, even),
                        _mm512_andnot_si512(even, _mm512_andnot_si512(even_runs, m_lead)));
    const __m512i first_run = _mm512_andnot_si512(_mm512_add_epi64(m_lead, one), m_lead);
    const uint32_t lead_through = _mm512_mask_cmpeq_epi64_mask(words, m_lead, ones);
    __m512i leads;
    if (lead_through == 0) {
      const __m512i lead_in = _mm512_sub_epi64(zero, words_before(leads0, lead_last));
      leads = _mm512_ternarylogic_epi64(leads0, first_run, lead_in, 0x78);  // a ^ (b & c)
    } else {
      uint64_t lead_before = top_bit(lead_last);
      const __mmask8 lead_in = static_cast<__mmask8>(word_carries(
          top_bits(leads0), lead_through, static_cast<uint32_t>(lead_before), n, &lead_before));
      leads = _mm512_mask_xor_epi64(leads0, lead_in, leads0, first_run);
    }
    lead_last = last_word(leads, n);
    const __m512i p81 = _mm512_and_si512(m_pair81, leads);
    const __m512i pairs = _mm512_or_si512(p81, bytes_before_avx512(p81, pair_last));
    pair_last = last_word(p81, n);
    const __m512i line_start = bytes_before_avx512(m_lf, lf_last);
    lf_last = last_word(m_lf, n);
    const __m512i cr_start = _mm512_and_si512(m_lonecr, line_start);
    const __m512i content = _mm512_andnot_si512(
        cr_start, _mm512_andnot_si512(pairs, _mm512_andnot_si512(m_termcr, m_keep)));
    const __m512i not_lf = _mm512_andnot_si512(m_lf, ones);
    const __m512i blank = _mm512_or_si512(_mm512_andnot_si512(m_keep, not_lf), pairs);
    // The LFs of lines with content, the carries of the sums taken word by
    // word: a word whose sum overflows passes one on (bit 63 of the majority
    // of the two words and the sum turned over), a word whose sum is all ones
    // passes on what it gets.
    const __m512i sum0 = _mm512_add_epi64(not_lf, content);
    const uint32_t sum_through = _mm512_mask_cmpeq_epi64_mask(words, sum0, ones);
    __m512i full;
    if (sum_through == 0) {
      const __m512i overflows = _mm512_ternarylogic_epi64(not_lf, content, sum0, 0xD4);
      full = _mm512_and_si512(_mm512_add_epi64(sum0, words_before(overflows, sum_last)), m_lf);
      sum_last = last_word(overflows, n);
    } else {
      uint64_t content_in_line = top_bit(sum_last);
      const __mmask8 sum_in = static_cast<__mmask8>(
          word_carries(_mm512_cmplt_epu64_mask(sum0, not_lf), sum_through,
                       static_cast<uint32_t>(content_in_line), n, &content_in_line));
      full = _mm512_and_si512(_mm512_mask_add_epi64(sum0, sum_in, sum0, one), m_lf);
      sum_last = top_word(content_in_line);
    }
    // blanks_before_content, word by word, with the words turned over: a
    // run of blanks before content then lies right above a content bit, and
    // the sum of the blanks and the run's lowest bit carries through the run
    // and clears it.
    const __m512i turned_content = reverse_words_avx512(content);
    const __m512i turned_blank = reverse_words_avx512(blank);
    const __m512i before_content = reverse_words_avx512(_mm512_andnot_si512(
        _mm512_add_epi64(turned_blank,
                         _mm512_and_si512(_mm512_slli_epi64(turned_content, 1), turned_blank)),
        turned_blank));
    _mm512_store_si512(out->lf + g, m_lf);
    line_counts = _mm512_add_epi64(line_counts, _mm512_popcnt_epi64(m_lf));
    _mm512_store_si512(out->termcr + g, m_termcr);
    _mm512_store_si512(out->cr_start + g, cr_start);
    _mm512_store_si512(out->pairs + g, pairs);
    _mm512_store_si512(out->full + g, full);
    if (g != 0) {
      // The group before waits on this one. Unless this group's first block
      // is all blanks, its first byte tells what follows the group before.
      const uint64_t first_blank =
          static_cast<uint64_t>(_mm_cvtsi128_si64(_mm512_castsi512_si128(blank)));
      if (settled_to == g - 8 && first_blank != ~uint64_t{0}) {
        uint32_t follows = static_cast<uint32_t>(
            _mm_cvtsi128_si64(_mm512_castsi512_si128(_mm512_or_si512(content, before_content))) &
            1);
        _mm512_store_si512(out->trailing + g - 8,
                           trailing_of_group(held_blank, held_content, held_kept, 8, &follows));
        settled_to = g;
      } else {
        _mm512_store_si512(out->content + g - 8, held_content);
        _mm512_store_si512(out->blank + g - 8, held_blank);
        _mm512_store_si512(out->trailing + g - 8, held_kept);
      }
    }
    held_blank = blank;
    held_content = content;
    held_kept = before_content;
  }
  if (blocks != 0) {
    const uint32_t g = (blocks - 1) / 8 * 8;
    _mm512_store_si512(out->content + g, held_content);
    _mm512_store_si512(out->blank + g, held_blank);
    _mm512_store_si512(out->trailing + g, held_kept);
  }
  *unsettled = settled_to;
  carry->lead_before = top_bit(lead_last);
  carry->pair_before = top_bit(pair_last);
  carry->lf_before = top_bit(lf_last);
  carry->content_in_line = static_cast<unsigned char>(top_bit(sum_last));
  return static_cast<uint32_t>(_mm512_reduce_add_epi64(line_counts));
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Where a run of blanks that goes on past a batch ends.
struct BlankRun {
  uint32_t stop;  // the offset of the first byte that is no blank, or the chunk's length
  bool content;   // that byte is content, not a line end (the chunk's end counts as one)
};

// Follows the blanks of the chunk from at on. lead_before: the byte before at
// is a lead byte; pair_before: it is the 0x81 of a full-width space, so that
// the byte at is its 0x40.
BlankRun follow_blanks(const uint8_t* chunk, uint32_t at, uint32_t length, bool lead_before,
                       bool pair_before) {
  bool lead = lead_before;
  if (pair_before) {
    ++at;
    lead = false;
  }
  while (at < length) {
    const uint8_t c = chunk[at];
    if (c == ' ' || c == '\t') {
      ++at;
      lead = false;
    } else if (c == 0x81 && !lead && at + 1 < length && chunk[at + 1] == 0x40) {
      at += 2;
    } else {
      return {at, !(c == LF || (c == CR && at + 1 < length && chunk[at + 1] == LF))};
    }
  }
  return {length, false};
}

// Packs the kept bytes of the block at source to destination (in the
// cleaned area or the room given for it), those of spaces written as spaces:
// packed in a register and stored whole (over bytes of its own block already
// read, or bytes after the cleaned text that a later block overwrites), or,
// when exact, through a mask of as many bytes as there are.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2,popcnt"), always_inline)) inline void
pack_block_avx512(const uint8_t* source, uint64_t keep, uint64_t spaces, uint8_t* destination,
                  bool exact) {
  const __m512i v = _mm512_mask_mov_epi8(_mm512_loadu_si512(source), spaces, _mm512_set1_epi8(' '));
  const __m512i packed = _mm512_maskz_compress_epi8(keep, v);
  if (!exact) {
    _mm512_storeu_si512(destination, packed);
  } else {
    const uint32_t n = static_cast<uint32_t>(std::popcount(keep));
    _mm512_mask_storeu_epi8(destination, bits_below(n), packed);
  }
}

// What the pass carries from one block to the next.
struct PackPass {
  uint32_t destination;          // bytes of cleaned text so far
  int32_t last_lf;               // the last LF of the lines cleaned; -1 before the first
  uint64_t line_keep;            // the bytes kept of the block of the last LF
  uint32_t line_destination;     // where the first of them went
  uint32_t lines;                // LF-terminated lines polled and cleaned
  uint64_t termcr_before;        // bit 0: the last byte of the block before is a
                                 // terminator CR
  unsigned char cr_starts_line;  // the open line begins with a CR that is content
  uint64_t any_pairs;            // full-width spaces seen, which option z converts
};

// Packs the 8 blocks from source, less the bytes of drops (a word a block),
// to out from offset to on, the bytes of option z's pairs (Z) written as
// spaces (a dropped pair's spaces go with it); *at_h gets where block h's kept
// bytes went (to, for h past the 8). Returns the offset after them. Where each
// block's bytes go, the sum of the counts before it, is taken in a general
// register from block to block: a sum in vector registers would reach the
// blocks only through memory; and only block h's is kept, in a register, as a
// store for each block slows the blocks' own stores. One loop for each value
// of Z, so that no block tests it.
template <bool Z>
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2,popcnt"),
               always_inline)) inline uint32_t
pack_eight_blocks(const uint8_t* source, const uint64_t* drops, const uint64_t* pairs, uint8_t* out,
                  uint32_t to, uint32_t h, uint32_t* at_h) {
  uint32_t destination_h = to;
  for (uint32_t b = 0; b < 8; ++b) {
    const uint64_t keep = ~drops[b];
    pack_block_avx512(source + b * BLOCK, keep, Z ? pairs[b] : 0, out + to, false);
    destination_h = b == h ? to : destination_h;
    to += static_cast<uint32_t>(std::popcount(keep));
  }
  *at_h = destination_h;
  return to;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Packs the 8 blocks from source, block first of a batch's sorted bytes at
// offset at of the chunk, when none of them holds a CR that begins a line (and
// the line open before them does not begin with one), and either none holds
// an empty line or option l allows at most 1: then what is dropped is the
// trailing blanks and, by the limit, the empty lines whose line before is
// empty too (limit 1; with limit 0 every one), and where each block's kept
// bytes go is the sum of the counts before it, from out. s and *run (the
// empty lines that have stayed, 0 or 1 with these limits) move on past the
// blocks. Returns false, having done nothing, for blocks that are not so.
__attribute__((
    target("avx512f,avx512bw,avx512vl,avx512vbmi2,avx512vpopcntdq,avx512cd,popcnt,lzcnt"))) bool
pack_plain_blocks(const uint8_t* source, const BatchBytes* bytes, uint32_t first, uint32_t at,
                  bool z, uint16_t blank_limit, uint8_t* out, PackPass* s, uint16_t* run) {
  const __m512i lf = _mm512_load_si512(bytes->lf + first);
  const __m512i cr_start = _mm512_load_si512(bytes->cr_start + first);
  if (_mm512_test_epi64_mask(cr_start, cr_start) != 0) return false;
  // The LFs of empty lines.
  const __m512i empty = _mm512_andnot_si512(_mm512_load_si512(bytes->full + first), lf);
  const uint32_t with_empty = _mm512_test_epi64_mask(empty, empty);
  if (blank_limit > 1 && with_empty != 0) return false;
  const __m512i zero = _mm512_setzero_si512();
  const __m512i one = _mm512_set1_epi64(1);
  const uint32_t with_lf = _mm512_test_epi64_mask(lf, lf);
  __m512i drop = _mm512_load_si512(bytes->trailing + first);
  uint32_t rewind = 0;
  if (with_empty != 0) {
    __m512i dropped = empty;
    if (blank_limit == 1) {
      // Whether the last LF before each block ends an empty line: the words
      // with an LF pass on whether their last one does, the others what they
      // get, as the carries of a sum (generated: g, passed on: p).
      const __m512i last_lf =
          _mm512_srlv_epi64(_mm512_set1_epi64(INT64_MIN), _mm512_lzcnt_epi64(lf));
      const uint32_t g = _mm512_test_epi64_mask(empty, last_lf);
      const uint32_t p = ~with_lf & 0xFF;
      const uint32_t a = g | p;
      const uint32_t carries = (a + g + (*run != 0 ? 1u : 0u)) ^ a ^ g;
      const __m512i empty_before = _mm512_maskz_mov_epi64(static_cast<__mmask8>(carries), one);
      // Each LF whose line before ends in an empty line's LF: the LFs reached
      // from those of empty lines (and the one before the blocks) through
      // the bytes up to the next LF.
      const __m512i from = _mm512_or_si512(_mm512_slli_epi64(empty, 1), empty_before);
      const __m512i reached = _mm512_and_si512(
          _mm512_add_epi64(_mm512_andnot_si512(lf, _mm512_set1_epi64(-1)), from), lf);
      dropped = _mm512_and_si512(empty, reached);
      *run = static_cast<uint16_t>((carries >> 8) & 1);
    } else {
      *run = 0;
    }
    // A dropped line goes with its terminator: the CR before its LF, which
    // for an LF at a block's first byte ended the block before; for the first
    // of the 8, that block went out already and its last byte is taken back.
    const __m512i cr_dropped = _mm512_and_si512(
        _mm512_load_si512(bytes->termcr + first),
        _mm512_or_si512(_mm512_srli_epi64(dropped, 1),
                        _mm512_slli_epi64(_mm512_alignr_epi64(zero, dropped, 1), 63)));
    drop = _mm512_ternarylogic_epi64(drop, dropped, cr_dropped, 0xFE);
    rewind = (static_cast<uint32_t>(_mm_cvtsi128_si64(_mm512_castsi512_si128(dropped))) & 1) != 0 &&
                     s->termcr_before != 0
                 ? 1u
                 : 0u;
  } else if (with_lf != 0) {
    *run = 0;
  }
  // The bytes dropped are the trailing blanks as sorted, unless empty lines
  // go too.
  alignas(64) uint64_t dropped[8];
  const uint64_t* drops = bytes->trailing + first;
  if (with_empty != 0) {
    _mm512_store_si512(dropped, drop);
    drops = dropped;
  }
  // h: the last block with an LF, whose kept bytes the pass remembers.
  const uint32_t h = with_lf != 0 ? 31 - static_cast<uint32_t>(std::countl_zero(with_lf)) : 8;
  const uint32_t to = s->destination - rewind;
  const uint64_t* pairs = bytes->pairs + first;
  uint32_t destination_h;
  s->destination = z ? pack_eight_blocks<true>(source, drops, pairs, out, to, h, &destination_h)
                     : pack_eight_blocks<false>(source, drops, pairs, out, to, h, &destination_h);
  if (with_lf != 0) {
    s->last_lf = static_cast<int32_t>(
        at + h * BLOCK + 63 - static_cast<uint32_t>(std::countl_zero(bytes->lf[first + h])));
    s->line_keep = ~drops[h];
    s->line_destination = destination_h;
  }
  s->termcr_before = bytes->termcr[first + 7] >> 63;
  s->any_pairs |= static_cast<uint64_t>(_mm512_test_epi64_mask(
      _mm512_load_si512(bytes->pairs + first), _mm512_load_si512(bytes->pairs + first)));
  return true;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The chunk loop without option c at vector level 3, a batch of 64-byte
// blocks at a time: the masks of the batch's bytes, then forward the lead-byte
// parity, backward the trailing blanks, and forward the empty lines and where
// the kept bytes go, each block's kept bytes packed to out (the cleaned area,
// or room outside the work buffer) as soon as that is known, option z's pairs
// written as spaces on the way. Nothing is written at or after the carried
// line; a block's whole 64 bytes are stored only where they end within the
// chunk's length from out (no kept byte lies after the byte it came from).
__attribute__((
    target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,avx512cd,avx512vpopcntdq,gfni,popcnt,"
           "lzcnt,bmi,bmi2"))) ChunkResult
clean_by_packing(uint8_t* area, uint8_t* out, uint16_t length, bool end_of_file) {
  const bool z = (run_settings.flags & CONVERT_FULLWIDTH) != 0;
  const uint16_t blank_limit = run_settings.blank_limit;
  uint8_t* chunk = area + CHUNK_START;
  // The cleaned text ends after the last LF, or with the chunk at the end of
  // the file; a Ctrl-C brings it nearer.
  const int32_t chunk_last_lf = last_lf_of(chunk, length);
  uint32_t limit = end_of_file ? length : static_cast<uint32_t>(chunk_last_lf + 1);
  PackPass s{0, -1, 0, 0, 0, 0, 0, 0};
  bool aborted = false;
  bool last_polled = false;
  // The blank run at a batch's end last followed: a run over many batches
  // is followed once.
  BlankRun followed{0, false};
  SortCarry sort{0, 0, 1, 0};
  BatchBytes bytes;
  // The whole blocks that have a byte after them in the chunk are read in
  // place; the rest, from tail on, through a copy padded with 0x00.
  const uint32_t tail = length == 0 ? 0 : (length - 1u) / BLOCK * BLOCK;
  uint8_t padded[BLOCK + 32];
  for (uint32_t base = 0; base < length && !aborted;) {
    uint32_t count;
    uint32_t batch_lines;
    uint32_t unsettled;  // the first block whose trailing blanks are left to settle
    const uint8_t* source = chunk + base;
    if (base < tail) {
      count = (tail - base) / BLOCK < PACK_BATCH ? (tail - base) / BLOCK : PACK_BATCH;
      batch_lines = line_masks_avx512(source, count, &sort, &bytes, &unsettled);
    } else {
      std::memset(padded, 0, sizeof padded);
      std::memcpy(padded, chunk + base, length - base);
      source = padded;
      batch_lines = line_masks_avx512(padded, 1, &sort, &bytes, &unsettled);
      // The bytes past the chunk count as a line end.
      const uint64_t valid = bits_below(length - base);
      bytes.content[0] &= valid;
      bytes.blank[0] &= valid;
      bytes.trailing[0] = blanks_before_content(bytes.content[0], bytes.blank[0]);
      count = 1;
    }
    const uint32_t end = base + count * BLOCK;

    // The blanks whose next byte other than a blank is a line end.
    bool content_after = false;
    if ((bytes.blank[count - 1] >> 63) != 0 && end < length) {
      if (end >= followed.stop) {
        followed = follow_blanks(chunk, end, length, sort.lead_before != 0, sort.pair_before != 0);
      }
      content_after = followed.content;
    }
    trailing_blanks_avx512(&bytes, unsettled, count, content_after);

    // The polls of the batch's lines come first, all at once: a Ctrl-C before
    // the k-th of them leaves the lines before it to be cleaned, and no other.
    const uint32_t allowed = user_abort_polls(batch_lines);
    if (allowed < batch_lines) {
      aborted = true;
      limit = static_cast<uint32_t>(s.last_lf + 1);
      uint32_t left = allowed;
      for (uint32_t b = 0; b < count && left != 0; ++b) {
        const uint32_t n = static_cast<uint32_t>(std::popcount(bytes.lf[b]));
        if (n < left) {
          left -= n;
          continue;
        }
        uint64_t lfs = bytes.lf[b];
        for (; left > 1; --left) lfs &= lfs - 1;
        limit = base + b * BLOCK + static_cast<uint32_t>(std::countr_zero(lfs)) + 1;
        left = 0;
      }
    } else if (end >= length) {
      // The call of the line loop that finds no line is polled too, before
      // the last line of the file is written.
      last_polled = true;
      if (user_abort_pending()) {
        aborted = true;
        limit = static_cast<uint32_t>(chunk_last_lf + 1);
      }
    }
    // A line cut off before the batch may have gone out in part with the
    // batches before: it is taken back.
    if (aborted && limit <= base) {
      s.destination =
          s.last_lf < 0
              ? 0
              : s.line_destination +
                    static_cast<uint32_t>(std::popcount(
                        s.line_keep & bits_below(static_cast<uint32_t>(s.last_lf) % BLOCK + 1)));
    }
    s.lines += allowed;

    // Forward: the empty lines, the stay-or-drop rule on each, and where the
    // kept bytes of each block go; then they go there.
    // blocks: those with a byte before the limit; exact_from: the first that
    // reaches past it.
    const uint32_t before_limit = limit > base ? limit - base : 0;
    const uint32_t blocks =
        (before_limit + BLOCK - 1) / BLOCK < count ? (before_limit + BLOCK - 1) / BLOCK : count;
    const uint32_t exact_from = before_limit / BLOCK < count ? before_limit / BLOCK : count;
    uint16_t run = empty_run;
    for (uint32_t b = 0; b < blocks; ++b) {
      // 8 blocks before the limit with no CR at the start of a line, and no
      // empty line or a limit of option l of 0 or 1, the most of any text
      // with the usual limit, go at once.
      if (b % 8 == 0 && b + 8 <= exact_from && s.cr_starts_line == 0 &&
          pack_plain_blocks(source + b * BLOCK, &bytes, b, base + b * BLOCK, z, blank_limit, out,
                            &s, &run)) {
        b += 7;
        continue;
      }
      const uint32_t at = base + b * BLOCK;
      const uint64_t below = b < exact_from ? ~uint64_t{0} : bits_below(limit - at);
      const uint64_t lf = bytes.lf[b];
      const uint64_t lfs = lf & below;
      const uint64_t cr_start = bytes.cr_start[b];
      const uint64_t termcr = bytes.termcr[b];
      const uint64_t pairs = bytes.pairs[b];
      // A line that begins with a content CR is empty when nothing else is
      // left of it and it ends in an LF alone ("\r" and blanks make CR LF);
      // its content was found without that CR. The same sum with the CR alone
      // finds such lines.
      const bool cr_line_open = s.cr_starts_line != 0;
      const bool cr_before = s.termcr_before != 0;
      uint64_t full = lfs & bytes.full[b];
      if ((cr_start | s.cr_starts_line) != 0) {
        const AddResult with_cr = add_with_carry(~lf, cr_start, s.cr_starts_line);
        s.cr_starts_line = with_cr.carry;
        full |= lfs & with_cr.sum & ((termcr << 1) | s.termcr_before);
      }
      s.any_pairs |= pairs;
      uint64_t drop = bytes.trailing[b];
      uint32_t rewind = 0;
      if ((lfs & ~full) != 0) {
        int32_t previous = -1;
        for (uint64_t l = lfs; l != 0; l &= l - 1) {
          const int32_t j = std::countr_zero(l);
          if ((full >> j) & 1) {
            run = 0;
          } else if (run >= blank_limit) {
            // Dropped, terminator and all; what of it went out with the
            // blocks before is taken back.
            drop |= bits_below(static_cast<uint32_t>(j + 1)) &
                    ~bits_below(static_cast<uint32_t>(previous + 1));
            if (previous < 0) rewind = (j == 0 && cr_before ? 1u : 0u) + (cr_line_open ? 1u : 0u);
          } else {
            ++run;
          }
          previous = j;
        }
      } else if (lfs != 0) {
        run = 0;
      }
      const uint64_t keep = ~drop & below;
      s.destination -= rewind;
      pack_block_avx512(source + b * BLOCK, keep, z ? pairs : 0, out + s.destination,
                        b >= exact_from);
      if (lfs != 0) {
        s.last_lf = static_cast<int32_t>(at + 63 - std::countl_zero(lfs));
        s.line_keep = keep;
        s.line_destination = s.destination;
      }
      s.destination += static_cast<uint32_t>(std::popcount(keep));
      s.termcr_before = termcr >> 63;
    }
    empty_run = run;
    base = end;
  }
  if (z && s.any_pairs != 0) current_file.content_changed = 1;
  if (!aborted && !last_polled && user_abort_pending()) aborted = true;
  ChunkResult result{CHUNK_ABORTED, 0, 0};
  const uint32_t start = static_cast<uint32_t>(s.last_lf + 1);
  if (aborted) {
    if (s.lines != 0) {
      progress_state.line_count += progress_state.display_mode != 0 ? s.lines - 1 : 0;
      progress_step();
    }
  } else if (s.lines == 0 && !end_of_file) {
    // No LF in a chunk that does not end the file: a line too long.
    progress_step();
    result = ChunkResult{CHUNK_LINE_TOO_LONG, 0, length};
  } else {
    progress_count_lines(s.lines);
    result = ChunkResult{CHUNK_CLEANED, static_cast<uint16_t>(s.destination),
                         static_cast<uint16_t>(end_of_file ? 0 : length - start)};
  }
  current_file.source = static_cast<uint16_t>(CHUNK_START + start);
  current_file.destination = static_cast<uint16_t>(s.destination);
  current_file.remaining = static_cast<uint16_t>(length - start);
  return result;
}
#endif

// The chunk loop without option c at the widest vector level allowed, the
// cleaned text given at out: the packing pass at level 3, where the processor
// packs a block's kept bytes in one operation, straight to out; the walk below
// it, where packing costs more than it saves, in the cleaned area and then
// copied to out.
ChunkResult clean_chunk_by_masks(uint8_t* area, uint8_t* out, uint16_t length, bool end_of_file) {
  const uint8_t level =
      clean_vector_level < processor_vector_level() ? clean_vector_level : processor_vector_level();
#if defined(ZIVRA_WIDE_CLEAN)
  if (level >= 3) return clean_by_packing(area, out, length, end_of_file);
#endif
  const ChunkResult result = clean_by_walk(level, area, length, end_of_file);
  if (out != area && result.status == CHUNK_CLEANED) std::memcpy(out, area, result.cleaned);
  return result;
}

// The chunk loop with option c: line by line, each line cleaned by
// clean_line, so that the bar counts the bytes of every line as it goes.
ChunkResult clean_chunk_by_lines(uint8_t* area, uint16_t length, bool end_of_file) {
  if (run_settings.flags & CONVERT_FULLWIDTH) convert_fullwidth_spaces(area + CHUNK_START, length);
  // The positions are kept in locals while the loop runs and left in
  // current_file on every way out.
  uint16_t source = CHUNK_START;
  uint16_t destination = 0;
  uint16_t remaining = length;
  ChunkResult result{CHUNK_ABORTED, 0, 0};
  for (;;) {
    if (user_abort_pending()) break;
    progress_before_line();
    const CleanResult line = clean_line(area + source, area + destination, remaining);
    if (line.consumed == 0) {
      if (end_of_file) {
        // The last line of the file, without a terminator: kept stripped.
        std::memmove(area + destination, area + source, line.produced);
        destination = static_cast<uint16_t>(destination + line.produced);
        result = ChunkResult{CHUNK_CLEANED, destination, 0};
      } else if (remaining >= length) {
        // No LF in a chunk that does not end the file: a line too long.
        result = ChunkResult{CHUNK_LINE_TOO_LONG, 0, remaining};
        break;
      } else {
        // The incomplete line is read again at the start of the next chunk.
        result = ChunkResult{CHUNK_CLEANED, destination, remaining};
      }
      progress_take_back();
      break;
    }
    source = static_cast<uint16_t>(source + line.consumed);
    remaining = static_cast<uint16_t>(remaining - line.consumed);
    progress_line_consumed(line.consumed);
    if (line_stays(area + destination, line.produced)) {
      destination = static_cast<uint16_t>(destination + line.produced);
    }
  }
  current_file.source = source;
  current_file.destination = destination;
  current_file.remaining = remaining;
  return result;
}

}  // namespace

ChunkResult clean_chunk(uint8_t* area, uint16_t length, bool end_of_file) {
  return clean_chunk_to(area, area, length, end_of_file);
}

ChunkResult clean_chunk_to(uint8_t* area, uint8_t* out, uint16_t length, bool end_of_file) {
  if (!(run_settings.flags & SHOW_BAR)) return clean_chunk_by_masks(area, out, length, end_of_file);
  const ChunkResult result = clean_chunk_by_lines(area, length, end_of_file);
  if (out != area && result.status == CHUNK_CLEANED) std::memcpy(out, area, result.cleaned);
  return result;
}
