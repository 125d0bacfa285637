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
// chunk once, as these masks
// (bit i stands for byte i of the block); it looks one byte past the block
// (two in UTF-8), so that a CR LF or an ideographic space across two blocks is
// seen from the first.
struct LineMasks {
  uint64_t lf;      // LF
  uint64_t keep;    // neither LF, space nor tab
  uint64_t termcr;  // CR followed by LF: a terminator, not content
  uint64_t lead;    // in the lead range (EUC-JP: 0xA1..0xFE and 0x8E; UTF-8: none)
  uint64_t pair81;  // the first byte of an ideographic space's bytes (whether it begins a
                    // character is settled later, but in UTF-8, where it always does)
  uint64_t ss3;     // EUC-JP: 0x8F, after which the next byte begins no character
};

// The bytes an encoding's masks look at past a block.
template <TextEncoding E>
constexpr uint32_t LOOK_AHEAD = E == TextEncoding::UTF_8 ? 2 : 1;

// The lead range of the walk in encoding E, one byte.
template <TextEncoding E>
constexpr bool walk_lead(uint8_t b) {
  if (E == TextEncoding::SHIFT_JIS) return in_lead_range(b);
  if (E == TextEncoding::EUC_JP) {
    return (b >= EUCJP.lead_low_first && b <= EUCJP.lead_low_last) || b == EUCJP.shift_two;
  }
  return false;
}

// The ideographic space's bytes of encoding E at p, one byte at a time.
template <TextEncoding E>
constexpr bool space_bytes_at(const uint8_t* p) {
  constexpr EncodingBytes e = encoding_bytes(E);
  return p[0] == e.space_first && p[1] == e.space_second &&
         (e.space_length == 2 || p[2] == e.space_third);
}

// The masks of blocks 64-byte blocks from p in encoding E, one byte at a
// time; returns the number of LFs in them (REQUIRES: 64 * blocks +
// LOOK_AHEAD<E> bytes readable at p).
template <TextEncoding E>
uint32_t line_masks_plain(const uint8_t* p, uint32_t blocks, LineMasks* out) {
  uint32_t lines = 0;
  for (uint32_t b = 0; b < blocks; ++b, p += BLOCK) {
    LineMasks m{0, 0, 0, 0, 0, 0};
    for (uint32_t i = 0; i < BLOCK; ++i) {
      const uint64_t bit = uint64_t{1} << i;
      if (p[i] == LF) m.lf |= bit;
      if (p[i] != LF && !is_blank(p[i])) m.keep |= bit;
      if (p[i] == CR && p[i + 1] == LF) m.termcr |= bit;
      if (walk_lead<E>(p[i])) m.lead |= bit;
      if (space_bytes_at<E>(p + i)) m.pair81 |= bit;
      if (E == TextEncoding::EUC_JP && p[i] == EUCJP.shift_three) m.ss3 |= bit;
    }
    lines += static_cast<uint32_t>(std::popcount(m.lf));
    out[b] = m;
  }
  return lines;
}

