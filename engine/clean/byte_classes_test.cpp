// Tests of the byte classes: each vector compare of the lead range, at each
// level the processor runs, against the plain test over every byte value.
#include "engine/clean/byte_classes.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "engine/clean/vector_level_test_helper.h"

namespace {

// The bytes 0x00..0xFF, 64 at a time from start.
struct Bytes64 {
  alignas(64) uint8_t b[64];
};
Bytes64 bytes_from(int start) {
  Bytes64 x{};
  for (int i = 0; i < 64; ++i) x.b[i] = static_cast<uint8_t>(start + i);
  return x;
}

// The mask of the lead range of the 64 bytes at p, plain.
uint64_t lead_plain(const uint8_t* p) {
  uint64_t m = 0;
  for (int i = 0; i < 64; ++i) m |= static_cast<uint64_t>(in_lead_range(p[i])) << i;
  return m;
}

#if defined(__SSE2__)
uint64_t lead_sse2(const uint8_t* p) {
  uint64_t m = 0;
  for (int q = 0; q < 64; q += 16) {
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(p + q));
    m |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(lead_range_sse2(v)))) << q;
  }
  return m;
}
#endif

#if defined(ZIVRA_WIDE_VECTORS)
__attribute__((target("avx2"))) uint64_t lead_avx2(const uint8_t* p) {
  uint64_t m = 0;
  for (int q = 0; q < 64; q += 32) {
    const __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(p + q));
    m |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(lead_range_avx2(v))))
         << q;
  }
  return m;
}

__attribute__((target("avx512f,avx512bw"))) uint64_t lead_avx512(const uint8_t* p) {
  return lead_range_avx512(_mm512_load_si512(p));
}

__attribute__((target("avx2"))) uint64_t euc_lead_avx2(const uint8_t* p) {
  uint64_t m = 0;
  for (int q = 0; q < 64; q += 32) {
    const __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(p + q));
    m |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(euc_lead_range_avx2(v))))
         << q;
  }
  return m;
}
#endif

#if defined(__SSE2__)
uint64_t euc_lead_sse2(const uint8_t* p) {
  uint64_t m = 0;
  for (int q = 0; q < 64; q += 16) {
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(p + q));
    m |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(euc_lead_range_sse2(v))))
         << q;
  }
  return m;
}
#endif

// EUC-JP's run of lead bytes, written out: A1..FE and 8E.
uint64_t euc_lead_plain(const uint8_t* p) {
  uint64_t m = 0;
  for (int i = 0; i < 64; ++i) {
    m |= static_cast<uint64_t>((p[i] >= 0xA1 && p[i] <= 0xFE) || p[i] == 0x8E) << i;
  }
  return m;
}

// The lead range of each vector level, one test for each.
class ByteClassesAtLevel : public AtVectorLevel {};

TEST_P(ByteClassesAtLevel, LeadRangeOfEveryByte) {
  for (int start = 0; start < 256; start += 64) {
    const Bytes64 x = bytes_from(start);
    const uint64_t expected = lead_plain(x.b);
    uint64_t got = expected;
    switch (GetParam()) {
#if defined(__SSE2__)
      case 1:
        got = lead_sse2(x.b);
        break;
#endif
#if defined(ZIVRA_WIDE_VECTORS)
      case 2:
        got = lead_avx2(x.b);
        break;
      case 3:
        got = lead_avx512(x.b);
        break;
#endif
      default:
        break;
    }
    EXPECT_EQ(got, expected) << "bytes from " << start;
  }
}

// EUC-JP's run of lead bytes at the levels of the walk (level 3 makes it from
// bit planes, which the cleaning's tests hold to the reference).
TEST_P(ByteClassesAtLevel, EucLeadRangeOfEveryByte) {
  for (int start = 0; start < 256; start += 64) {
    const Bytes64 x = bytes_from(start);
    const uint64_t expected = euc_lead_plain(x.b);
    uint64_t got = expected;
    switch (GetParam()) {
#if defined(__SSE2__)
      case 1:
        got = euc_lead_sse2(x.b);
        break;
#endif
#if defined(ZIVRA_WIDE_VECTORS)
      case 2:
        got = euc_lead_avx2(x.b);
        break;
#endif
      default:
        break;
    }
    EXPECT_EQ(got, expected) << "bytes from " << start;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryVectorLevel, ByteClassesAtLevel, ::testing::Values(1, 2, 3),
                         vector_level_test_name);

// The plain classes of Shift-JIS: the lead range's ends, and the bytes next
// to them outside it; the blanks of the strip.
TEST(ByteClasses, ShiftJisBytes) {
  struct Case {
    uint8_t byte;
    bool lead;
  };
  const Case cases[] = {
      {0x80, false}, {0x81, true},  {0x9F, true},  {0xA0, false}, {0xDF, false}, {0xE0, true},
      {0xFC, true},  {0xFD, false}, {0x40, false}, {0x0A, false}, {0xFF, false}, {0x00, false},
  };
  for (const Case& c : cases) EXPECT_EQ(in_lead_range(c.byte), c.lead) << int{c.byte};
  EXPECT_TRUE(is_blank(' '));
  EXPECT_TRUE(is_blank('\t'));
  EXPECT_FALSE(is_blank('\r'));
  EXPECT_FALSE(is_blank(0x40));
  EXPECT_TRUE(in_lead_range(WIDE_SPACE_FIRST));
  EXPECT_FALSE(in_lead_range(WIDE_SPACE_SECOND));
}

}  // namespace
