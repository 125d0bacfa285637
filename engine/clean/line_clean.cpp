// Line cleaning: the rules (full-width spaces of a chunk turned into two
// spaces, the trailing blanks of each line stripped, the empty-line limit of
// option l), the line loop that runs them over one chunk with option c, and
// the choice of the pass that cleans a chunk without it, by vector level
// (clean_walk.cpp, clean_pack_avx512.cpp), all in place in the work buffer.
#include "engine/clean/line_clean.h"

#include <bit>
#include <cstring>

#include "console/pc98_console.h"
#include "engine/clean/byte_classes.h"
#include "engine/clean/clean_blocks.h"
#include "engine/progress.h"
#include "records/current_file.h"

uint16_t empty_run = 0;
uint8_t clean_vector_level = 255;

namespace {

// The full-width space conversion works on blocks of 64 bytes, one bit per
// byte, so that the parity rule is settled for a whole block by a few word
// operations instead of a count at every pair.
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
    if (p[i] == WIDE_SPACE_SECOND) m.at40 |= bit;
    if (p[i] == WIDE_SPACE_FIRST) m.at81 |= bit;
  }
  return m;
}

// The masks of the 64 bytes at p.
inline BlockMasks masks_of_block(const uint8_t* p) {
#if defined(__SSE2__)
  const __m128i k40 = _mm_set1_epi8(WIDE_SPACE_SECOND);
  const __m128i k81 = _mm_set1_epi8(static_cast<char>(WIDE_SPACE_FIRST));
  BlockMasks m{0, 0, 0};
  for (uint32_t q = 0; q < BLOCK; q += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + q));
    const __m128i lead = lead_range_sse2(v);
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

// The length of the len bytes at line once its trailing blanks are stripped.
// ASCII blanks go eight at a time; the parity count runs only at an
// ideographic space, once for a row of them (a run of lead bytes is counted
// back once, not once for each space in it).
uint16_t strip_length(TextEncoding encoding, const uint8_t* line, uint16_t len) {
  for (;;) {
    if (std::endian::native == std::endian::little && len >= 8) {
      const uint64_t w = load_word(line + len - 8);
      const uint64_t kept =
          ~(zero_bytes(w ^ (SPACE * EVERY_BYTE)) | zero_bytes(w ^ (TAB * EVERY_BYTE))) &
          (0x80 * EVERY_BYTE);
      if (kept == 0) {
        len = static_cast<uint16_t>(len - 8);
        continue;
      }
      len = static_cast<uint16_t>(len - std::countl_zero(kept) / 8);
    } else {
      while (len > 0 && is_blank(line[len - 1])) --len;
    }
    const uint32_t n = space_before(encoding, line, line + len);
    if (n == 0) return len;
    len = static_cast<uint16_t>(len - n);
    if (encoding == TextEncoding::EUC_JP) {
      // A space right before it lies in the same run of lead bytes, two bytes
      // back, which keeps the parity: it begins a character too, unless the
      // run begins with it after a 0x8F.
      while (len >= 2 && line[len - 1] == EUCJP.space_second &&
             line[len - 2] == EUCJP.space_first &&
             !(len >= 3 && line[len - 3] == EUCJP.shift_three)) {
        len = static_cast<uint16_t>(len - 2);
      }
    }
  }
}

}  // namespace

namespace {

// Option z in EUC-JP over the length bytes at chunk: one pass that keeps the
// run of lead bytes as it goes, each A1 A1 that begins a character made two
// spaces. True when one was.
bool convert_euc_spaces(uint8_t* chunk, uint16_t length) {
  bool changed = false;
  uint32_t run = 0;        // bytes of the run of lead bytes before j
  bool after_ss3 = false;  // the run begins right after a 0x8F
  for (uint32_t j = 0; j < length;) {
    const uint8_t b = chunk[j];
    const bool in_run =
        (b >= EUCJP.lead_low_first && b <= EUCJP.lead_low_last) || b == EUCJP.shift_two;
    if (!in_run) {
      after_ss3 = b == EUCJP.shift_three;
      run = 0;
      ++j;
      continue;
    }
    const bool starts = run % 2 == 0 && !(run == 0 && after_ss3);
    if (starts && b == EUCJP.space_first && j + 1 < length && chunk[j + 1] == EUCJP.space_second) {
      chunk[j] = ' ';
      chunk[j + 1] = ' ';
      changed = true;
      // The two spaces end the run; what follows begins afresh, as it would
      // after the pair.
      run = 0;
      after_ss3 = false;
      j += 2;
      continue;
    }
    ++run;
    ++j;
  }
  return changed;
}

}  // namespace

