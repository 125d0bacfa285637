// The whole-block checks of the encoding decision, written once for every
// vector level: encoding_guess.cpp includes this file once per level, in a
// namespace of its own, after defining there
//   GUESS_TARGET                     the level's target attribute,
//   Block, load_block(p)             the 64 bytes at p in vector registers,
//   high_bytes(b)                    bits of the bytes 0x80 and above,
//   in_range(b, lo, hi)              bits of the bytes lo..hi,
//   equal_to(b, value)               bits of the bytes equal to value,
// each bit i standing for byte i of the block; and second_bytes (the pair
// structure by lead-run parity) in the namespace around. No include guard:
// each inclusion makes the procedures of one level.

// Whole blocks of 64 bytes from p on, up to end, that are ASCII other than
// NUL: their length in bytes.
GUESS_TARGET inline uint32_t ascii_blocks(const uint8_t* p, const uint8_t* end) {
  const uint8_t* const start = p;
  while (end - p >= 64) {
    const Block b = load_block(p);
    if ((high_bytes(b) | equal_to(b, 0)) != 0) break;
    p += 64;
  }
  return static_cast<uint32_t>(p - start);
}

// Whole blocks of 64 bytes from p on that keep the Shift-JIS rules, passed
// at once (no score is kept): pending, 1 when a lead byte waits for its
// second byte, carried through them; nul set for a NUL byte. Stops before a
// block with a byte that breaks a rule (the walk then finds it) and before
// fewer than 64 bytes. Returns the length passed.
GUESS_TARGET inline uint32_t sjis_blocks(const uint8_t* p, const uint8_t* end, uint64_t* pending,
                                         uint8_t* nul) {
  const uint8_t* const start = p;
  uint64_t zero = 0;
  while (end - p >= 64) {
    const Block b = load_block(p);
    uint64_t carry = *pending;
    const uint64_t leads = in_range(b, 0x81, 0x9F) | in_range(b, 0xE0, 0xFC);
    const uint64_t seconds = second_bytes(leads, &carry);
    const uint64_t good_second = in_range(b, 0x40, 0xFC) & ~equal_to(b, 0x7F);
    const uint64_t bad_single = equal_to(b, 0x80) | equal_to(b, 0xA0) | in_range(b, 0xFD, 0xFF);
    if (((seconds & ~good_second) | (~seconds & bad_single)) != 0) break;
    zero |= equal_to(b, 0);
    *pending = carry;
    p += 64;
  }
  if (zero != 0) *nul = 1;
  return static_cast<uint32_t>(p - start);
}

// The same for EUC-JP, for blocks of pairs and SS2 characters (0x8E and
// a byte 0xA1..0xDF: half-width katakana): pending, 1 when the second byte
// of a pair is awaited. A block with SS3 or a byte that no pair holds is
// left to the walk, and so is one that ends in 0x8E (carrying it costs more
// time in the other blocks than the walk takes over the few that end so).
GUESS_TARGET inline uint32_t euc_blocks(const uint8_t* p, const uint8_t* end, uint64_t* pending,
                                        uint8_t* nul) {
  const uint8_t* const start = p;
  uint64_t zero = 0;
  while (end - p >= 64) {
    const Block b = load_block(p);
    const uint64_t high = high_bytes(b);
    const uint64_t ss2 = equal_to(b, 0x8E);
    if ((high & ~(in_range(b, 0xA1, 0xFE) | ss2)) != 0 || (ss2 >> 63) != 0) break;
    uint64_t carry = *pending;
    const uint64_t seconds = second_bytes(high, &carry);
    // Every pair whole, SS2 never a second byte, and after it 0xA1..0xDF.
    const uint64_t bad =
        (seconds & ~high) | (seconds & ss2) | ((ss2 << 1) & ~in_range(b, 0xA1, 0xDF));
    if (bad != 0) break;
    zero |= equal_to(b, 0);
    *pending = carry;
    p += 64;
  }
  if (zero != 0) *nul = 1;
  return static_cast<uint32_t>(p - start);
}

// The same for UTF-8: every continuation byte where a lead byte before it
// calls for one and nowhere else, no byte that begins no character, the
// ranges after 0xE0, 0xED, 0xF0 and 0xF4. carry: what the block before
// left; set for the next.
GUESS_TARGET inline uint32_t utf8_blocks(const uint8_t* p, const uint8_t* end, Utf8Carry* carry,
                                         uint8_t* nul) {
  const uint8_t* const start = p;
  uint64_t zero = 0;
  while (end - p >= 64) {
    const Block b = load_block(p);
    const uint64_t high = high_bytes(b);
    const uint64_t cont = in_range(b, 0x80, 0xBF);
    const uint64_t two = in_range(b, 0xC2, 0xDF);
    const uint64_t three = in_range(b, 0xE0, 0xEF);
    const uint64_t four = in_range(b, 0xF0, 0xF4);
    if ((high & ~(cont | two | three | four)) != 0) break;
    const uint64_t wanted = (two << 1) | (three << 1) | (three << 2) | (four << 1) | (four << 2) |
                            (four << 3) | carry->continuation;
    if (wanted != cont) break;
    // The first continuation byte of the block, when the block before
    // ended in a lead byte with a range of its own.
    const uint64_t first = carry->continuation & 1;
    const uint64_t e0 = equal_to(b, 0xE0);
    const uint64_t ed = equal_to(b, 0xED);
    const uint64_t f0 = equal_to(b, 0xF0);
    const uint64_t f4 = equal_to(b, 0xF4);
    // The bytes after the lead bytes with ranges of their own, in one test
    // for the common text that has none of them.
    if ((e0 | ed | f0 | f4 | first) != 0) {
      const uint64_t bad =
          ((e0 << 1) & ~in_range(b, 0xA0, 0xBF)) | ((ed << 1) & ~in_range(b, 0x80, 0x9F)) |
          ((f0 << 1) & ~in_range(b, 0x90, 0xBF)) | ((f4 << 1) & ~in_range(b, 0x80, 0x8F)) |
          (first & ~in_range(b, carry->low, carry->high));
      if (bad != 0) break;
    }
    zero |= equal_to(b, 0);
    carry->continuation =
        (two >> 63) | (three >> 63) | (three >> 62) | (four >> 63) | (four >> 62) | (four >> 61);
    const uint8_t last = p[63];
    carry->low = last == 0xE0 ? 0xA0 : last == 0xF0 ? 0x90 : 0x80;
    carry->high = last == 0xED ? 0x9F : last == 0xF4 ? 0x8F : 0xBF;
    p += 64;
  }
  if (zero != 0) *nul = 1;
  return static_cast<uint32_t>(p - start);
}
