// Benchmark of the vector operations the line cleaning's widest pass is made
// of (usage: vector_ops_bench): the time each takes, in ns, when 16
// independent chains of it keep the processor's vector units busy, so that
// only their throughput limits it. The operations take turns for 15 rounds;
// medians and the spread (p25-p75) over the rounds. The vector probe of
// clean_bench runs before and after each round, so that rounds on units
// shared with another guest show. With the count of each operation in a pass's
// loop (read off its compiled code), the sum of count times time is what the
// pass must take if the units run nothing else: how near the pass is to the
// floor of its operations. Needs the AVX-512 operations of that pass (vector
// level 3, as processor_vector_level has it); prints so and stops without
// them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/vector_probe.h"
#include "engine/clean/line_clean.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

namespace {

constexpr long ITERATIONS = 200000;

// GCC 12 takes the undefined register some AVX-512 operations start from for
// an uninitialized variable (its bug 105593): the warning is off here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Defines a function that runs 16 chains of the operation op (an expression
// of x, the chain's value, and of the constants c and k) for ITERATIONS
// iterations and returns the ns an operation took. The empty assembly after
// each iteration takes the chains' values as used and changed, which keeps
// them in registers and every operation in the loop.
#define CHAINS_OF(name, op)                                                                        \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,gfni"),                  \
                 noinline)) double                                                                 \
  name() {                                                                                         \
    const __m512i c = _mm512_set_epi64(0x0f0e0d0c0b0a0908, 0x0706050403020100, 0x1716151413121110, \
                                       0x1f1e1d1c1b1a1918, 0x2726252423222120, 0x2f2e2d2c2b2a2928, \
                                       0x3736353433323130, 0x3f3e3d3c3b3a3938);                    \
    const __mmask64 k = 0xF0F0F0F0F0F0F0F1ULL;                                                     \
    (void)c;                                                                                       \
    (void)k;                                                                                       \
    __m512i v[16];                                                                                 \
    for (int i = 0; i < 16; ++i) v[i] = _mm512_set1_epi8(static_cast<char>(i + 1));                \
    __m512i a0 = v[0], a1 = v[1], a2 = v[2], a3 = v[3], a4 = v[4], a5 = v[5], a6 = v[6],           \
            a7 = v[7], a8 = v[8], a9 = v[9], a10 = v[10], a11 = v[11], a12 = v[12], a13 = v[13],   \
            a14 = v[14], a15 = v[15];                                                              \
    const auto start = std::chrono::steady_clock::now();                                           \
    for (long n = 0; n < ITERATIONS; ++n) {                                                        \
      __m512i x;                                                                                   \
      x = a0, a0 = (op);                                                                           \
      x = a1, a1 = (op);                                                                           \
      x = a2, a2 = (op);                                                                           \
      x = a3, a3 = (op);                                                                           \
      x = a4, a4 = (op);                                                                           \
      x = a5, a5 = (op);                                                                           \
      x = a6, a6 = (op);                                                                           \
      x = a7, a7 = (op);                                                                           \
      x = a8, a8 = (op);                                                                           \
      x = a9, a9 = (op);                                                                           \
      x = a10, a10 = (op);                                                                         \
      x = a11, a11 = (op);                                                                         \
      x = a12, a12 = (op);                                                                         \
      x = a13, a13 = (op);                                                                         \
      x = a14, a14 = (op);                                                                         \
      x = a15, a15 = (op);                                                                         \
      __asm__ volatile(""                                                                          \
                       : "+v"(a0), "+v"(a1), "+v"(a2), "+v"(a3), "+v"(a4), "+v"(a5), "+v"(a6),     \
                         "+v"(a7));                                                                \
      __asm__ volatile(""                                                                          \
                       : "+v"(a8), "+v"(a9), "+v"(a10), "+v"(a11), "+v"(a12), "+v"(a13),           \
                         "+v"(a14), "+v"(a15));                                                    \
    }                                                                                              \
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;        \
    return elapsed.count() * 1e9 / (16.0 * ITERATIONS);                                            \
  }

CHAINS_OF(byte_permute_of_two, _mm512_permutex2var_epi8(x, c, x))
CHAINS_OF(bit_matrix, _mm512_gf2p8affine_epi64_epi8(x, c, 0))
CHAINS_OF(ternary_logic, _mm512_ternarylogic_epi64(x, c, c, 0x96))
CHAINS_OF(add_words, _mm512_add_epi64(x, c))
CHAINS_OF(align_words, _mm512_alignr_epi64(x, c, 1))
CHAINS_OF(shuffle_bytes, _mm512_shuffle_epi8(x, c))
CHAINS_OF(shift_double, _mm512_shldi_epi64(x, c, 1))
CHAINS_OF(blend_bytes, _mm512_mask_blend_epi8(k, x, c))
CHAINS_OF(compress_bytes, _mm512_maskz_compress_epi8(k, x))
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

struct Operation {
  const char* name;
  double (*run)();
};

const Operation OPERATIONS[] = {
    {"vpermt2b (byte permute of two)", byte_permute_of_two},
    {"vgf2p8affineqb (bit matrix)", bit_matrix},
    {"vpternlogq (ternary logic)", ternary_logic},
    {"vpaddq (add words)", add_words},
    {"valignq (align words)", align_words},
    {"vpshufb (shuffle bytes)", shuffle_bytes},
    {"vpshldq (shift double)", shift_double},
    {"vpblendmb (blend bytes)", blend_bytes},
    {"vpcompressb (compress bytes)", compress_bytes},
};

}  // namespace

int main() {
  if (processor_vector_level() < 3) {
    std::printf("vector_ops_bench: this processor lacks the AVX-512 operations it times\n");
    return 0;
  }
  constexpr int ROUNDS = 15;
  constexpr size_t COUNT = sizeof OPERATIONS / sizeof OPERATIONS[0];
  std::vector<double> times[COUNT];
  std::vector<double> probes;
  for (int round = 0; round < ROUNDS; ++round) {
    probes.push_back(vector_probe_ns());
    for (size_t i = 0; i < COUNT; ++i) times[i].push_back(OPERATIONS[i].run());
    probes.push_back(vector_probe_ns());
  }
  std::printf("vector_ops_bench: ns an operation, 16 independent chains, medians of %d rounds\n",
              ROUNDS);
  for (size_t i = 0; i < COUNT; ++i) {
    std::vector<double>& t = times[i];
    std::sort(t.begin(), t.end());
    std::printf("  %-31s: %6.3f  (p25-p75 %.3f-%.3f)\n", OPERATIONS[i].name, t[ROUNDS / 2],
                t[ROUNDS / 4], t[(3 * ROUNDS) / 4]);
  }
  std::sort(probes.begin(), probes.end());
  std::printf("  vector probe around rounds     : fastest %.3f, slowest %.3f ns an iteration\n",
              probes.front(), probes.back());
  return 0;
}
#else
int main() {
  std::printf("vector_ops_bench: built for a processor without the operations it times\n");
  return 0;
}
#endif
