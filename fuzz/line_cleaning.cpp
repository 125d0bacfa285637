// Fuzz target: the cleaning of a whole file against a plain reference of its
// rules. The file goes through the program's procedures chunk by chunk as the
// pipeline reads it (with and without the unchanged-chunk check, at every
// vector level), with option z on or off and several limits of option l; the
// cleaned text, whether the file is written, and the refusals (a 0x00 byte, a
// line longer than a chunk) must be those of the reference.
//
// The input: a byte of settings, two bytes that choose the chunk size, then
// the file.
#include <cstdint>
#include <string>

#include "fuzz/clean_driver.h"
#include "fuzz/fuzz_support.h"

namespace {

bool lead_range(uint8_t b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// True when the byte at k of text begins a character: the run of lead-range
// bytes that ends at k, counted back to the start of text, is odd.
bool reference_lead_byte(const std::string& text, size_t k) {
  size_t count = 0;
  for (size_t i = k + 1; i > 0 && lead_range(static_cast<uint8_t>(text[i - 1])); --i) ++count;
  return count % 2 == 1;
}

// A full-width space ends at index j of text: 0x40 after a 0x81 that begins a
// character.
bool reference_fullwidth_at(const std::string& text, size_t j) {
  return j >= 1 && text[j] == '\x40' && text[j - 1] == '\x81' && reference_lead_byte(text, j - 1);
}

// The content of a line without its trailing spaces, tabs and full-width
// spaces, taken off one at a time from the end.
std::string reference_strip(std::string content) {
  for (;;) {
    if (!content.empty() && (content.back() == ' ' || content.back() == '\t')) {
      content.pop_back();
    } else if (content.size() >= 2 && reference_fullwidth_at(content, content.size() - 1)) {
      content.resize(content.size() - 2);
    } else {
      return content;
    }
  }
}

// The file cleaned by the rules, read as one text: with option z every
// full-width space becomes two spaces; each line loses its trailing blanks
// and keeps its terminator (CR LF when a CR stands right before the LF, else
// LF); an empty line (nothing but LF or CR LF once cleaned) stays only while
// fewer than limit empty lines have stayed in a row; the last line without LF is stripped and never
// counts as empty.
std::string reference_clean(const std::string& file, bool z, uint16_t limit) {
  std::string text = file;
  if (z) {
    for (size_t j = 1; j < text.size(); ++j) {
      if (reference_fullwidth_at(text, j)) text[j - 1] = text[j] = ' ';
    }
  }
  std::string out;
  uint32_t run = 0;
  size_t start = 0;
  for (;;) {
    const size_t lf = text.find('\n', start);
    if (lf == std::string::npos) break;
    const size_t terminator = lf > start && text[lf - 1] == '\r' ? 2 : 1;
    const std::string cleaned = reference_strip(text.substr(start, lf + 1 - terminator - start)) +
                                text.substr(lf + 1 - terminator, terminator);
    start = lf + 1;
    // Empty: the terminator alone, as it comes out (a CR left before an LF
    // by the strip makes CR LF).
    if (cleaned == "\n" || cleaned == "\r\n") {
      if (run >= limit) continue;
      ++run;
    } else {
      run = 0;
    }
    out += cleaned;
  }
  return out + reference_strip(text.substr(start));
}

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
  // 65535); bits 3-4 the vector level of the check (3: no check, as with the
  // bar of option c).
  const bool z = (data[0] & 1) != 0;
  const uint16_t limits[] = {0, 1, 2, 65535};
  const uint16_t limit = limits[(data[0] >> 1) & 3];
  const uint8_t level = (data[0] >> 3) & 3;
  // Chunks of 1 to 1024 bytes, or the largest one.
  const uint16_t choice = static_cast<uint16_t>(data[1] << 8 | data[2]);
  const uint16_t chunk_size = choice == 0xFFFF ? 65526 : static_cast<uint16_t>(choice % 1024 + 1);
  const std::string file(reinterpret_cast<const char*>(data) + 3, size - 3);
  if (file.size() > 65535) return 0;

  fuzz_clean_start(z, limit, 0);
  check_vector_level = level;
  const FileCleanResult got = fuzz_clean_file(file, chunk_size, level != 3);

  const bool binary = file.find('\0') != std::string::npos;
  const bool too_long = reference_line_too_long(file, chunk_size);
  if (binary || too_long) {
    fuzz_check(got.binary || got.line_too_long, "a file with a 0x00 or a too long line is refused");
    fuzz_check(got.binary ? binary : too_long, "refused for the reason it has");
    return 0;
  }
  fuzz_check(!got.binary && !got.line_too_long, "a text file with short lines is cleaned");
  const std::string expected = reference_clean(file, z, limit);
  fuzz_check_equal(got.cleaned, expected, "the cleaned text is the reference's");
  fuzz_check(got.changed == (expected != file), "the file is written exactly when it changes");
  return 0;
}