#if defined(__SSE2__)
// The same with SSE2, 16 bytes at a time.
template <TextEncoding E>
uint32_t line_masks_sse2(const uint8_t* p, uint32_t blocks, LineMasks* out) {
  constexpr EncodingBytes e = encoding_bytes(E);
  uint32_t lines = 0;
  const __m128i lf = _mm_set1_epi8(LF);
  const __m128i cr = _mm_set1_epi8(CR);
  const __m128i space = _mm_set1_epi8(SPACE);
  const __m128i tab = _mm_set1_epi8(TAB);
  const __m128i k81 = _mm_set1_epi8(static_cast<char>(e.space_first));
  const __m128i k40 = _mm_set1_epi8(static_cast<char>(e.space_second));
  const __m128i k3 = _mm_set1_epi8(static_cast<char>(e.space_third));
  const __m128i k8f = _mm_set1_epi8(static_cast<char>(e.shift_three));
  const auto bits = [](__m128i t) {
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(t)));
  };
  for (uint32_t b = 0; b < blocks; ++b, p += BLOCK) {
    LineMasks m{0, 0, 0, 0, 0, 0};
    for (uint32_t q = 0; q < BLOCK; q += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + q));
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + q + 1));
      const __m128i at_lf = _mm_cmpeq_epi8(v, lf);
      const __m128i gone =
          _mm_or_si128(at_lf, _mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, tab)));
      m.lf |= bits(at_lf) << q;
      m.keep |= bits(gone) << q;
      m.termcr |= bits(_mm_and_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(next, lf))) << q;
      __m128i pair = _mm_and_si128(_mm_cmpeq_epi8(v, k81), _mm_cmpeq_epi8(next, k40));
      if (E == TextEncoding::SHIFT_JIS) m.lead |= bits(lead_range_sse2(v)) << q;
      if (E == TextEncoding::EUC_JP) {
        m.lead |= bits(euc_lead_range_sse2(v)) << q;
        m.ss3 |= bits(_mm_cmpeq_epi8(v, k8f)) << q;
      }
      if (E == TextEncoding::UTF_8) {
        const __m128i next2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + q + 2));
        pair = _mm_and_si128(pair, _mm_cmpeq_epi8(next2, k3));
      }
      m.pair81 |= bits(pair) << q;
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
template <TextEncoding E>
__attribute__((target("avx2,popcnt"))) uint32_t line_masks_avx2(const uint8_t* p, uint32_t blocks,
                                                                LineMasks* out) {
  constexpr EncodingBytes e = encoding_bytes(E);
  uint32_t lines = 0;
  const __m256i lf = _mm256_set1_epi8(LF);
  const __m256i cr = _mm256_set1_epi8(CR);
  const __m256i space = _mm256_set1_epi8(SPACE);
  const __m256i tab = _mm256_set1_epi8(TAB);
  const __m256i k81 = _mm256_set1_epi8(static_cast<char>(e.space_first));
  const __m256i k40 = _mm256_set1_epi8(static_cast<char>(e.space_second));
  const __m256i k3 = _mm256_set1_epi8(static_cast<char>(e.space_third));
  const __m256i k8f = _mm256_set1_epi8(static_cast<char>(e.shift_three));
  const auto bits = [](__m256i t) __attribute__((target("avx2,popcnt"))) {
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(t)));
  };
  for (uint32_t b = 0; b < blocks; ++b, p += BLOCK) {
    LineMasks m{0, 0, 0, 0, 0, 0};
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
      __m256i pair = _mm256_and_si256(_mm256_cmpeq_epi8(v, k81), _mm256_cmpeq_epi8(next, k40));
      if (E == TextEncoding::SHIFT_JIS) m.lead |= bits(lead_range_avx2(v)) << q;
      if (E == TextEncoding::EUC_JP) {
        m.lead |= bits(euc_lead_range_avx2(v)) << q;
        m.ss3 |= bits(_mm256_cmpeq_epi8(v, k8f)) << q;
      }
      if (E == TextEncoding::UTF_8) {
        const __m256i next2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + q + 2));
        pair = _mm256_and_si256(pair, _mm256_cmpeq_epi8(next2, k3));
      }
      m.pair81 |= bits(pair) << q;
    }
    m.keep = ~m.keep;
    lines += static_cast<uint32_t>(std::popcount(m.lf));
    out[b] = m;
  }
  return lines;
}
#endif

