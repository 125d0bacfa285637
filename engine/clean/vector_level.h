// The vector levels of the cleaning and of the unchanged-chunk check: which
// the processor runs, and the build's switch for the x86-64 levels above
// SSE2, whose procedures are each compiled for their own target and chosen
// when the program runs.
#pragma once
#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
#define ZIVRA_WIDE_VECTORS 1  // AVX2 and AVX-512 code is built
#endif

// The widest vector level this processor runs, for the cleaning pass and
// the unchanged-chunk check alike: 3 AVX-512 (BW, VL, CD, VBMI and VBMI2
// for the byte permutes and compresses, VPOPCNTDQ, GFNI for the bit planes
// of the bytes, with BMI2), 2 AVX2, 1 SSE2, 0 none.
inline uint8_t processor_vector_level() {
#if defined(ZIVRA_WIDE_VECTORS)
  static const uint8_t level =
      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
              __builtin_cpu_supports("avx512cd") && __builtin_cpu_supports("avx512vbmi") &&
              __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("avx512vpopcntdq") &&
              __builtin_cpu_supports("gfni") && __builtin_cpu_supports("bmi2")
          ? 3
      : __builtin_cpu_supports("avx2") ? 2
                                       : 1;
  return level;
#elif defined(__SSE2__)
  return 1;
#else
  return 0;
#endif
}

// The level to run: the one asked for (a test lowers it; 255 the widest),
// but no wider than the processor's.
inline uint8_t vector_level_to_run(uint8_t asked) {
  const uint8_t most = processor_vector_level();
  return asked < most ? asked : most;
}
