// CRC-32C by the processor's crc32 instruction in three streams at once
// (its latency is three times its rate), joined by a shift of the checksum
// over the later streams' length; the byte table for processors without it
// and for the ends of a buffer.
#include "engine/crc32c.h"

#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <nmmintrin.h>
#define ZIVRA_CRC32C_HARDWARE 1
#else
#define ZIVRA_CRC32C_HARDWARE 0
#endif

namespace {

constexpr uint32_t POLYNOMIAL = 0x82F63B78u;  // reflected

struct ByteTable {
  uint32_t entry[256];
};

constexpr ByteTable make_byte_table() {
  ByteTable table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ POLYNOMIAL : c >> 1;
    table.entry[n] = c;
  }
  return table;
}

constexpr ByteTable byte_table = make_byte_table();

// The operator that runs a checksum's register over zero bytes, as 32
// columns over GF(2): applying it is one xor per set bit.
struct Shift {
  uint32_t column[32];
};

uint32_t apply(const Shift& shift, uint32_t value) {
  uint32_t result = 0;
  for (int bit = 0; value != 0; ++bit, value >>= 1) {
    if (value & 1) result ^= shift.column[bit];
  }
  return result;
}

Shift compose(const Shift& second, const Shift& first) {
  Shift result{};
  for (int bit = 0; bit < 32; ++bit) result.column[bit] = apply(second, first.column[bit]);
  return result;
}

// The operators of 2^k zero bytes for every k of a 64-bit length: that of
// one zero bit, squared up (2^3 bits a byte, then once for each k).
struct Powers {
  Shift of[64];
};

Powers make_powers() {
  Powers powers{};
  Shift shift{};
  shift.column[0] = POLYNOMIAL;
  for (int bit = 1; bit < 32; ++bit) shift.column[bit] = 1u << (bit - 1);
  for (int i = 0; i < 3; ++i) shift = compose(shift, shift);
  for (int k = 0; k < 64; ++k) {
    powers.of[k] = shift;
    shift = compose(shift, shift);
  }
  return powers;
}

const Shift& zero_bytes_power(int k) {
  static const Powers powers = make_powers();
  return powers.of[k];
}

uint32_t shift_by(uint32_t crc, uint64_t length) {
  for (int k = 0; length != 0; ++k, length >>= 1) {
    if (length & 1) crc = apply(zero_bytes_power(k), crc);
  }
  return crc;
}

#if ZIVRA_CRC32C_HARDWARE
// Bytes of each of the three streams a round takes, and the shift of a
// checksum's register over that many zero bytes as four byte tables.
constexpr size_t STREAM = 4096;

struct StreamShift {
  uint32_t table[4][256];
};

StreamShift make_stream_shift() {
  StreamShift shift{};
  // STREAM is a power of two: 2^12 zero bytes.
  const Shift& op = zero_bytes_power(12);
  for (int part = 0; part < 4; ++part) {
    for (uint32_t n = 0; n < 256; ++n) shift.table[part][n] = apply(op, n << (8 * part));
  }
  return shift;
}

const StreamShift& stream_shift() {
  static const StreamShift shift = make_stream_shift();
  return shift;
}

uint32_t shift_stream(const StreamShift& shift, uint32_t crc) {
  return shift.table[0][crc & 0xFF] ^ shift.table[1][(crc >> 8) & 0xFF] ^
         shift.table[2][(crc >> 16) & 0xFF] ^ shift.table[3][crc >> 24];
}

__attribute__((target("sse4.2"))) uint32_t extend_hardware(uint32_t crc, const uint8_t* p,
                                                           size_t length) {
  uint64_t c0 = ~crc;
  while (length != 0 && (reinterpret_cast<uintptr_t>(p) & 7) != 0) {
    c0 = _mm_crc32_u8(static_cast<uint32_t>(c0), *p++);
    --length;
  }
  const StreamShift& shift = stream_shift();
  while (length >= 3 * STREAM) {
    uint64_t c1 = 0;
    uint64_t c2 = 0;
    for (size_t i = 0; i < STREAM; i += 8) {
      uint64_t a;
      uint64_t b;
      uint64_t d;
      std::memcpy(&a, p + i, 8);
      std::memcpy(&b, p + STREAM + i, 8);
      std::memcpy(&d, p + 2 * STREAM + i, 8);
      c0 = _mm_crc32_u64(c0, a);
      c1 = _mm_crc32_u64(c1, b);
      c2 = _mm_crc32_u64(c2, d);
    }
    // The register of stream 0 run over the zeros of stream 1, joined with
    // stream 1's (started from 0), and so on: the register of all three.
    uint32_t joined = shift_stream(shift, static_cast<uint32_t>(c0)) ^ static_cast<uint32_t>(c1);
    joined = shift_stream(shift, joined) ^ static_cast<uint32_t>(c2);
    c0 = joined;
    p += 3 * STREAM;
    length -= 3 * STREAM;
  }
  while (length >= 8) {
    uint64_t a;
    std::memcpy(&a, p, 8);
    c0 = _mm_crc32_u64(c0, a);
    p += 8;
    length -= 8;
  }
  while (length != 0) {
    c0 = _mm_crc32_u8(static_cast<uint32_t>(c0), *p++);
    --length;
  }
  return ~static_cast<uint32_t>(c0);
}

bool has_hardware() {
  static const bool has = __builtin_cpu_supports("sse4.2");
  return has;
}
#endif

}  // namespace

uint32_t crc32c_extend_plain(uint32_t crc, const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t c = ~crc;
  for (size_t i = 0; i < length; ++i) c = byte_table.entry[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}

uint32_t crc32c_extend(uint32_t crc, const void* data, size_t length) {
#if ZIVRA_CRC32C_HARDWARE
  if (has_hardware()) return extend_hardware(crc, static_cast<const uint8_t*>(data), length);
#endif
  return crc32c_extend_plain(crc, data, length);
}

uint32_t crc32c_combine(uint32_t crc_a, uint32_t crc_b, uint64_t length_b) {
  return shift_by(crc_a, length_b) ^ crc_b;
}