// The masks of blocks blocks from p for the walk in encoding E, with the
// widest vector operations of level (2 at most); returns the number of LFs in
// them.
template <TextEncoding E>
uint32_t line_masks(uint8_t level, const uint8_t* p, uint32_t blocks, LineMasks* out) {
#if defined(ZIVRA_WIDE_VECTORS)
  if (level >= 2) return line_masks_avx2<E>(p, blocks, out);
#endif
#if defined(__SSE2__)
  if (level == 1) return line_masks_sse2<E>(p, blocks, out);
#endif
  (void)level;
  return line_masks_plain<E>(p, blocks, out);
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
  uint64_t pair_before;    // the bytes of this block that end an ideographic space begun
                           // in the block before (bits 0 and, in UTF-8, 1)
  uint64_t ss3_before;     // bit 0: the last byte of the block before is an EUC-JP 0x8F
  uint64_t space_open;     // bit 0: the line open at the block's start holds an ideographic
                           // space (UTF-8 with option z only)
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

// A line of UTF-8 with option z that holds an ideographic space, ending in
// the LF at offset at (last and crlf as for settle_line): its kept content
// moved with each space written as two spaces, the line one byte shorter for
// each. True when a space was converted.
inline bool settle_converted_line(LinePass* s, int32_t at, int32_t last, bool crlf) {
  const int32_t start = s->last_lf + 1;
  const bool only_cr = last == start && !crlf && s->area[CHUNK_START + start] == CR;
  if (last < start || only_cr) {
    settle_line(s, at, last, crlf);  // nothing of it is kept but its terminator
    return false;
  }
  empty_run = 0;
  move_kept(s, start);
  const uint32_t n = static_cast<uint32_t>(last + 1 - start);
  const uint32_t written =
      copy_converting_spaces(s->area + CHUNK_START + start, n, s->area + s->destination);
  s->destination += written;
  s->kept_from = crlf ? at - 1 : at;  // the terminator goes with the next move
  return written != n;
}

// The state of the pass after walking k lines of a chunk: the kept bytes
// moved and the counter moved on as the line loop would have moved it.
void leave_after_lines(const CleanOptions& options, LinePass* s) {
  move_kept(s, s->last_lf + 1);
  s->kept_from = s->last_lf + 1;
  progress_lines_before_abort(options, s->lines);
}

// The chunk loop without option c at vector level 2 at most in encoding E:
// option z's conversion, the line ends, the blanks and the lead-byte parity
// all found from the masks of each block in one walk, the kept bytes moved in
// runs that end only where something is cut. Option z's pairs are written as spaces in
// place, up to the chunk's last LF only (at the end of the file, to its end):
// the incomplete last line, read again with the next chunk, is left as read.
// In UTF-8, where a space's three bytes become two, each line that holds one
// is moved converted as it is settled.
template <TextEncoding E>
ChunkResult walk_chunk(const CleanOptions& options, uint8_t level, uint8_t* area, uint16_t length,
                       bool end_of_file) {
  const bool z = options.convert_fullwidth;
  const bool converting = E == TextEncoding::UTF_8 && z;
  uint8_t* chunk = area + CHUNK_START;
  const uint32_t convert_end =
      end_of_file ? length : static_cast<uint32_t>(last_lf_of(chunk, length) + 1);
  LinePass s{area, options.blank_limit, 0, 0, -1, -1, 0, 0, 0, 0, 0, 0, 0};
  bool changed = false;
  bool aborted = false;
  LineMasks masks[MASK_BATCH];
  // The whole blocks that have LOOK_AHEAD bytes after them in the chunk are
  // read in place; the rest, from tail on, through a copy padded with 0x00.
  constexpr uint32_t ahead = LOOK_AHEAD<E>;
  const uint32_t tail = length < ahead ? 0 : (length - ahead) / BLOCK * BLOCK;
  for (uint32_t base = 0; base < length && !aborted;) {
    uint32_t count;
    uint32_t batch_lines;
    if (base < tail) {
      count = (tail - base) / BLOCK < MASK_BATCH ? (tail - base) / BLOCK : MASK_BATCH;
      batch_lines = line_masks<E>(level, chunk + base, count, masks);
    } else {
      uint8_t padded[BLOCK + 32] = {};
      const uint32_t n = length - base < BLOCK + ahead ? length - base : BLOCK + ahead;
      std::memcpy(padded, chunk + base, n);
      batch_lines = line_masks<E>(level, padded, 1, masks);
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
      // The first bytes of the ideographic spaces that begin a character.
      uint64_t pairs = m.pair81;
      if (E != TextEncoding::UTF_8) {
        const uint64_t leads = lead_bytes(m.lead, s.lead_before);
        s.lead_before = leads >> 63;
        uint64_t starts = leads;
        if (E == TextEncoding::EUC_JP) starts &= ~((m.ss3 << 1) | s.ss3_before);
        pairs &= starts;
      }
      uint64_t space = pairs | (pairs << 1) | s.pair_before;
      if (E == TextEncoding::UTF_8) space |= pairs << 2;
      const uint64_t keep = m.keep & ~m.termcr & ~space;
      if (!converting && z && pairs != 0 && base < convert_end) {
        // A space's first byte before the end has its second before it too:
        // neither is an LF.
        uint64_t p = pairs & bits_below(convert_end - base);
        changed |= p != 0;
        for (; p != 0; p &= p - 1) {
          uint8_t* at = chunk + base + std::countr_zero(p);
          at[0] = ' ';
          at[1] = ' ';
        }
      }
      // In UTF-8 with option z, the LFs of the lines that hold a space.
      uint64_t spaced = 0;
      if (converting && (pairs != 0 || s.space_open != 0)) {
        uint64_t open = s.space_open;
        if (open != 0 && m.lf != 0) {
          spaced |= m.lf & (~m.lf + 1);
          open = 0;
        }
        for (uint64_t f = pairs; f != 0; f &= f - 1) {
          const uint64_t above = m.lf & ~((f & (~f + 1)) * 2 - 1);
          if (above != 0) {
            spaced |= above & (~above + 1);
          } else {
            open = 1;
          }
        }
        s.space_open = open;
      }
      // An LF whose content ends in a kept byte ends a line that stays as it
      // is; the others are settled one by one.
      const uint64_t crlf = (m.termcr << 1) | (s.termcr_before >> 63);
      const uint64_t plain = m.lf &
                             ((~crlf & ((keep << 1) | (s.keep_before >> 63))) |
                              (crlf & ((keep << 2) | (s.keep_before >> 62)))) &
                             ~spaced;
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
          if (converting && ((spaced >> j) & 1) != 0) {
            changed |= settle_converted_line(&s, at, last, ((crlf >> j) & 1) != 0);
          } else {
            settle_line(&s, at, last, ((crlf >> j) & 1) != 0);
          }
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
      // The bytes of the next block that end a space begun in this one.
      s.pair_before = pairs >> 63;
      if (E == TextEncoding::UTF_8) s.pair_before = (pairs >> 62) | (pairs >> 63);
      s.ss3_before = m.ss3 >> 63;
      s.keep_before = keep;
      s.termcr_before = m.termcr;
    }
  }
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
    if (end_of_file && converting && s.space_open != 0 && s.last_keep >= start) {
      // The last line of the file, without a terminator, holds a space: kept
      // stripped and converted.
      move_kept(&s, start);
      const uint32_t n = static_cast<uint32_t>(s.last_keep + 1 - start);
      const uint32_t written = copy_converting_spaces(chunk + start, n, area + s.destination);
      s.destination += written;
      changed |= written != n;
    } else if (end_of_file) {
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
  if (changed) current_file.content_changed = 1;
  current_file.source = static_cast<uint16_t>(CHUNK_START + s.kept_from);
  current_file.destination = static_cast<uint16_t>(s.destination);
  current_file.remaining = static_cast<uint16_t>(length - s.kept_from);
  return result;
}

}  // namespace

ChunkResult clean_by_walk(const CleanOptions& options, uint8_t level, uint8_t* area,
                          uint16_t length, bool end_of_file) {
  switch (options.encoding) {
    case TextEncoding::SHIFT_JIS:
      return walk_chunk<TextEncoding::SHIFT_JIS>(options, level, area, length, end_of_file);
    case TextEncoding::EUC_JP:
      return walk_chunk<TextEncoding::EUC_JP>(options, level, area, length, end_of_file);
    case TextEncoding::UTF_8:
      return walk_chunk<TextEncoding::UTF_8>(options, level, area, length, end_of_file);
  }
  return walk_chunk<TextEncoding::SHIFT_JIS>(options, level, area, length, end_of_file);
}
