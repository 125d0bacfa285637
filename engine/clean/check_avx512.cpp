// The quick test of the unchanged-chunk check at vector level 3, AVX-512:
// block by block into mask registers, and without a fault in sight four
// blocks at a time through a table of byte classes.
#include <bit>
#include <cstdint>

#include "engine/clean/byte_classes.h"
#include "engine/clean/check_blocks.h"

#if defined(ZIVRA_WIDE_VECTORS)

#define ZIVRA_AVX512 __attribute__((target("avx512f,avx512bw,avx2,bmi,bmi2,popcnt,lzcnt")))
#define ZIVRA_AVX512_VBMI \
  __attribute__((target("avx512f,avx512bw,avx512vbmi,avx2,bmi,bmi2,popcnt,lzcnt")))
#define ZIVRA_AVX512_GFNI \
  __attribute__((target("avx512f,avx512bw,avx512vbmi,gfni,avx2,bmi,bmi2,popcnt,lzcnt")))

namespace {

// The lead-range bytes of the block at p.
ZIVRA_AVX512 uint64_t lead_bytes_avx512(const uint8_t* p) {
  return lead_range_avx512(_mm512_load_si512(p));
}

template <TextEncoding E, bool Z, bool ONE>
ZIVRA_AVX512 uint32_t skip_blocks_avx512(const uint8_t* chunk, uint32_t base, uint32_t end,
                                         CheckState* state) {
  const __m512i lf_byte = _mm512_set1_epi8(LF);
  __m512i least = _mm512_set1_epi8(-1);
  BlockCarry carry = carry_before(chunk, base, state->run, state->blank_limit);
  PassedLines passed{0, 0, 0};
  for (; base < end; base += BLOCK) {
    const uint8_t* p = chunk + base;
    const __m512i v = _mm512_load_si512(p);
    const __m512i v1 = _mm512_loadu_si512(p - 1);
    least = _mm512_min_epu8(least, v);
    const __mmask64 at_lf = _mm512_cmpeq_epi8_mask(v, lf_byte);
    const __m512i last = _mm512_mask_blend_epi8(_mm512_cmpeq_epi8_mask(v1, _mm512_set1_epi8(CR)),
                                                v1, _mm512_loadu_si512(p - 2));
    __mmask64 ends = _mm512_mask_cmple_epu8_mask(at_lf, last, _mm512_set1_epi8(SPACE));
    const uint64_t empty = _mm512_mask_cmpeq_epi8_mask(ends, last, lf_byte);
    if (!Z) {
      ends |= _mm512_mask_cmpeq_epi8_mask(at_lf, last,
                                          _mm512_set1_epi8(static_cast<char>(SPACE_LAST<E>)));
    }
    uint64_t faults = ends & ~empty;
    if (Z) {
      // 0x00 where a 0x40 follows a 0x81: (v ^ 0x40) | (v1 ^ 0x81).
      const __m512i pair = _mm512_ternarylogic_epi64(
          _mm512_xor_si512(v, _mm512_set1_epi8(static_cast<char>(SPACE_LAST<E>))), v1,
          _mm512_set1_epi8(static_cast<char>(SPACE_BEFORE_LAST<E>)), 0xF6);
      const uint64_t pairs = _mm512_testn_epi8_mask(pair, pair);
      if (pairs != 0) {
        faults |= pair_faults<E>(chunk, base, pairs,
                                 E == TextEncoding::SHIFT_JIS ? lead_bytes_avx512(p) : 0);
      }
    }
    if (!block_passes<ONE>(at_lf, empty, faults, &carry)) break;
    count_lines(at_lf, base, &passed);
  }
  if (_mm512_testn_epi8_mask(least, least) != 0) return NUL_FOUND;
  passed_into_state<ONE>(chunk, passed, carry, state);
  return base;
}

// Without option z, the widest version classes every byte with one table
// lookup and checks pairs of bytes from the classes, four blocks at a time.
// The class of a byte (its lookup index clamped to 0x7F, so that every byte
// from 0x7F up has the empty class): bit 7 for an LF or CR, which may end a
// line's content; bit 6 for a byte whose line ends badly when an LF or CR
// follows it: a blank, 0x40 (the end of a full-width space, settled exactly)
// or an LF (an empty line); bit 0 for an LF alone, so that adding the
// classes counts the LFs in the low 6 bits of each byte. A block without a
// byte of bit 6 before a byte of bit 7 passes at once. A group with one is
// looked at closer: the pairs LF, then LF or CR, mark the empty lines, and
// under the limit 1 two of them 1 or 2 bytes apart mark two empty lines in a
// row; any other pair, or any empty line under another limit, leaves the
// group to the per-block test above.

// The blocks the classes test takes at a time.
constexpr uint32_t GROUP = 4 * BLOCK;

// 128 bytes at a 64-byte boundary: a lookup table, or the indexes of a
// permute in its first 64.
struct ByteTable {
  alignas(64) uint8_t of[128];
};

// The classes of the bytes 0x00..0x7F, as told above.
constexpr ByteTable byte_classes() {
  ByteTable t{};
  t.of[LF] = 0xC1;
  t.of[CR] = 0x80;
  t.of[0x09] = 0x40;  // tab
  t.of[0x20] = 0x40;  // space
  t.of[0x40] = 0x40;
  return t;
}
constexpr ByteTable BYTE_CLASSES = byte_classes();

// The same for EUC-JP and UTF-8, whose ideographic space ends in a byte from
// 0x80 up (A1, 80): that byte is looked up at 0x00 (which a 0x00 byte shares,
// found apart), and 0x40 is content.
constexpr ByteTable byte_classes_other() {
  ByteTable t = byte_classes();
  t.of[0x40] = 0;
  t.of[0x00] = 0x40;
  return t;
}
constexpr ByteTable BYTE_CLASSES_OTHER = byte_classes_other();

// Indexes that move a block k bytes on (k 1 or 2): byte i takes byte i - k,
// the first k from the end of the block before.
constexpr ByteTable moved_on(int k) {
  ByteTable t{};
  for (int i = 0; i < 64; ++i) t.of[i] = static_cast<uint8_t>(i < k ? 64 - k + i : 64 + i - k);
  return t;
}
constexpr ByteTable MOVED_ONE = moved_on(1);
constexpr ByteTable MOVED_TWO = moved_on(2);

// True when the bytes at y - 1 and y (REQUIRES: y at least 1) are an LF and
// an LF or CR: the line from y is empty, or (a CR) may be.
inline bool empty_pair_at(const uint8_t* chunk, uint32_t y) {
  return chunk[y - 1] == LF && (chunk[y] == LF || chunk[y] == CR);
}

// What the classes test works with.
struct ClassVectors {
  __m512i low;   // the lookup table, entries 0x00..0x3F
  __m512i high;  // entries 0x40..0x7F
  __m512i one;   // MOVED_ONE
  __m512i two;   // MOVED_TWO
};

// The classes of the 64 bytes at p in encoding E.
template <TextEncoding E>
ZIVRA_AVX512_VBMI inline __m512i classes_of(const ClassVectors& t, const uint8_t* p,
                                            __m512i* least) {
  const __m512i v = _mm512_load_si512(p);
  *least = _mm512_min_epu8(*least, v);
  __m512i index = _mm512_min_epu8(v, _mm512_set1_epi8(0x7F));
  if (E != TextEncoding::SHIFT_JIS) {
    index = _mm512_mask_mov_epi8(
        index, _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(SPACE_LAST<E>))),
        _mm512_setzero_si512());
  }
  return _mm512_permutex2var_epi8(t.low, index, t.high);
}

