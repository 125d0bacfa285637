// Fuzz target: the unchanged-chunk check against the line loop. Whatever
// check_unchanged answers at one vector level it answers at every level; when
// it says a chunk is unchanged, the line loop over that chunk (clean_chunk:
// option z's conversion, clean_line and line_stays) gives back exactly the
// bytes it says are kept, holding the lines it counts, and leaves empty_run
// as the check left it; when it says changed, empty_run is untouched.
//
// The input: a byte of settings, a byte for empty_run at the chunk's start,
// a byte whose low two bits choose the encoding (fuzz_encoding), then the
// chunk. The settings also place the chunk at a distance past a
// multiple of 64 bytes, where the blocks of the vector code begin.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "fuzz/clean_driver.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  // Settings: bit 0 option z; bit 1 the chunk ends the file; bits 2-3 the
  // limit of option l (0, 1, 2 or 65535).
  const bool z = (data[0] & 1) != 0;
  const bool end_of_file = (data[0] & 2) != 0;
  const uint16_t limits[] = {0, 1, 2, 65535};
  const uint16_t limit = limits[(data[0] >> 2) & 3];
  // The run of empty lines before the chunk: at most the limit, as the line
  // loop leaves it.
  const uint16_t run = static_cast<uint16_t>(limit == 65535 ? data[1] : data[1] % (limit + 1));
  const TextEncoding encoding = fuzz_encoding(data[2]);
  const uint8_t* text = data + 3;
  const size_t length = size - 3;
  if (length > 65526) return 0;
  const uint16_t count = static_cast<uint16_t>(length);

  // The chunk at the end of a block of memory, no sentinel after it: the
  // check must read nothing beyond it. Bits 4-7 of the settings: its distance
  // past a multiple of 64, in steps of 4, plus 1.
  const size_t skew = ((data[0] >> 4) * 4u + 1u) % 64u;
  void* block = ::operator new (skew + count, std::align_val_t{64});
  uint8_t* chunk = static_cast<uint8_t*>(block) + skew;
  std::memcpy(chunk, text, count);
  ChunkCheck checks[4];
  uint16_t runs[4];
  for (uint8_t level = 0; level < 4; ++level) {
    const CleanOptions options = fuzz_clean_start(z, limit, encoding);
    empty_run = run;
    check_vector_level = level;
    checks[level] = check_unchanged(options, chunk, count, end_of_file);
    runs[level] = empty_run;
  }
  fuzz_check(std::memcmp(chunk, text, count) == 0, "the check changes no byte");
  ::operator delete (block, std::align_val_t{64});
  for (int level = 1; level < 4; ++level) {
    fuzz_check(checks[level].unchanged == checks[0].unchanged, "every level gives one answer");
    if (!checks[0].unchanged) continue;
    fuzz_check(checks[level].kept == checks[0].kept && checks[level].lines == checks[0].lines &&
                   runs[level] == runs[0],
               "every level keeps and counts alike");
  }
  const ChunkCheck& check = checks[0];
  if (!check.unchanged) {
    fuzz_check(runs[0] == run, "a chunk found changed leaves empty_run as it was");
    return 0;
  }

  const std::string chunk_text(reinterpret_cast<const char*>(text), count);
  fuzz_check(chunk_text.find('\0') == std::string::npos, "an unchanged chunk holds no 0x00");
  // The work buffer as clean_chunk requires it, of exactly that size.
  std::vector<uint8_t> area(CHUNK_START + count);
  std::memcpy(area.data() + CHUNK_START, text, count);
  const CleanOptions options = fuzz_clean_start(z, limit, encoding);
  empty_run = run;
  const ChunkResult loop = clean_chunk(options, area.data(), count, end_of_file);
  fuzz_check(loop.status == CHUNK_CLEANED, "an unchanged chunk is cleaned through");
  fuzz_check(count - loop.carry == check.kept, "the check keeps the bytes the loop consumes");
  const std::string kept = chunk_text.substr(0, check.kept);
  fuzz_check(static_cast<size_t>(std::count(kept.begin(), kept.end(), '\n')) == check.lines,
             "the check counts the lines that end in the kept bytes");
  fuzz_check_equal(std::string(reinterpret_cast<const char*>(area.data()), loop.cleaned), kept,
                   "the loop gives the kept bytes back");
  fuzz_check(current_file.content_changed == 0, "option z converts nothing in it");
  fuzz_check(empty_run == runs[0], "the check leaves empty_run as the loop does");
  return 0;
}
