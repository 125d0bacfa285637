// Tests of CRC-32C: known values, the fast form held to the table over every
// length and alignment around its streams, and the joining of two checksums.
#include "engine/crc32c.h"

#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

TEST(Crc32c, KnownValues) {
  struct Case {
    const char* text;
    uint32_t crc;
  } cases[] = {
      {"", 0x00000000u},
      {"a", 0xC1D04330u},
      {"123456789", 0xE3069283u},  // the check value of the polynomial
      {"The quick brown fox jumps over the lazy dog", 0x22620404u},
  };
  for (const Case& c : cases) {
    const size_t n = std::string(c.text).size();
    EXPECT_EQ(crc32c_extend(0, c.text, n), c.crc) << c.text;
    EXPECT_EQ(crc32c_extend_plain(0, c.text, n), c.crc) << c.text;
  }
}

TEST(Crc32c, FastFormEqualsTheTableAtEveryLengthAndAlignment) {
  std::mt19937 random(7);
  std::vector<uint8_t> bytes(3 * 4096 * 2 + 64);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  // Lengths around the three streams of a round and their ends.
  const size_t lengths[] = {0, 1, 7, 8, 9, 4095, 4096, 12287, 12288, 12289, 24575, 24576, 24583};
  for (size_t offset = 0; offset < 9; ++offset) {
    for (size_t length : lengths) {
      const uint32_t seed = static_cast<uint32_t>(random());
      EXPECT_EQ(crc32c_extend(seed, bytes.data() + offset, length),
                crc32c_extend_plain(seed, bytes.data() + offset, length))
          << "offset " << offset << " length " << length;
    }
  }
}

TEST(Crc32c, JoinedChecksumIsTheChecksumOfBoth) {
  std::mt19937 random(11);
  std::vector<uint8_t> bytes(70000);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  const size_t splits[] = {0, 1, 100, 4096, 65535, 70000};
  const uint32_t whole = crc32c_extend(0, bytes.data(), bytes.size());
  for (size_t split : splits) {
    const uint32_t a = crc32c_extend(0, bytes.data(), split);
    const uint32_t b = crc32c_extend(0, bytes.data() + split, bytes.size() - split);
    EXPECT_EQ(crc32c_combine(a, b, bytes.size() - split), whole) << split;
    // Extending the first checksum with the rest gives the same.
    EXPECT_EQ(crc32c_extend(a, bytes.data() + split, bytes.size() - split), whole) << split;
  }
}

}  // namespace
