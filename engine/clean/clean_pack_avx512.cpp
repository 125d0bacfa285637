// The cleaning pass at vector level 3, its second half: for each batch of a
// chunk the trailing blanks followed past it, the user abort polled for its
// lines, the empty lines over option l's limit found, and the kept bytes of
// each block packed to the cleaned text in one compress each, option z's
// pairs written as spaces on the way.
#include "engine/clean/clean_pack_avx512.h"

#include <bit>
#include <cstring>

#include "console/pc98_console.h"
#include "engine/clean/byte_classes.h"
#include "engine/clean/clean_blocks.h"
#include "engine/progress.h"
#include "records/current_file.h"

#if defined(ZIVRA_WIDE_VECTORS)

namespace {

// Where a run of blanks that goes on past a batch ends.
struct BlankRun {
  uint32_t stop;  // the offset of the first byte that is no blank, or the chunk's length
  bool content;   // that byte is content, not a line end (the chunk's end counts as one)
};

// Follows the blanks of the chunk in encoding from at on. lead_before: the
// byte before at is a lead byte; ss3_before: it is an EUC-JP 0x8F (so that
// the byte at begins no character); skip: the bytes from at on that end an
// ideographic space begun before it.
BlankRun follow_blanks(TextEncoding encoding, const uint8_t* chunk, uint32_t at, uint32_t length,
                       bool lead_before, bool ss3_before, uint32_t skip) {
  const EncodingBytes e = encoding_bytes(encoding);
  bool lead = lead_before || ss3_before;  // the byte at begins no character
  if (skip != 0) {
    at += skip;
    lead = false;
  }
  while (at < length) {
    const uint8_t c = chunk[at];
    if (is_blank(c)) {
      ++at;
      lead = false;
    } else if (c == e.space_first && !lead && at + e.space_length <= length &&
               chunk[at + 1] == e.space_second &&
               (e.space_length == 2 || chunk[at + 2] == e.space_third)) {
      at += e.space_length;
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
  const __m512i v =
      _mm512_mask_mov_epi8(_mm512_loadu_si512(source), spaces, _mm512_set1_epi8(SPACE));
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

}  // namespace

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
clean_by_packing(const CleanOptions& options, uint8_t* area, uint8_t* out, uint16_t length,
                 bool end_of_file) {
  const bool z = options.convert_fullwidth;
  const uint16_t blank_limit = options.blank_limit;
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
  SortCarry sort{0, 0, 0, 0, 1, 0};
  const TextEncoding encoding = options.encoding;
  const bool cut_thirds = z && encoding == TextEncoding::UTF_8;
  BatchBytes bytes;
  // The whole blocks that have a byte after them in the chunk (two in UTF-8)
  // are read in place; the rest, from tail on, through a copy padded with
  // 0x00.
  const uint32_t ahead = encoding == TextEncoding::UTF_8 ? 2 : 1;
  const uint32_t tail = length < ahead ? 0 : (length - ahead) / BLOCK * BLOCK;
  uint8_t padded[BLOCK + 32];
  for (uint32_t base = 0; base < length && !aborted;) {
    uint32_t count;
    uint32_t batch_lines;
    uint32_t unsettled;  // the first block whose trailing blanks are left to settle
    const uint8_t* source = chunk + base;
    if (base < tail) {
      count = (tail - base) / BLOCK < PACK_BATCH ? (tail - base) / BLOCK : PACK_BATCH;
      batch_lines = line_masks_avx512(encoding, source, count, &sort, &bytes, &unsettled);
    } else {
      std::memset(padded, 0, sizeof padded);
      std::memcpy(padded, chunk + base,
                  length - base < BLOCK + ahead ? length - base : BLOCK + ahead);
      source = padded;
      batch_lines = line_masks_avx512(encoding, padded, 1, &sort, &bytes, &unsettled);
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
        const uint32_t skip = sort.pair_before != 0     ? (encoding == TextEncoding::UTF_8 ? 2 : 1)
                              : sort.second_before != 0 ? 1
                                                        : 0;
        followed = follow_blanks(encoding, chunk, end, length, sort.lead_before != 0,
                                 sort.ss3_before != 0, skip);
      }
      content_after = followed.content;
    }
    trailing_blanks_avx512(&bytes, unsettled, count, content_after);
    if (cut_thirds) {
      // Option z in UTF-8: each space's three bytes, written as spaces, lose
      // their third, as the trailing blanks go.
      for (uint32_t b = 0; b < count; ++b) bytes.trailing[b] |= bytes.third[b];
    }

    // The polls of the batch's lines come first, all at once: a Ctrl-C before
    // the k-th of them leaves the lines before it to be cleaned, and no other.
    const uint32_t allowed = options.polls_abort ? user_abort_polls(batch_lines) : batch_lines;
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
      if (options.polls_abort && user_abort_pending()) {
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
  if (!aborted && !last_polled && options.polls_abort && user_abort_pending()) aborted = true;
  ChunkResult result{CHUNK_ABORTED, 0, 0};
  const uint32_t start = static_cast<uint32_t>(s.last_lf + 1);
  if (aborted) {
    progress_lines_before_abort(options, s.lines);
  } else if (s.lines == 0 && !end_of_file) {
    // No LF in a chunk that does not end the file: a line too long.
    progress_line_too_long(options);
    result = ChunkResult{CHUNK_LINE_TOO_LONG, 0, length};
  } else {
    progress_chunk_lines(options, s.lines);
    result = ChunkResult{CHUNK_CLEANED, static_cast<uint16_t>(s.destination),
                         static_cast<uint16_t>(end_of_file ? 0 : length - start)};
  }
  current_file.source = static_cast<uint16_t>(CHUNK_START + start);
  current_file.destination = static_cast<uint16_t>(s.destination);
  current_file.remaining = static_cast<uint16_t>(length - start);
  return result;
}
#endif