// The closer look at the group at offset base, from the classes of its
// blocks (classes) and of the bytes before each of them (before): true when
// no line that ends in it would change.
// The closer look at one block of a group, from its classes c and those of
// the bytes before them (before), *empty the empty-line marks of the block
// before: marks (not 0 when it has any) of the lines that end in it and would
// change, with *empty moved on to its own.
template <bool ONE>
ZIVRA_AVX512_VBMI inline __m512i pair_faults(const ClassVectors& t, __m512i c, __m512i before,
                                             __m512i* empty) {
  const __m512i bad = _mm512_and_si512(_mm512_add_epi8(before, before), c);
  // Bit 7: an LF before an LF or CR (bit 0 of the byte before moved up 7).
  const __m512i lines =
      _mm512_ternarylogic_epi64(_mm512_slli_epi16(before, 7), c, _mm512_set1_epi8(-128), 0x80);
  if (!ONE) {
    *empty = lines;
    return bad;  // every empty line too
  }
  const __m512i near = _mm512_or_si512(_mm512_permutex2var_epi8(*empty, t.one, lines),
                                       _mm512_permutex2var_epi8(*empty, t.two, lines));
  *empty = lines;
  // bad & ~lines (a blank before an LF or CR), or lines & near.
  return _mm512_ternarylogic_epi64(bad, lines, near, 0xB8);
}

