// Probe of the processor's vector units: the time of a fixed mix of the
// operations the line cleaning's widest pass is made of (AVX-512 byte
// permutes, ternary logic and adds; with AVX2 only, byte shuffles, ands and
// adds), in 8 independent chains, so that only the units' throughput limits
// it. On a shared machine another guest on the same core can take part of
// those units for seconds at a time: the probe then slows down, and so does
// the cleaning, which they bound, while a pass bound by memory hardly
// notices. clean_bench probes around every round to tell the rounds that had
// the units to themselves from the others.
#pragma once
#include <chrono>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

namespace vector_probe_detail {

constexpr long ITERATIONS = 1000000;

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline double probe_avx512() {
  const __m512i c = _mm512_set1_epi8(5);
  const __m512i d = _mm512_set1_epi8(7);
  __m512i a0 = _mm512_set1_epi8(1), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
  const auto start = std::chrono::steady_clock::now();
  for (long n = 0; n < ITERATIONS; ++n) {
    a0 = _mm512_permutex2var_epi8(a0, c, d);
    a1 = _mm512_permutex2var_epi8(a1, c, d);
    a2 = _mm512_permutex2var_epi8(a2, c, d);
    a3 = _mm512_permutex2var_epi8(a3, c, d);
    a4 = _mm512_ternarylogic_epi64(a4, c, d, 0x96);
    a5 = _mm512_ternarylogic_epi64(a5, c, d, 0x96);
    a6 = _mm512_add_epi64(a6, c);
    a7 = _mm512_add_epi64(a7, d);
    __asm__ volatile(""
                     : "+v"(a0), "+v"(a1), "+v"(a2), "+v"(a3), "+v"(a4), "+v"(a5), "+v"(a6),
                       "+v"(a7));
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count() / ITERATIONS * 1e9;
}

__attribute__((target("avx2"))) inline double probe_avx2() {
  const __m256i c = _mm256_set1_epi8(5);
  const __m256i d = _mm256_set1_epi8(7);
  __m256i a0 = _mm256_set1_epi8(1), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
  const auto start = std::chrono::steady_clock::now();
  for (long n = 0; n < ITERATIONS; ++n) {
    a0 = _mm256_shuffle_epi8(a0, c);
    a1 = _mm256_shuffle_epi8(a1, c);
    a2 = _mm256_shuffle_epi8(a2, c);
    a3 = _mm256_shuffle_epi8(a3, c);
    a4 = _mm256_and_si256(a4, d);
    a5 = _mm256_and_si256(a5, d);
    a6 = _mm256_add_epi64(a6, c);
    a7 = _mm256_add_epi64(a7, d);
    __asm__ volatile(""
                     : "+x"(a0), "+x"(a1), "+x"(a2), "+x"(a3), "+x"(a4), "+x"(a5), "+x"(a6),
                       "+x"(a7));
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count() / ITERATIONS * 1e9;
}

}  // namespace vector_probe_detail

// The probe's time in ns an iteration, about 2 ms in all; 0 on a processor
// without AVX2.
inline double vector_probe_ns() {
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vbmi")) {
    return vector_probe_detail::probe_avx512();
  }
  if (__builtin_cpu_supports("avx2")) return vector_probe_detail::probe_avx2();
  return 0;
}
#else
inline double vector_probe_ns() {
  return 0;
}
#endif
