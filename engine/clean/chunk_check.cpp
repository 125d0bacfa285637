// The test of an unchanged chunk: tells at memory speed, with vector
// operations where the processor has them, whether cleaning a chunk would give
// its bytes back as they are, so that the pipeline can keep it without the
// line loop. The exact test of a few bytes at a time is here, and the choice
// of the quick test over whole blocks, one file for each vector level.
#include "engine/clean/chunk_check.h"

#include <bit>
#include <cstring>

#include "engine/clean/byte_classes.h"
#include "engine/clean/check_blocks.h"
#include "engine/clean/line_clean.h"

namespace {

// The bytes that decide the exact check: bit i of each mask stands for byte i
// of the n bytes at p (n at most 64).
struct LineMarks {
  uint64_t lf;    // bit i: byte i is LF
  uint64_t at40;  // bit i: byte i is the last byte of the ideographic space (0x40 in Shift-JIS)
  uint64_t nul;   // bit i: byte i is 0x00
};

// The last byte of the ideographic space of an encoding.
constexpr uint8_t space_last(TextEncoding encoding) {
  const EncodingBytes e = encoding_bytes(encoding);
  return e.space_length == 3 ? e.space_third : e.space_second;
}

inline LineMarks marks_of_lines(const uint8_t* p, uint32_t n, uint8_t last) {
#if defined(__SSE2__)
  if (n == BLOCK) {
    LineMarks m{0, 0, 0};
    for (uint32_t q = 0; q < BLOCK; q += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + q));
      const auto bits = [](__m128i t) {
        return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(t)));
      };
      m.lf |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(LF))) << q;
      m.at40 |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(last)))) << q;
      m.nul |= bits(_mm_cmpeq_epi8(v, _mm_setzero_si128())) << q;
    }
    return m;
  }
#endif
  LineMarks m{0, 0, 0};
  for (uint32_t i = 0; i < n; ++i) {
    if (p[i] == LF) m.lf |= uint64_t{1} << i;
    if (p[i] == last) m.at40 |= uint64_t{1} << i;
    if (p[i] == 0) m.nul |= uint64_t{1} << i;
  }
  return m;
}

// What the exact check knows of the last run of EUC-JP lead bytes it
// counted back: the bytes from start up to end are all of one run that
// begins at start. The check asks in the order of the bytes, so that the
// spaces of a long run are told from the other A1 A1 pairs in it without
// counting the run back again for each.
struct RunMemo {
  uint32_t start;
  uint32_t end;  // end == start: nothing known
};

// True when the byte at k of the chunk, of a run of EUC-JP lead bytes,
// begins a character (euc_starts_character, counted back no further than the
// chunk's first byte); memo moved on to k's run.
bool euc_begins(const uint8_t* chunk, uint32_t k, RunMemo* memo) {
  const auto in_run = [](uint8_t b) {
    return (b >= EUCJP.lead_low_first && b <= EUCJP.lead_low_last) || b == EUCJP.shift_two;
  };
  uint32_t start = k;
  uint32_t floor = 0;  // the count back stops above a byte known to end a run
  if (memo->end > memo->start && k >= memo->start) {
    uint32_t i = memo->end;
    while (i <= k && in_run(chunk[i])) ++i;
    if (i > k) {
      start = memo->start;
    } else {
      floor = i + 1;
    }
  }
  if (start == k) {
    while (start > floor && in_run(chunk[start - 1])) --start;
  }
  const bool same_run = memo->end > memo->start && start == memo->start;
  memo->end = same_run && memo->end > k + 1 ? memo->end : k + 1;
  memo->start = start;
  const uint32_t before = k - start;
  return before % 2 == 0 && !(before == 0 && start > 0 && chunk[start - 1] == EUCJP.shift_three);
}

// True when the byte at index at of the chunk ends an ideographic space of
// encoding that begins a character (counted back no further than the chunk's
// first byte); memo: for EUC-JP.
inline bool ends_fullwidth_space(TextEncoding encoding, const uint8_t* chunk, uint32_t at,
                                 RunMemo* memo) {
  if (encoding == TextEncoding::EUC_JP) {
    return at >= 1 && chunk[at] == EUCJP.space_second && chunk[at - 1] == EUCJP.space_first &&
           euc_begins(chunk, at - 1, memo);
  }
  return space_before(encoding, chunk, chunk + at + 1) != 0;
}

