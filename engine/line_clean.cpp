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

void line_clean_start() {
  empty_run = 0;
}

namespace {

// The line pass reads each 64-byte block of the chunk once, as these masks
// (bit i stands for byte i of the block); it looks one byte past the block,
// so that a CR LF or a 0x81 0x40 across two blocks is seen from the first.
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
#define ZIVRA_AVX2_CLEAN 1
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

// Which mask version the processor can run: 3 AVX-512, 2 AVX2, 1 SSE2, 0 none.
uint8_t line_masks_level() {
  return processor_vector_level();
}

uint32_t line_masks(uint8_t level, const uint8_t* p, uint32_t blocks, LineMasks* out) {
#if defined(ZIVRA_AVX2_CLEAN)
  if (level >= 2) return line_masks_avx2(p, blocks, out);  // AVX-512 takes the AVX2 masks
#endif
#if defined(__SSE2__)
  if (level == 1) return line_masks_sse2(p, blocks, out);
#endif
  (void)level;
  return line_masks_plain(p, blocks, out);
}

// Blocks whose masks are taken at once, ahead of the line walk: small enough
// to stay in the first-level cache.
constexpr uint32_t MASK_BATCH = 16;

// Where the line pass is in a chunk. Offsets count from the chunk's first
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

// The chunk loop without option c: option z's conversion, the line ends, the
// blanks and the lead-byte parity all found from the masks of each block in
// one walk, the kept bytes moved in runs that end only where something is cut.
ChunkResult clean_chunk_by_masks(uint8_t* area, uint16_t length, bool end_of_file) {
  const bool z = (run_settings.flags & CONVERT_FULLWIDTH) != 0;
  const uint8_t level =
      clean_vector_level < line_masks_level() ? clean_vector_level : line_masks_level();
  uint8_t* chunk = area + CHUNK_START;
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
      const uint64_t valid = ~uint64_t{0} >> (BLOCK - (length - base));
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
      if (z && pairs != 0) {
        for (uint64_t p = pairs; p != 0; p &= p - 1) {
          uint8_t* at = chunk + base + std::countr_zero(p);
          at[0] = ' ';
          at[1] = ' ';
        }
        changed = true;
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
  if (run_settings.flags & SHOW_BAR) return clean_chunk_by_lines(area, length, end_of_file);
  return clean_chunk_by_masks(area, length, end_of_file);
}