namespace {

// The offset from j of the first UTF-8 ideographic space E3 80 80 that
// begins in the length bytes at source from j on and ends among them;
// length when there is none. Sixteen bytes at a time with SSE2, where E3
// begins most kana and kanji and a search for it alone would stop at each.
uint32_t next_utf8_space(const uint8_t* source, uint32_t j, uint32_t length) {
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(static_cast<char>(UTF8.space_first));
  const __m128i second = _mm_set1_epi8(static_cast<char>(UTF8.space_second));
  for (; j + 18 <= length; j += 16) {
    const uint8_t* p = source + j;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2));
    const __m128i at =
        _mm_and_si128(_mm_cmpeq_epi8(a, first),
                      _mm_and_si128(_mm_cmpeq_epi8(b, second), _mm_cmpeq_epi8(c, second)));
    const int mask = _mm_movemask_epi8(at);
    if (mask != 0) return j + static_cast<uint32_t>(std::countr_zero(static_cast<unsigned>(mask)));
  }
#endif
  for (; j + 3 <= length; ++j) {
    if (source[j] == UTF8.space_first && source[j + 1] == UTF8.space_second &&
        source[j + 2] == UTF8.space_third) {
      return j;
    }
  }
  return length;
}

}  // namespace

uint32_t copy_converting_spaces(const uint8_t* source, uint32_t length, uint8_t* destination) {
  static_assert(UTF8.space_second == UTF8.space_third);
  uint32_t out = 0;
  uint32_t from = 0;
  for (uint32_t j = next_utf8_space(source, 0, length); j < length;
       j = next_utf8_space(source, j, length)) {
    std::memmove(destination + out, source + from, j - from);
    out += j - from;
    destination[out++] = ' ';
    destination[out++] = ' ';
    j += 3;
    from = j;
  }
  std::memmove(destination + out, source + from, length - from);
  return out + (length - from);
}

