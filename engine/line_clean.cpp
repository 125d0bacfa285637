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

ChunkResult clean_chunk(uint8_t* area, uint16_t length, bool end_of_file) {
  const bool bar = (run_settings.flags & SHOW_BAR) != 0;
  if (run_settings.flags & CONVERT_FULLWIDTH) convert_fullwidth_spaces(area + CHUNK_START, length);
  // The positions are kept in locals while the loop runs and left in
  // current_file on every way out.
  uint16_t source = CHUNK_START;
  uint16_t destination = 0;
  uint16_t remaining = length;
  ChunkResult result{CHUNK_ABORTED, 0, 0};
  for (;;) {
    if (user_abort_pending()) break;
    if (bar) progress_before_line();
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
    if (bar) progress_line_consumed(line.consumed);
    if (line_stays(area + destination, line.produced)) {
      destination = static_cast<uint16_t>(destination + line.produced);
    }
  }
  current_file.source = source;
  current_file.destination = destination;
  current_file.remaining = remaining;
  return result;
}
