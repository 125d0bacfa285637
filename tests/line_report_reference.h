// The line report written the plain way from the cleaning's reference
// (tests/clean_reference.h): a line is listed exactly when the reference
// changes it (its cleaned form differs from it, or the empty-line limit
// drops it), at the first byte where the reference's output differs from it,
// with the kinds of change the reference made. For the tests and the fuzz
// target of engine/line_report.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tests/clean_reference.h"

// Kinds, as the bits of console/check_report.h.
inline constexpr uint8_t REFERENCE_TRAILING = 0x01;
inline constexpr uint8_t REFERENCE_FULLWIDTH = 0x02;
inline constexpr uint8_t REFERENCE_DROPPED = 0x04;

struct ReferenceChange {
  uint64_t line;
  uint64_t column;
  uint8_t kinds;
  bool operator==(const ReferenceChange&) const = default;
};

// One line as the reference cleans it in encoding: its bytes in the file
// (line, LF included when it has one) and after option z (converted; the
// same length but in UTF-8, where each ideographic space loses a byte).
// cleaned: the reference's output for it, or dropped. None when unchanged.
inline bool reference_line_change(TextEncoding encoding, const std::string& line,
                                  const std::string& converted, const std::string& cleaned,
                                  bool dropped, uint64_t number, ReferenceChange* change) {
  if (!dropped && cleaned == line) return false;
  change->line = number;
  if (dropped) {
    change->kinds = REFERENCE_DROPPED;
    change->column = 1;
    return true;
  }
  size_t terminator = 0;
  if (!line.empty() && line.back() == '\n') {
    terminator = line.size() >= 2 && line[line.size() - 2] == '\r' ? 2 : 1;
  }
  const std::string content = converted.substr(0, converted.size() - terminator);
  const size_t kept = reference_strip(encoding, content);
  change->kinds = 0;
  if (kept < content.size()) change->kinds |= REFERENCE_TRAILING;
  if (converted.substr(0, kept) != line.substr(0, kept)) change->kinds |= REFERENCE_FULLWIDTH;
  size_t differs = 0;
  while (differs < cleaned.size() && differs < line.size() && cleaned[differs] == line[differs]) {
    ++differs;
  }
  change->column = differs + 1;
  return true;
}

// Every line of file in encoding that cleaning with option z (z) and the
// limit of option l (limit) changes, in file order. Option z is taken line by
// line (no character crosses an LF), so that each line's place in the file
// stays known where it shortens the text.
inline std::vector<ReferenceChange> reference_changes(TextEncoding encoding,
                                                      const std::string& file, bool z,
                                                      uint16_t limit) {
  std::vector<ReferenceChange> changes;
  uint32_t run = 0;
  uint64_t number = 1;
  size_t start = 0;
  ReferenceChange change{};
  for (size_t lf; (lf = file.find('\n', start)) != std::string::npos; start = lf + 1, ++number) {
    const std::string line = file.substr(start, lf + 1 - start);
    const std::string converted = z ? reference_convert(encoding, line) : line;
    const std::string cleaned = reference_clean_line(encoding, converted);
    bool dropped = false;
    if (!reference_empty_line(cleaned)) {
      run = 0;
    } else if (run >= limit) {
      dropped = true;
    } else {
      ++run;
    }
    if (reference_line_change(encoding, line, converted, cleaned, dropped, number, &change)) {
      changes.push_back(change);
    }
  }
  if (start < file.size()) {
    const std::string line = file.substr(start);
    const std::string converted = z ? reference_convert(encoding, line) : line;
    if (reference_line_change(encoding, line, converted, reference_clean_line(encoding, converted),
                              false, number, &change)) {
      changes.push_back(change);
    }
  }
  return changes;
}

// The same in Shift-JIS.
inline std::vector<ReferenceChange> reference_changes(const std::string& file, bool z,
                                                      uint16_t limit) {
  return reference_changes(TextEncoding::SHIFT_JIS, file, z, limit);
}
