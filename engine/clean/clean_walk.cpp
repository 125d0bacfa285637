// The cleaning pass below vector level 3: the walk over the masks of each
// 64-byte block of a chunk (plain, SSE2 or AVX2 masks), which settles only
// the lines that change and moves the kept bytes in runs.
#include <bit>
#include <cstring>

#include "console/pc98_console.h"
#include "engine/clean/byte_classes.h"
#include "engine/clean/clean_blocks.h"
#include "engine/progress.h"
#include "records/current_file.h"

namespace {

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
      if (p[i] != LF && !is_blank(p[i])) m.keep |= bit;
      if (p[i] == CR && p[i + 1] == LF) m.termcr |= bit;
      if (in_lead_range(p[i])) m.lead |= bit;
      if (p[i] == WIDE_SPACE_FIRST && p[i + 1] == WIDE_SPACE_SECOND) m.pair81 |= bit;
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
  const __m128i space = _mm_set1_epi8(SPACE);
  const __m128i tab = _mm_set1_epi8(TAB);
  const __m128i k81 = _mm_set1_epi8(static_cast<char>(WIDE_SPACE_FIRST));
  const __m128i k40 = _mm_set1_epi8(WIDE_SPACE_SECOND);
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
      m.lf |= bits(at_lf) << q;
      m.keep |= bits(gone) << q;
      m.termcr |= bits(_mm_and_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(next, lf))) << q;
      m.lead |= bits(lead_range_sse2(v)) << q;
      m.pair81 |= bits(_mm_and_si128(_mm_cmpeq_epi8(v, k81), _mm_cmpeq_epi8(next, k40))) << q;
    }
    m.keep = ~m.keep;
    lines += static_cast<uint32_t>(std::popcount(m.lf));
    out[b] = m;
  }
  return lines;
}
#endif

#if defined(ZIVRA_WIDE_VECTORS)
// The same with AVX2, 32 bytes at a time (and the processor's popcnt, which
// every processor with AVX2 has).
__attribute__((target("avx2,popcnt"))) uint32_t line_masks_avx2(const uint8_t* p, uint32_t blocks,
                                                                LineMasks* out) {
  uint32_t lines = 0;
  const __m256i lf = _mm256_set1_epi8(LF);
  const __m256i cr = _mm256_set1_epi8(CR);
  const __m256i space = _mm256_set1_epi8(SPACE);
  const __m256i tab = _mm256_set1_epi8(TAB);
  const __m256i k81 = _mm256_set1_epi8(static_cast<char>(WIDE_SPACE_FIRST));
  const __m256i k40 = _mm256_set1_epi8(WIDE_SPACE_SECOND);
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
      m.lf |= bits(at_lf) << q;
      m.keep |= bits(gone) << q;
      m.termcr |= bits(_mm256_and_si256(_mm256_cmpeq_epi8(v, cr), _mm256_cmpeq_epi8(next, lf)))
                  << q;
      m.lead |= bits(lead_range_avx2(v)) << q;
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
#if defined(ZIVRA_WIDE_VECTORS)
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
  uint16_t blank_limit;    // option l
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
  } else if (empty_run >= s->blank_limit) {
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
void leave_after_lines(const CleanOptions& options, LinePass* s) {
  move_kept(s, s->last_lf + 1);
  s->kept_from = s->last_lf + 1;
  progress_lines_before_abort(options, s->lines);
}

// The chunk loop without option c at vector level 2 at most: option z's
// conversion, the line ends, the blanks and the lead-byte parity all found
// from the masks of each block in one walk, the kept bytes moved in runs that
// end only where something is cut. Option z's pairs are written as spaces in
// place, up to the chunk's last LF only (at the end of the file, to its end):
// the incomplete last line, read again with the next chunk, is left as read.
}  // namespace

ChunkResult clean_by_walk(const CleanOptions& options, uint8_t level, uint8_t* area,
                          uint16_t length, bool end_of_file) {
  const bool z = options.convert_fullwidth;
  uint8_t* chunk = area + CHUNK_START;
  const uint32_t convert_end =
      end_of_file ? length : static_cast<uint32_t>(last_lf_of(chunk, length) + 1);
  LinePass s{area, options.blank_limit, 0, 0, -1, -1, 0, 0, 0, 0, 0};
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
    uint32_t allowed = options.polls_abort ? user_abort_polls(batch_lines) : batch_lines;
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
  if (!aborted && options.polls_abort && user_abort_pending()) aborted = true;
  ChunkResult result{CHUNK_ABORTED, 0, 0};
  if (aborted) {
    leave_after_lines(options, &s);
  } else if (s.lines == 0 && !end_of_file) {
    // No LF in a chunk that does not end the file: a line too long.
    progress_line_too_long(options);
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
    progress_chunk_lines(options, s.lines);
    result = ChunkResult{CHUNK_CLEANED, static_cast<uint16_t>(s.destination),
                         static_cast<uint16_t>(end_of_file ? 0 : length - start)};
  }
  current_file.source = static_cast<uint16_t>(CHUNK_START + s.kept_from);
  current_file.destination = static_cast<uint16_t>(s.destination);
  current_file.remaining = static_cast<uint16_t>(length - s.kept_from);
  return result;
}
