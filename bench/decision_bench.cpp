// Benchmark of the encoding decision of option j1 on whole files in memory
// (usage: decision_bench FILE...): the time the decision takes on each file,
// fed in windows of 16 MB as the file views feed it, at every vector level
// from SSE2 (1) up that the processor runs (level 0, without vector
// operations, is the fallback of other processors and left out). The files and levels take turns
// for 21 rounds; prints per file and level the decision, the median time with the spread (p25-p75)
// over the rounds, and the bytes per second of the median.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/clean/vector_level.h"
#include "engine/encoding_guess.h"

namespace {

constexpr int ROUNDS = 21;
constexpr uint32_t WINDOW = 16u << 20;

const char* decision_name(EncodingDecision d) {
  switch (d) {
    case EncodingDecision::ASCII:
      return "ASCII";
    case EncodingDecision::SHIFT_JIS:
      return "Shift-JIS";
    case EncodingDecision::EUC_JP:
      return "EUC-JP";
    case EncodingDecision::UTF_8:
      return "UTF-8";
    case EncodingDecision::BINARY:
      return "binary";
    case EncodingDecision::UNDECIDED:
      return "undecided";
  }
  return "?";
}

// The decision on text at the vector level, and the seconds it took.
// A text at a multiple of 64 bytes in memory.
struct Text {
  std::vector<uint8_t> room;
  const uint8_t* data;
  size_t size;
};

EncodingDecision decide(const Text& text, uint8_t level, double* seconds) {
  guess_vector_level = level;
  const auto start = std::chrono::steady_clock::now();
  EncodingGuess guess;
  encoding_guess_start(&guess);
  for (size_t at = 0; at < text.size; at += WINDOW) {
    const size_t left = text.size - at;
    encoding_guess_bytes(&guess, text.data + at,
                         static_cast<uint32_t>(left < WINDOW ? left : WINDOW));
  }
  const EncodingDecision decided = encoding_guess_end(guess);
  *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  guess_vector_level = 255;
  return decided;
}

// The value at share (0 to 1) of the sorted times.
double at_share(std::vector<double> times, double share) {
  std::sort(times.begin(), times.end());
  return times[static_cast<size_t>(share * static_cast<double>(times.size() - 1) + 0.5)];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: decision_bench FILE...\n");
    return 2;
  }
  std::vector<Text> texts;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "decision_bench: cannot read %s\n", argv[i]);
      return 1;
    }
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    Text& text = texts.emplace_back();
    text.room.resize(bytes.size() + 64);
    const size_t skip = (64 - reinterpret_cast<uintptr_t>(text.room.data()) % 64) % 64;
    std::copy(bytes.begin(), bytes.end(), text.room.begin() + static_cast<std::ptrdiff_t>(skip));
    text.data = text.room.data() + skip;
    text.size = bytes.size();
  }
  const int levels = processor_vector_level() + 1;
  std::vector<std::vector<double>> times(texts.size() * static_cast<size_t>(levels));
  std::vector<EncodingDecision> decided(times.size());
  for (int round = 0; round < ROUNDS; ++round) {
    for (size_t f = 0; f < texts.size(); ++f) {
      for (int level = 1; level < levels; ++level) {
        double seconds = 0;
        const size_t k = f * static_cast<size_t>(levels) + static_cast<size_t>(level);
        decided[k] = decide(texts[f], static_cast<uint8_t>(level), &seconds);
        times[k].push_back(seconds);
      }
    }
  }
  std::printf("%-24s %5s %-10s %10s %21s %9s\n", "file", "level", "decision", "median ms",
              "p25-p75 ms", "GB/s");
  for (size_t f = 0; f < texts.size(); ++f) {
    for (int level = 1; level < levels; ++level) {
      const size_t k = f * static_cast<size_t>(levels) + static_cast<size_t>(level);
      const double median = at_share(times[k], 0.5);
      std::printf("%-24s %5d %-10s %10.2f %10.2f-%-10.2f %9.2f\n", argv[f + 1], level,
                  decision_name(decided[k]), median * 1e3, at_share(times[k], 0.25) * 1e3,
                  at_share(times[k], 0.75) * 1e3,
                  static_cast<double>(texts[f].size) / median / 1e9);
    }
  }
  return 0;
}