// The closer look at the group at offset base, blocks by pair_faults (with
// the classes of option z as Z): true when no line that ends in it would
// change.
template <bool Z, bool ONE>
ZIVRA_AVX512_VBMI bool group_passes(const uint8_t* chunk, uint32_t base, const ClassVectors& t,
                                    __m512i c0, __m512i c1, __m512i c2, __m512i c3, __m512i b0,
                                    __m512i b1, __m512i b2, __m512i b3) {
  // The empty-line marks of the 2 bytes before the group, from the bytes.
  const uint64_t edge = static_cast<uint64_t>(empty_pair_at(chunk, base - 1)) << 63 |
                        static_cast<uint64_t>(empty_pair_at(chunk, base - 2)) << 62;
  __m512i empty = _mm512_maskz_mov_epi8(_cvtu64_mask64(edge), _mm512_set1_epi8(-128));
  const __m512i f0 = pair_faults<ONE>(t, c0, b0, &empty);
  const __m512i f1 = pair_faults<ONE>(t, c1, b1, &empty);
  const __m512i f2 = pair_faults<ONE>(t, c2, b2, &empty);
  const __m512i f3 = pair_faults<ONE>(t, c3, b3, &empty);
  const __m512i faults = _mm512_or_si512(_mm512_ternarylogic_epi64(f0, f1, f2, 0xFE), f3);
  // With option z the classes have other bits, which pair up too: bit 7 alone.
  return _mm512_test_epi8_mask(faults, Z ? _mm512_set1_epi8(-128) : faults) == 0;
}

// True when the classes test may take the groups from offset base (with
// option z as z): it takes the pairs from those that end in the groups, so a
// line whose CR comes just before the first group after a blank (without
// option z also after a 0x40, the end of a full-width space) or after an LF
// (an empty line after an empty one under the limit 1) is left to the
// per-block test.
template <TextEncoding E, bool ONE>
inline bool groups_may_start(const uint8_t* chunk, uint32_t base, bool z) {
  const uint8_t ahead = chunk[base - 2];
  if (chunk[base - 1] == CR && (ahead == ' ' || ahead == '\t' || (!z && ahead == SPACE_LAST<E>))) {
    return false;
  }
  return !(ONE ? empty_pair_at(chunk, base - 1) &&
                     (empty_pair_at(chunk, base - 2) || empty_pair_at(chunk, base - 3))
               : empty_pair_at(chunk, base - 1));
}

// The LFs counted in the low 6 bits of each byte of count.
ZIVRA_AVX512_VBMI inline uint64_t counted_lines(__m512i count) {
  alignas(64) uint64_t sums[8];
  _mm512_store_si512(sums, _mm512_sad_epu8(_mm512_and_si512(count, _mm512_set1_epi8(0x3F)),
                                           _mm512_setzero_si512()));
  uint64_t lines = 0;
  for (uint64_t sum : sums) lines += sum;
  return lines;
}

// Puts the lines of the groups from offset from up to to that passed into
// state: lines of them, the last LF found back from to.
template <bool ONE>
ZIVRA_AVX512_VBMI void groups_into_state(const uint8_t* chunk, uint32_t from, uint32_t to,
                                         uint64_t lines, CheckState* state) {
  if (lines == 0) return;
  state->lines += static_cast<uint32_t>(lines);
  for (uint32_t b = to; b > from; b -= BLOCK) {
    const uint64_t lfs =
        _mm512_cmpeq_epi8_mask(_mm512_load_si512(chunk + b - BLOCK), _mm512_set1_epi8(LF));
    if (lfs != 0) {
      state->kept = b - static_cast<uint32_t>(std::countl_zero(lfs));
      break;
    }
  }
  // No empty line passes under another limit; under the limit 1 the run is
  // 1 after an empty line.
  const uint32_t at = state->kept - 1;
  state->run = ONE && (chunk[at - 1] == LF || (chunk[at - 1] == CR && chunk[at - 2] == LF)) ? 1 : 0;
}