void convert_fullwidth_spaces(const CleanOptions& options, uint8_t* chunk, uint16_t length) {
  switch (options.encoding) {
    case TextEncoding::SHIFT_JIS:
      break;  // below, block by block
    case TextEncoding::EUC_JP:
      if (convert_euc_spaces(chunk, length)) current_file.content_changed = 1;
      return;
    case TextEncoding::UTF_8:
      return;  // three bytes become two: clean_line converts each line as it moves it
  }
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

CleanResult clean_line(const CleanOptions& options, const uint8_t* source, uint8_t* destination,
                       uint16_t remaining) {
  if (options.show_progress) progress_step();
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

  len = strip_length(options.encoding, source, len);

  if (found == nullptr) return {0, len};

  // The destination lies at or before the source, so one forward move is safe;
  // the terminator lands on bytes already moved or stripped.
  if (options.encoding == TextEncoding::UTF_8 && options.convert_fullwidth) {
    const uint16_t converted =
        static_cast<uint16_t>(copy_converting_spaces(source, len, destination));
    if (converted != len) current_file.content_changed = 1;
    len = converted;
  } else if (destination != source) {
    std::memmove(destination, source, len);
  }
  if (terminator == 2) destination[len++] = CR;
  destination[len++] = LF;
  return {consumed, len};
}

bool line_stays(const CleanOptions& options, const uint8_t* cleaned, uint16_t produced) {
  const bool empty = (produced == 1 && cleaned[0] == LF) ||
                     (produced == 2 && cleaned[0] == CR && cleaned[1] == LF);
  if (!empty) {
    empty_run = 0;
    return true;
  }
  if (empty_run >= options.blank_limit) return false;
  ++empty_run;
  return true;
}

void line_clean_start() {
  empty_run = 0;
}

namespace {

// The chunk loop without option c at the widest vector level allowed, the
// cleaned text given at out: the packing pass at level 3, where the processor
// packs a block's kept bytes in one operation, straight to out; the walk
// below it, where packing costs more than it saves, in the cleaned area and
// then copied to out.
ChunkResult clean_chunk_by_masks(const CleanOptions& options, uint8_t* area, uint8_t* out,
                                 uint16_t length, bool end_of_file) {
  const uint8_t level = vector_level_to_run(clean_vector_level);
#if defined(ZIVRA_WIDE_VECTORS)
  if (level >= 3) {
    return clean_by_packing(options, area, out, length, end_of_file);
  }
#endif
  const ChunkResult result = clean_by_walk(options, level, area, length, end_of_file);
  if (out != area && result.status == CHUNK_CLEANED) std::memcpy(out, area, result.cleaned);
  return result;
}

// The chunk loop with option c: line by line, each line cleaned by
// clean_line, so that the bar counts the bytes of every line as it goes.
ChunkResult clean_chunk_by_lines(const CleanOptions& options, uint8_t* area, uint16_t length,
                                 bool end_of_file) {
  if (options.convert_fullwidth) {
    // Up to the chunk's last LF (at the end of the file, to its end): the
    // incomplete last line, read again with the next chunk, is left as read.
    const uint16_t convert_end =
        end_of_file ? length : static_cast<uint16_t>(last_lf_of(area + CHUNK_START, length) + 1);
    convert_fullwidth_spaces(options, area + CHUNK_START, convert_end);
  }
  // The positions are kept in locals while the loop runs and left in
  // current_file on every way out.
  uint16_t source = CHUNK_START;
  uint16_t destination = 0;
  uint16_t remaining = length;
  ChunkResult result{CHUNK_ABORTED, 0, 0};
  for (;;) {
    if (options.polls_abort && user_abort_pending()) break;
    if (options.show_progress) progress_before_line();
    const CleanResult line = clean_line(options, area + source, area + destination, remaining);
    if (line.consumed == 0) {
      if (end_of_file) {
        // The last line of the file, without a terminator: kept stripped
        // (in UTF-8 with option z, its spaces converted as it is moved).
        uint16_t produced = line.produced;
        if (options.encoding == TextEncoding::UTF_8 && options.convert_fullwidth) {
          produced = static_cast<uint16_t>(
              copy_converting_spaces(area + source, line.produced, area + destination));
          if (produced != line.produced) current_file.content_changed = 1;
        } else {
          std::memmove(area + destination, area + source, line.produced);
        }
        destination = static_cast<uint16_t>(destination + produced);
        result = ChunkResult{CHUNK_CLEANED, destination, 0};
      } else if (remaining >= length) {
        // No LF in a chunk that does not end the file: a line too long.
        result = ChunkResult{CHUNK_LINE_TOO_LONG, 0, remaining};
        break;
      } else {
        // The incomplete line is read again at the start of the next chunk.
        result = ChunkResult{CHUNK_CLEANED, destination, remaining};
      }
      if (options.show_progress) progress_take_back();
      break;
    }
    source = static_cast<uint16_t>(source + line.consumed);
    remaining = static_cast<uint16_t>(remaining - line.consumed);
    if (options.show_progress) progress_line_consumed(line.consumed);
    if (line_stays(options, area + destination, line.produced)) {
      destination = static_cast<uint16_t>(destination + line.produced);
    }
  }
  current_file.source = source;
  current_file.destination = destination;
  current_file.remaining = remaining;
  return result;
}

}  // namespace

ChunkResult clean_chunk(const CleanOptions& options, uint8_t* area, uint16_t length,
                        bool end_of_file) {
  return clean_chunk_to(options, area, area, length, end_of_file);
}

ChunkResult clean_chunk_to(const CleanOptions& options, uint8_t* area, uint8_t* out,
                           uint16_t length, bool end_of_file) {
  if (!options.line_by_line) return clean_chunk_by_masks(options, area, out, length, end_of_file);
  const ChunkResult result = clean_chunk_by_lines(options, area, length, end_of_file);
  if (out != area && result.status == CHUNK_CLEANED) std::memcpy(out, area, result.cleaned);
  return result;
}