// The exact check of the n bytes at offset base of the chunk (n at most 64),
// line by line: false when one of the lines that end among them would change,
// when option z would convert a full-width space among them, or when they hold
// a 0x00; otherwise true with state carried past them (and memo, for
// EUC-JP).
bool block_unchanged(TextEncoding encoding, const uint8_t* chunk, uint32_t base, uint32_t n, bool z,
                     CheckState* state, RunMemo* memo) {
  const uint8_t space_end = space_last(encoding);
  const LineMarks m = marks_of_lines(chunk + base, n, space_end);
  if (m.nul != 0) return false;
  if (z) {
    for (uint64_t at = m.at40; at != 0; at &= at - 1) {
      if (ends_fullwidth_space(encoding, chunk, base + static_cast<uint32_t>(std::countr_zero(at)),
                               memo)) {
        return false;
      }
    }
  }
  for (uint64_t lfs = m.lf; lfs != 0; lfs &= lfs - 1) {
    const uint32_t at = base + static_cast<uint32_t>(std::countr_zero(lfs));
    // The last byte of the content: before the CR of a CR LF. For an empty
    // line it is the LF that ended the line before, or the chunk's start,
    // which is a line start.
    int32_t last = static_cast<int32_t>(at) - 1;
    if (last >= 0 && chunk[last] == CR) --last;
    const uint8_t end = last >= 0 ? chunk[last] : LF;
    if (end == LF) {
      // An empty line stays only while the run is below the limit.
      if (state->run >= state->blank_limit) return false;
      ++state->run;
    } else if (is_blank(end) ||
               (end == space_end &&
                ends_fullwidth_space(encoding, chunk, static_cast<uint32_t>(last), memo))) {
      return false;
    } else {
      state->run = 0;
    }
    ++state->lines;
    state->kept = at + 1;
  }
  return true;
}

// The quick test at the given level (REQUIRES: at least 1) for option z as
// z and the limit of option l in state, over the blocks from base up to end.
uint32_t quick_test(uint8_t level, TextEncoding encoding, const uint8_t* chunk, uint32_t base,
                    uint32_t end, bool z, CheckState* state) {
#if defined(ZIVRA_WIDE_VECTORS)
  if (level >= 3) return quick_test_avx512(encoding, chunk, base, end, z, state);
  if (level == 2) return quick_test_avx2(encoding, chunk, base, end, z, state);
#endif
#if defined(__SSE2__)
  return quick_test_sse2(encoding, chunk, base, end, z, state);
#else
  (void)level, (void)encoding, (void)chunk, (void)end, (void)z, (void)state;
  return base;
#endif
}

}  // namespace

uint8_t check_vector_level = 255;

ChunkCheck check_unchanged(const CleanOptions& options, const uint8_t* chunk, uint16_t length,
                           bool end_of_file) {
  const TextEncoding encoding = options.encoding;
  const ChunkCheck changed{0, 0, 0};
  const bool z = options.convert_fullwidth;
  const uint8_t level = vector_level_to_run(check_vector_level);
  CheckState state{empty_run, 0, 0, options.blank_limit};
  RunMemo memo{0, 0};
  // The quick test takes the blocks that begin at an address that is a
  // multiple of 64, from the second block of the chunk on (it looks 2 bytes
  // back): whole blocks are read the fastest so. The bytes before, between
  // and after are checked exactly.
  const uint32_t first = BLOCK + static_cast<uint32_t>(-reinterpret_cast<uintptr_t>(chunk) % BLOCK);
  const uint32_t full_end = length < first ? first : first + (length - first) / BLOCK * BLOCK;
  for (uint32_t base = 0; base < length;) {
    if (base >= first && base < full_end) {
      if (level >= 1) base = quick_test(level, encoding, chunk, base, full_end, z, &state);
      if (base == NUL_FOUND) return changed;
      if (base >= length) break;
    }
    uint32_t n = length - base < BLOCK ? length - base : BLOCK;
    if (base < first && first - base < n) n = first - base;
    if (!block_unchanged(encoding, chunk, base, n, z, &state, &memo)) return changed;
    base += n;
  }
  if (end_of_file) {
    // The last line of the file, without its LF: unchanged unless it ends in
    // a blank (the bytes after the last LF; none when the file ends in LF).
    if (state.kept < length) {
      if (is_blank(chunk[length - 1])) return changed;
      if (space_before(encoding, chunk + state.kept, chunk + length) != 0) return changed;
    }
    state.kept = length;
  } else if (state.lines == 0) {
    return changed;  // no LF: the line loop reports the line too long
  }
  empty_run = state.run;
  return ChunkCheck{1, static_cast<uint16_t>(state.kept), state.lines};
}
