// For tests: the fixture of a test run at one vector level of the cleaning
// pass and of the unchanged-chunk check. A level the processor lacks is
// skipped with a message, never run at a lower level in its place; the
// widest levels are put back after the test, also after a failed assertion.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/clean/chunk_check.h"
#include "engine/clean/line_clean.h"

// What each vector level needs of the processor.
inline const char* vector_level_needs(int level) {
  switch (level) {
    case 3:
      return "AVX-512 (BW, VL, CD, VBMI, VBMI2, VPOPCNTDQ), GFNI and BMI2";
    case 2:
      return "AVX2";
    case 1:
      return "SSE2";
    default:
      return "nothing";
  }
}

// The parameter: the vector level, 0 to 3.
class AtVectorLevel : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (GetParam() > processor_vector_level()) {
      GTEST_SKIP() << "vector level " << GetParam() << " needs " << vector_level_needs(GetParam())
                   << "; this processor runs up to level "
                   << static_cast<int>(processor_vector_level());
    }
    clean_vector_level = static_cast<uint8_t>(GetParam());
    check_vector_level = static_cast<uint8_t>(GetParam());
  }
  void TearDown() override {
    clean_vector_level = 255;
    check_vector_level = 255;
  }
};

// The name of a test of a level, such as "Level3".
inline std::string vector_level_test_name(const ::testing::TestParamInfo<int>& info) {
  return "Level" + std::to_string(info.param);
}