// With option z the classes test also finds the full-width spaces. Every
// byte takes its classes from one table by its low 7 bits: the entry of
// 0x00..0x7F holds the classes of that byte in the bits 7, 6, 5 and 0 and
// those of the byte 0x80 above it in the bits 4 and 3; the bits that are not
// the byte's own are cleared by its top bit. The classes of the bytes up to
// 0x7F are those of the table above, but that 0x40 ends no line badly (a
// full-width space is found wherever it is) and has bit 5 instead; from 0x80
// up, bit 3 for a lead byte and bit 4 for 0x81 as well. A 0x81 before a
// 0x40 then marks bit 5 as a blank before an LF marks bit 7. The LFs are
// counted in the low 3 bits of the bytes of each group (a group adds at most
// 4 to each; the bits above carry only upwards). The lead bytes of each
// block, as a mask, give by the parity rule the bytes that are the second
// byte of a character (with the run of lead bytes from block to block kept
// in a register); a pair whose 0x40 is one of them is a full-width space,
// and its group is left to the per-block test, which finds it.
constexpr uint8_t LOW_CLASSES = 0xE1;  // the bits of the bytes up to 0x7F
constexpr uint8_t LEAD_CLASS = 0x08;
constexpr uint8_t PAIR_CLASS = 0x20;  // where a 0x81 before a 0x40 shows

// The classes of the bytes with option z, as told above.
constexpr ByteTable byte_classes_z() {
  ByteTable t = byte_classes();
  t.of[0x40] = PAIR_CLASS;
  for (int i = 1; i < 128; ++i) {
    if (in_lead_range(static_cast<uint8_t>(0x80 + i))) t.of[i] |= LEAD_CLASS;
  }
  t.of[1] |= 0x10;  // 0x81
  return t;
}
constexpr ByteTable BYTE_CLASSES_Z = byte_classes_z();

// The classes with option z of the 64 bytes at p.
ZIVRA_AVX512_GFNI inline __m512i classes_z_of(const ClassVectors& t, const uint8_t* p,
                                              __m512i* least) {
  const __m512i v = _mm512_load_si512(p);
  *least = _mm512_min_epu8(*least, v);
  const __m512i both = _mm512_permutex2var_epi8(t.low, v, t.high);
  // Each byte's top bit in all its bits (every row of the matrix takes bit 7).
  const __m512i top = _mm512_gf2p8affine_epi64_epi8(
      v, _mm512_set1_epi64(static_cast<int64_t>(0x8080808080808080)), 0);
  // Where a bit is of the bytes up to 0x7F, both and not top; else both and top.
  return _mm512_ternarylogic_epi64(both, top, _mm512_set1_epi8(static_cast<char>(LOW_CLASSES)),
                                   0x60);
}

// The bytes of a block that are the second byte of a character by the parity
// rule, from its lead bytes (lead) and whether its byte 0 is one (*second,
// moved on to the next block's byte 0): each lead byte that begins a
// character makes the byte after it a second byte; in a run of lead bytes
// they take turns, the first beginning a character unless it is a second
// byte itself.
inline uint64_t second_bytes(uint64_t lead, uint64_t* second) {
  const uint64_t starts_run = lead & ~*second;  // a second byte begins nothing
  const uint64_t after = starts_run << 1 | *second;
  // The runs that begin at an odd bit (and not after a lead byte) moved to
  // begin at the next even one: adding them carries through each run.
  const uint64_t odd_run_starts = starts_run & ~EVEN_BITS & ~after;
  uint64_t even_runs = 0;
  *second = __builtin_add_overflow(odd_run_starts, starts_run, &even_runs) ? 1 : 0;
  return (EVEN_BITS ^ (even_runs << 1)) & after;
}

// The mask as a value in a general register: the compiler would otherwise
// fold the parity's steps into masked vector tests, and the carry from block
// to block would go through mask registers, several times slower.
inline uint64_t in_register(uint64_t mask) {
  asm("" : "+r"(mask));
  return mask;
}

// The classes of the 64 bytes at p in encoding E, with option z as Z (only
// in Shift-JIS).
template <TextEncoding E, bool Z>
ZIVRA_AVX512_GFNI inline __m512i group_classes(const ClassVectors& t, const uint8_t* p,
                                               __m512i* least) {
  if constexpr (Z) {
    return classes_z_of(t, p, least);
  } else {
    return classes_of<E>(t, p, least);
  }
}

