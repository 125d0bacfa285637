// Fuzz target: the encoding decision. Fed in chunks of any sizes, it never
// reads beyond them, never crashes, and finds valid exactly the readings
// that the plain reference of the three byte rules finds valid in the whole
// text; while several readings are valid their scores, and always its
// decision, are the same as for the text fed at once, at every vector level
// the processor runs; and the decision names a reading that is valid (or
// ASCII, binary, undecided).
//
// The input: a byte that sets the chunk sizes and, by its bit 7, whether the
// text comes after a megabyte of ASCII (past the scored start of a text,
// where whole blocks are checked at once), then the text.
#include "engine/encoding_guess.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/clean/vector_level.h"
#include "engine/encoding_guess_test_helper.h"

namespace {

// The READ_* bit a decision names; 0 for the others.
uint8_t reading_of(EncodingDecision d) {
  switch (d) {
    case EncodingDecision::SHIFT_JIS:
      return READ_SJIS;
    case EncodingDecision::EUC_JP:
      return READ_EUC;
    case EncodingDecision::UTF_8:
      return READ_UTF8;
    case EncodingDecision::ASCII:
    case EncodingDecision::BINARY:
    case EncodingDecision::UNDECIDED:
      break;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  // Chunk sizes from 1 to 128, varied along the text by the first byte.
  const uint32_t seed = data[0] & 0x7Fu;
  const bool past = (data[0] & 0x80) != 0;
  // Every vector level the processor runs, from none up.
  EncodingDecision first_decision = EncodingDecision::UNDECIDED;
  for (uint8_t level = 0; level <= processor_vector_level(); ++level) {
    guess_vector_level = level;
    EncodingGuess start;
    encoding_guess_start(&start);
    if (past) start = guess_past_scores();
    EncodingGuess pieces = start;
    size_t at = 0;
    for (uint32_t k = 0; at < text.size(); ++k) {
      const size_t step = 1 + ((seed * 37u + k * 11u) % 128u);
      const size_t n = text.size() - at < step ? text.size() - at : step;
      // Each chunk in a block of its own size: a read past it is a fault.
      std::vector<uint8_t> chunk(text.begin() + static_cast<std::ptrdiff_t>(at),
                                 text.begin() + static_cast<std::ptrdiff_t>(at + n));
      encoding_guess_bytes(&pieces, chunk.data(), static_cast<uint32_t>(n));
      at += n;
    }
    EncodingGuess whole = start;
    encoding_guess_bytes(&whole, reinterpret_cast<const uint8_t*>(text.data()),
                         static_cast<uint32_t>(text.size()));
    const uint8_t expected = reference_readings(text);
    if (encoding_guess_valid(pieces) != expected || encoding_guess_valid(whole) != expected) {
      std::abort();
    }
    // While several readings are valid, their scores do not depend on the
    // chunks either.
    for (int r = 0; r < 3 && (expected & (expected - 1)) != 0; ++r) {
      if ((expected & (1 << r)) != 0 && pieces.score[r] != whole.score[r]) std::abort();
    }
    const EncodingDecision decided = encoding_guess_end(whole);
    if (encoding_guess_end(pieces) != decided) std::abort();
    // The same decision at every vector level.
    if (level == 0) first_decision = decided;
    if (decided != first_decision) std::abort();
    const uint8_t named = reading_of(decided);
    if (named != 0 && (named & expected) == 0) std::abort();
  }
  guess_vector_level = 255;
  return 0;
}
