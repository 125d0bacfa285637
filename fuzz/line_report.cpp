// Fuzz target: the line report of a check run against the plain reference
// of the cleaning. The text goes through the report's pass in chunks of a
// chosen size (a line may cross any number of chunk edges), in each
// encoding, with option z on or off and several limits of option l; the
// lines it lists, their columns
// and kinds must be those the reference gives (tests/line_report_reference.h):
// a line exactly when the reference changes it, at the first byte where the
// reference's output differs.
//
// The input: a byte of settings, a byte that chooses the chunk size, then
// the text.
#include "engine/line_report.h"

#include <cstdint>
#include <string>

#include "fuzz/clean_driver.h"
#include "fuzz/fuzz_support.h"
#include "tests/line_report_reference.h"

namespace {

// The changes as text, "line:column:kinds" items, for fuzz_check_equal.
std::string shown(uint64_t line, uint64_t column, uint8_t kinds) {
  return std::to_string(line) + ":" + std::to_string(column) + ":" + std::to_string(kinds) + " ";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // Settings: bit 0 option z; bits 1-2 the limit of option l (0, 1, 2 or
  // 65535); bits 3-4 the encoding (fuzz_encoding).
  const bool z = (data[0] & 1) != 0;
  const TextEncoding encoding = fuzz_encoding(static_cast<uint8_t>(data[0] >> 3));
  const uint16_t limits[] = {0, 1, 2, 65535};
  const uint16_t limit = limits[(data[0] >> 1) & 3];
  // Chunks of 1 to 256 bytes.
  const size_t chunk = static_cast<size_t>(data[1]) + 1;
  const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);

  LineFinder finder;
  line_finder_start(&finder, CleanOptions{z, limit, false, false, encoding});
  std::string got;
  LineChange change{};
  const uint8_t* bytes = data + 2;
  for (size_t at = 0; at < text.size();) {
    size_t count = text.size() - at < chunk ? text.size() - at : chunk;
    while (count > 0) {
      size_t used = 0;
      const bool listed = line_finder_take(&finder, bytes + at, count, &used, &change);
      fuzz_check(used <= count && (listed || used == count), "a take stays within its bytes");
      if (listed) got += shown(change.line, change.column, change.kinds);
      at += used;
      count -= used;
    }
  }
  if (line_finder_end(&finder, &change)) got += shown(change.line, change.column, change.kinds);

  std::string expected;
  for (const ReferenceChange& c : reference_changes(encoding, text, z, limit)) {
    expected += shown(c.line, c.column, c.kinds);
  }
  fuzz_check_equal(got, expected, "the lines listed are those the reference changes");
  return 0;
}