// Takes whole groups from offset base (as the versions above take blocks)
// while they pass, with option z as Z; returns the offset of the first that
// does not, of the blocks left when fewer than 4, or NUL_FOUND.
template <TextEncoding E, bool Z, bool ONE>
ZIVRA_AVX512_GFNI uint32_t skip_groups(const uint8_t* chunk, uint32_t base, uint32_t end,
                                       CheckState* state) {
  static_assert(E == TextEncoding::SHIFT_JIS || !Z);
  if (end - base < GROUP || !groups_may_start<E, ONE>(chunk, base, Z)) return base;
  const ByteTable& classes = Z                              ? BYTE_CLASSES_Z
                             : E == TextEncoding::SHIFT_JIS ? BYTE_CLASSES
                                                            : BYTE_CLASSES_OTHER;
  const ClassVectors t{_mm512_load_si512(classes.of), _mm512_load_si512(classes.of + 64),
                       _mm512_load_si512(MOVED_ONE.of), _mm512_load_si512(MOVED_TWO.of)};
  // With option z, byte 0 of the first group is a second byte when the byte
  // before is a lead byte that begins a character, counted from the chunk's
  // start.
  uint64_t second =
      Z && in_lead_range(chunk[base - 1]) && starts_character(chunk, chunk + base - 1) ? 1 : 0;
  __m512i least = _mm512_set1_epi8(-1);
  __m512i ignored = least;
  __m512i last = group_classes<E, Z>(t, chunk + base - BLOCK, &ignored);
  __m512i count = _mm512_setzero_si512();
  const uint32_t from = base;
  uint64_t lines = 0;
  uint32_t rounds = 0;
  for (; end - base >= GROUP; base += GROUP) {
    const __m512i c0 = group_classes<E, Z>(t, chunk + base, &least);
    const __m512i c1 = group_classes<E, Z>(t, chunk + base + BLOCK, &least);
    const __m512i c2 = group_classes<E, Z>(t, chunk + base + 2 * BLOCK, &least);
    const __m512i c3 = group_classes<E, Z>(t, chunk + base + 3 * BLOCK, &least);
    const __m512i b0 = _mm512_permutex2var_epi8(last, t.one, c0);
    const __m512i b1 = _mm512_permutex2var_epi8(c0, t.one, c1);
    const __m512i b2 = _mm512_permutex2var_epi8(c1, t.one, c2);
    const __m512i b3 = _mm512_permutex2var_epi8(c2, t.one, c3);
    __m512i sum = _mm512_add_epi8(_mm512_add_epi8(c0, c1), _mm512_add_epi8(c2, c3));
    if constexpr (Z) {
      // Bit 7 where a blank or LF comes before an LF or CR, bit 5 where a
      // 0x81 comes before a 0x40.
      const __m512i marks = _mm512_set1_epi8(static_cast<char>(0x80 | PAIR_CLASS));
      const __m512i pair_mark = _mm512_set1_epi8(static_cast<char>(PAIR_CLASS));
      const __m512i lead_mark = _mm512_set1_epi8(static_cast<char>(LEAD_CLASS));
      const __m512i p0 = _mm512_ternarylogic_epi64(_mm512_add_epi8(b0, b0), c0, marks, 0x80);
      const __m512i p1 = _mm512_ternarylogic_epi64(_mm512_add_epi8(b1, b1), c1, marks, 0x80);
      const __m512i p2 = _mm512_ternarylogic_epi64(_mm512_add_epi8(b2, b2), c2, marks, 0x80);
      const __m512i p3 = _mm512_ternarylogic_epi64(_mm512_add_epi8(b3, b3), c3, marks, 0x80);
      uint64_t spaces = in_register(_mm512_test_epi8_mask(p0, pair_mark)) &
                        second_bytes(in_register(_mm512_test_epi8_mask(c0, lead_mark)), &second);
      spaces |= in_register(_mm512_test_epi8_mask(p1, pair_mark)) &
                second_bytes(in_register(_mm512_test_epi8_mask(c1, lead_mark)), &second);
      spaces |= in_register(_mm512_test_epi8_mask(p2, pair_mark)) &
                second_bytes(in_register(_mm512_test_epi8_mask(c2, lead_mark)), &second);
      spaces |= in_register(_mm512_test_epi8_mask(p3, pair_mark)) &
                second_bytes(in_register(_mm512_test_epi8_mask(c3, lead_mark)), &second);
      const __m512i pairs = _mm512_or_si512(_mm512_ternarylogic_epi64(p0, p1, p2, 0xFE), p3);
      if (spaces != 0 ||
          (_mm512_test_epi8_mask(pairs, _mm512_set1_epi8(-128)) != 0 &&
           !group_passes<true, ONE>(chunk, base, t, c0, c1, c2, c3, b0, b1, b2, b3))) {
        break;
      }
      // The LFs in the low 3 bits: the other classes are above them.
      sum = _mm512_and_si512(sum, _mm512_set1_epi8(7));
    } else {
      // Bit 7 where a byte of bit 6 comes before one of bit 7.
      __m512i pairs = _mm512_and_si512(_mm512_add_epi8(b0, b0), c0);
      pairs = _mm512_ternarylogic_epi64(pairs, _mm512_add_epi8(b1, b1), c1, 0xF8);
      pairs = _mm512_ternarylogic_epi64(pairs, _mm512_add_epi8(b2, b2), c2, 0xF8);
      pairs = _mm512_ternarylogic_epi64(pairs, _mm512_add_epi8(b3, b3), c3, 0xF8);
      if (_mm512_test_epi8_mask(pairs, pairs) != 0 &&
          !group_passes<false, ONE>(chunk, base, t, c0, c1, c2, c3, b0, b1, b2, b3)) {
        break;
      }
    }
    count = _mm512_add_epi8(count, sum);
    last = c3;
    // At most 4 LFs a group in each byte of count: 15 groups fill 6 bits.
    if (++rounds == 15) {
      lines += counted_lines(count);
      count = _mm512_setzero_si512();
      rounds = 0;
    }
  }
  if (_mm512_testn_epi8_mask(least, least) != 0) return NUL_FOUND;
  groups_into_state<ONE>(chunk, from, base, lines + counted_lines(count), state);
  return base;
}

