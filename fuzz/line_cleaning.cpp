// Fuzz target: the cleaning of a whole file against a plain reference of its
// rules. The file goes through the program's procedures chunk by chunk as the
// pipeline reads it (with and without the unchanged-chunk check, at every
// vector level), with option z on or off and several limits of option l; the
// cleaned text, whether the file is written, and the refusals (a 0x00 byte, a
// line longer than a chunk) must be those of the reference the unit tests
// use (tests/clean_reference.h).
//
// The input: a byte of settings, two bytes that choose the chunk size and
// the encoding, then the file.
#include <cstdint>
#include <string>

#include "fuzz/clean_driver.h"
#include "fuzz/fuzz_support.h"
#include "tests/clean_reference.h"

namespace {

// True when a chunk of chunk_size bytes read at the start of some line holds
// no LF and does not reach the end of the file: that line cannot be cleaned.
bool reference_line_too_long(const std::string& file, uint16_t chunk_size) {
  size_t start = 0;
  for (;;) {
    if (start + chunk_size >= file.size()) return false;
    const size_t lf = file.find('\n', start);
    if (lf - start >= chunk_size) return true;  // also for npos
    start = lf + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  // Settings: bit 0 option z; bits 1-2 the limit of option l (0, 1, 2 or
  // 65535); bits 3-4 the vector level of the cleaning pass (0 to 3); bits 5-7
  // the vector level of the check (0 to 3; 4 and 5: no check; 6 and 7: no
  // check and the line loop of option c).
  const bool z = (data[0] & 1) != 0;
  const uint16_t limits[] = {0, 1, 2, 65535};
  const uint16_t limit = limits[(data[0] >> 1) & 3];
  const uint8_t check_level = static_cast<uint8_t>(data[0] >> 5);
  // Chunks of 1 to 1024 bytes, or the largest one (all the bits set but the
  // encoding's); bits 2-3 of the first of the two bytes, which the size
  // leaves, the encoding (fuzz_encoding).
  const TextEncoding encoding = fuzz_encoding(static_cast<uint8_t>(data[1] >> 2));
  const uint16_t choice = static_cast<uint16_t>(data[1] << 8 | data[2]);
  const uint16_t chunk_size =
      (choice | 0x0C00) == 0xFFFF ? 65526 : static_cast<uint16_t>(choice % 1024 + 1);
  const std::string file(reinterpret_cast<const char*>(data) + 3, size - 3);
  if (file.size() > 65535) return 0;

  CleanOptions options = fuzz_clean_start(z, limit, encoding);
  options.line_by_line = check_level >= 6;
  const bool use_check = check_level < 4;
  check_vector_level = use_check ? check_level : 255;
  // The cleaning pass at its own level, apart from the check's (3: the widest).
  clean_vector_level = static_cast<uint8_t>((data[0] >> 3) & 3);
  const FileCleanResult got = fuzz_clean_file(options, file, chunk_size, use_check);

  const bool binary = file.find('\0') != std::string::npos;
  const bool too_long = reference_line_too_long(file, chunk_size);
  if (binary || too_long) {
    fuzz_check(got.binary || got.line_too_long, "a file with a 0x00 or a too long line is refused");
    fuzz_check(got.binary ? binary : too_long, "refused for the reason it has");
    return 0;
  }
  fuzz_check(!got.binary && !got.line_too_long, "a text file with short lines is cleaned");
  const std::string expected = reference_clean(encoding, file, z, limit);
  fuzz_check_equal(got.cleaned, expected, "the cleaned text is the reference's");
  fuzz_check(got.changed == (expected != file), "the file is written exactly when it changes");
  return 0;
}
