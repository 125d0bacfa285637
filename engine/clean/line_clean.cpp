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
// ASCII blanks go eight at a time; the parity count runs only at a 0x81 0x40
// pair.
uint16_t strip_length(const uint8_t* line, uint16_t len) {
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
    if (len >= 2 && line[len - 1] == WIDE_SPACE_SECOND && line[len - 2] == WIDE_SPACE_FIRST &&
        starts_character(line, line + len - 2)) {
      len = static_cast<uint16_t>(len - 2);
      continue;
    }
    return len;
  }
}

}  // namespace

void convert_fullwidth_spaces(const CleanOptions& options, uint8_t* chunk, uint16_t length) {
  // Shift-JIS is the one encoding so far; its bytes are those of byte_classes.h.
  switch (options.encoding) {
    case TextEncoding::SHIFT_JIS:
      break;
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

  len = strip_length(source, len);

  if (found == nullptr) return {0, len};

  // The destination lies at or before the source, so one forward move is safe;
  // the terminator lands on bytes already moved or stripped.
  if (destination != source) std::memmove(destination, source, len);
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
// packs a block's kept bytes in one operation, straight to out; the walk below
// it, where packing costs more than it saves, in the cleaned area and then
// copied to out.
ChunkResult clean_chunk_by_masks(const CleanOptions& options, uint8_t* area, uint8_t* out,
                                 uint16_t length, bool end_of_file) {
  const uint8_t level = vector_level_to_run(clean_vector_level);
#if defined(ZIVRA_WIDE_VECTORS)
  if (level >= 3) return clean_by_packing(options, area, out, length, end_of_file);
#endif
  const ChunkResult result = clean_by_walk(options, level, area, length, end_of_file);
  if (out != area && result.status == CHUNK_CLEANED) std::memcpy(out, area, result.cleaned);
  return result;
}

// The chunk loop with option c: line by line, each line cleaned by
// clean_line, so that the bar counts the bytes of every line as it goes.
ChunkResult clean_chunk_by_lines(const CleanOptions& options, uint8_t* area, uint16_t length,
                                 bool end_of_file) {
  if (options.convert_fullwidth) convert_fullwidth_spaces(options, area + CHUNK_START, length);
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
  // Shift-JIS is the one encoding so far: every pass below is written for it.
  switch (options.encoding) {
    case TextEncoding::SHIFT_JIS:
      break;
  }
  if (!options.line_by_line) return clean_chunk_by_masks(options, area, out, length, end_of_file);
  const ChunkResult result = clean_chunk_by_lines(options, area, length, end_of_file);
  if (out != area && result.status == CHUNK_CLEANED) std::memcpy(out, area, result.cleaned);
  return result;
}