// The classes test over the blocks from base up to end (with option z as Z),
// the per-block test of AVX-512 taking each group the classes test leaves and
// the blocks left at the end.
template <TextEncoding E, bool Z, bool ONE>
ZIVRA_AVX512_GFNI uint32_t skip_blocks_classes(const uint8_t* chunk, uint32_t base, uint32_t end,
                                               CheckState* state) {
  // The classes with option z are written for Shift-JIS: in the other
  // encodings option z goes block by block.
  if (E != TextEncoding::SHIFT_JIS && Z)
    return skip_blocks_avx512<E, Z, ONE>(chunk, base, end, state);
  for (;;) {
    base = skip_groups < E, E == TextEncoding::SHIFT_JIS && Z, ONE > (chunk, base, end, state);
    if (base == NUL_FOUND) return NUL_FOUND;
    const uint32_t stop = end - base < GROUP ? end : base + GROUP;
    const uint32_t next = skip_blocks_avx512<E, Z, ONE>(chunk, base, stop, state);
    if (next != stop || stop == end) return next;
    base = next;
  }
}

template <TextEncoding E>
uint32_t quick_test_in(const uint8_t* chunk, uint32_t base, uint32_t end, bool z,
                       CheckState* state) {
  const bool one = state->blank_limit == 1;
  return z ? (one ? skip_blocks_classes<E, true, true>(chunk, base, end, state)
                  : skip_blocks_classes<E, true, false>(chunk, base, end, state))
           : (one ? skip_blocks_classes<E, false, true>(chunk, base, end, state)
                  : skip_blocks_classes<E, false, false>(chunk, base, end, state));
}

}  // namespace

uint32_t quick_test_avx512(TextEncoding encoding, const uint8_t* chunk, uint32_t base, uint32_t end,
                           bool z, CheckState* state) {
  switch (encoding) {
    case TextEncoding::SHIFT_JIS:
      return quick_test_in<TextEncoding::SHIFT_JIS>(chunk, base, end, z, state);
    case TextEncoding::EUC_JP:
      return quick_test_in<TextEncoding::EUC_JP>(chunk, base, end, z, state);
    case TextEncoding::UTF_8:
      return quick_test_in<TextEncoding::UTF_8>(chunk, base, end, z, state);
  }
  return base;
}
#endif
