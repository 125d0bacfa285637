// Tests of the test of an unchanged chunk: at every vector level, against
// the plain reference of the cleaning rules and against the program's chunk
// loop, on chunks of one kind each and on many mostly clean random chunks.
#include "engine/clean/chunk_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "engine/clean/line_clean.h"
#include "engine/clean/vector_level_test_helper.h"
#include "engine/progress.h"
#include "platform/console_test_helper.h"
#include "records/current_file.h"
#include "tests/clean_reference.h"

namespace {

// What cleaning does to one chunk that begins a line: the bytes the line loop
// consumes, whether they come out as they were, and what it counts.
struct ChunkOutcome {
  bool unchanged;      // consumed bytes come out equal, nothing converted, no 0x00
  uint16_t kept;       // bytes consumed (the whole chunk at the end of the file)
  uint32_t lines;      // LF-terminated lines consumed
  uint16_t empty_run;  // empty_run afterwards
};

// The plain reference: the chunk's lines one by one by the rules, the run of
// empty lines carried in from the chunk before.
ChunkOutcome reference_outcome(const std::string& chunk, bool z, uint16_t limit, bool end_of_file,
                               uint16_t run) {
  const ChunkOutcome changed{false, 0, 0, 0};
  if (chunk.find('\0') != std::string::npos) return changed;
  if (z && reference_convert(chunk) != chunk) return changed;
  uint32_t lines = 0;
  size_t start = 0;
  for (size_t lf; (lf = chunk.find('\n', start)) != std::string::npos; start = lf + 1) {
    const std::string line = chunk.substr(start, lf + 1 - start);
    const std::string cleaned = reference_clean_line(line);
    if (cleaned != line) return changed;
    if (!reference_empty_line(cleaned)) {
      run = 0;
    } else if (run >= limit) {
      return changed;  // dropped
    } else {
      ++run;
    }
    ++lines;
  }
  if (end_of_file) {
    const std::string last = chunk.substr(start);
    if (reference_clean_line(last) != last) return changed;
    start = chunk.size();
  } else if (lines == 0) {
    return changed;  // a line too long
  }
  return ChunkOutcome{true, static_cast<uint16_t>(start), lines, run};
}

// The program's chunk loop over the chunk, laid out in a work buffer as the
// pipeline lays it out. With option z a full-width space in the incomplete
// last line, which the next chunk converts (the pass at vector level 3 marks
// the file changed at once, the walk below it with that chunk), counts as a
// change at every level.
ChunkOutcome cleaning_outcome(const CleanOptions& options, const std::string& chunk,
                              bool end_of_file) {
  std::vector<uint8_t> buffer(chunk.size() + 5u);
  std::memcpy(buffer.data() + 4, chunk.data(), chunk.size());
  const uint16_t n = static_cast<uint16_t>(chunk.size());
  current_file.content_changed = 0;
  const ChunkResult r = clean_chunk(options, buffer.data() + 2, n, end_of_file);
  if (r.status != CHUNK_CLEANED) return ChunkOutcome{false, 0, 0, empty_run};
  const uint16_t kept = static_cast<uint16_t>(n - r.carry);
  const std::string out(buffer.begin() + 2, buffer.begin() + 2 + r.cleaned);
  const uint32_t lines =
      static_cast<uint32_t>(std::count(chunk.begin(), chunk.begin() + kept, '\n'));
  if (options.convert_fullwidth && r.carry != 0) {
    std::vector<uint8_t> carried(chunk.begin() + kept, chunk.end());
    convert_fullwidth_spaces(options, carried.data(), r.carry);
  }
  const bool unchanged = out == chunk.substr(0, kept) && current_file.content_changed == 0 &&
                         chunk.find('\0') == std::string::npos;
  return ChunkOutcome{unchanged, kept, lines, empty_run};
}

// The vector level of the check and of the cleaning it is compared with, one
// test for each.
class ChunkCheckAtLevel : public AtVectorLevel {};

// check_unchanged at the vector level of the test against the plain
// reference and the program's cleaning of the same chunk, with the empty-line
// limit and the run carried in from the chunk before. Returns the reference's
// answer.
bool check_matches_cleaning(const std::string& chunk, bool z, uint16_t limit, bool end_of_file,
                            uint16_t run_before) {
  const CleanOptions options{z, limit, false, true, TextEncoding::SHIFT_JIS};
  progress_state.display_mode = 0;
  keyboard_keys_for_test("", "");
  const std::string what = hex(chunk) + (z ? " z" : "") + " l" + std::to_string(limit) +
                           (end_of_file ? " end of file" : "") + " run " +
                           std::to_string(run_before);
  const ChunkOutcome reference = reference_outcome(chunk, z, limit, end_of_file, run_before);
  empty_run = run_before;
  const ChunkOutcome usual = cleaning_outcome(options, chunk, end_of_file);
  EXPECT_EQ(usual.unchanged, reference.unchanged) << "the cleaning: " << what;
  if (usual.unchanged && reference.unchanged) {
    EXPECT_EQ(usual.kept, reference.kept) << "the cleaning: " << what;
    EXPECT_EQ(usual.lines, reference.lines) << "the cleaning: " << what;
    EXPECT_EQ(usual.empty_run, reference.empty_run) << "the cleaning: " << what;
  }
  // The quick test takes the blocks at addresses that are multiples of 64:
  // the chunk is placed at several distances past such an address, so that
  // its blocks begin at different offsets of it.
  {
    for (size_t skew : {0u, 1u, 31u, 63u}) {
      // The chunk ends where its allocation ends: ASan sees any overrun.
      void* block = ::operator new (skew + chunk.size() + 1, std::align_val_t{64});
      uint8_t* bytes = static_cast<uint8_t*>(block) + skew + 1;
      std::memcpy(bytes, chunk.data(), chunk.size());
      const std::string where = what + " level " + std::to_string(check_vector_level) + " at " +
                                std::to_string((skew + 1) % 64) + " past 64";
      empty_run = run_before;
      const ChunkCheck check =
          check_unchanged(options, bytes, static_cast<uint16_t>(chunk.size()), end_of_file);
      EXPECT_EQ(check.unchanged != 0, reference.unchanged) << where;
      EXPECT_EQ(check.unchanged != 0, usual.unchanged) << where;
      if (check.unchanged && reference.unchanged) {
        EXPECT_EQ(check.kept, reference.kept) << where;
        EXPECT_EQ(check.lines, reference.lines) << where;
        EXPECT_EQ(empty_run, reference.empty_run) << where;
      } else {
        EXPECT_EQ(empty_run, run_before) << "a changed chunk leaves the run: " << where;
      }
      EXPECT_EQ(hex(std::string(bytes, bytes + chunk.size())), hex(chunk))
          << "the check writes nothing";
      ::operator delete (block, std::align_val_t{64});
    }
  }
  return reference.unchanged;
}

// check_matches_cleaning of chunk with option z off and on, the limits 0 to
// 2 and each run of empty lines before it that they allow, and also as the
// end of the file when end_of_file_too. Returns how many of them the
// reference found unchanged.
int matches_over_settings(const std::string& chunk, bool end_of_file_too) {
  int unchanged = 0;
  for (bool z : {false, true}) {
    for (int limit : {0, 1, 2}) {
      for (bool end_of_file : {false, true}) {
        if (end_of_file && !end_of_file_too) continue;
        for (int run : {0, 1}) {
          if (run > limit) continue;
          if (check_matches_cleaning(chunk, z, static_cast<uint16_t>(limit), end_of_file,
                                     static_cast<uint16_t>(run))) {
            ++unchanged;
          }
        }
      }
    }
  }
  return unchanged;
}

// The fast check on chunks of one kind each, alone and after 200 bytes of
// clean lines so that the vector code meets them. Each row: the chunk, then
// whether cleaning leaves it as it is with z on and with z off.
TEST_P(ChunkCheckAtLevel, CheckUnchangedCases) {
  struct Case {
    std::string chunk;
    bool end_of_file;
    uint16_t run_before;  // empty lines that stayed just before the chunk
    bool unchanged_z;     // with option z
    bool unchanged;       // without it
  };
  const Case cases[] = {
      {"abc\r\ndef\n", false, 0, true, true},          // clean lines, CR LF and LF
      {"abc \r\n", false, 0, false, false},            // trailing space
      {"abc\t\n", false, 0, false, false},             // trailing tab
      {"abc\x81\x40\r\n", false, 0, false, false},     // trailing full-width space
      {"\x82\x81\x40\r\n", false, 0, true, true},      // 0x81 is a second byte: no space
      {"\x88\x9F\x81\x40\n", false, 0, false, false},  // run of 3: a real space
      {"a\x81\x40"
       "b\r\n",
       false, 0, false, true},                              // inside a line: only z converts
      {"\x89\x40\x40\r\n", false, 0, true, true},           // 0x40 after a kanji is content
      {"abc\r\r\n", false, 0, true, true},                  // the first CR is content
      {"abc\r \n", false, 0, false, false},                 // blank after a lone CR
      {"\x1a\n", false, 0, true, true},                     // control byte content
      {"a\r\n\r\nb\r\n", false, 0, true, true},             // one empty line stays (l1)
      {"a\r\n\r\n\nb\r\n", false, 0, false, false},         // a second one is dropped
      {"\r\nb\n", false, 1, false, false},                  // ... also across the chunk start
      {"\nb\n", false, 0, true, true},                      // an empty first line alone stays
      {"abc", false, 0, false, false},                      // no LF before the end: too long
      {"abc", true, 0, true, true},                         // ... but fine as the last line
      {"abc\nde ", false, 0, true, true},                   // a carried tail is not judged
      {"abc\nde ", true, 0, false, false},                  // the last line is stripped
      {"abc\nde\x81\x40", true, 0, false, false},           // ... of a full-width space too
      {"abc\n\x82\x81\x40", true, 0, true, true},           // ... but not of a second byte
      {"abc\nde\x81\x40x", false, 0, false, true},          // z converts in a carried tail
      {"ab\n\n", true, 0, true, true},                      // an empty last line with LF
      {std::string("ab\0c\n", 5), false, 0, false, false},  // a 0x00 byte
  };
  std::string clean_lines;
  while (clean_lines.size() < 200) clean_lines += "line \x82\xa0\x95\x5c\r\n";
  for (const Case& c : cases) {
    for (const std::string& before : {std::string(), clean_lines}) {
      // The run before reaches only the chunk's first line, and a chunk
      // without LF is one only when nothing comes before it.
      const bool lone =
          c.run_before != 0 || (c.chunk.find('\n') == std::string::npos && !c.end_of_file);
      if (!before.empty() && lone) continue;
      const uint16_t run = c.run_before;
      EXPECT_EQ(check_matches_cleaning(before + c.chunk, true, 1, c.end_of_file, run),
                c.unchanged_z)
          << hex(c.chunk);
      EXPECT_EQ(check_matches_cleaning(before + c.chunk, false, 1, c.end_of_file, run), c.unchanged)
          << hex(c.chunk);
    }
  }
}

// Lines that the quick test of 64-byte blocks settles from its masks, placed
// so that they meet a block edge in every way: the pattern begins a line at
// each offset from 6 bytes before the edge at 128 to the edge itself, after
// a clean line and before clean lines, so that a CR LF, an empty line, a run
// of them or the 0x81 0x40 at the end of a line is split by the edge or
// begins the block. Each chunk at every vector level, with z on and off,
// l0 to l2, a run of 0 and 1 before, inside and at the end of the file.
TEST_P(ChunkCheckAtLevel, CheckUnchangedAtBlockEdges) {
  const std::string patterns[] = {
      "\r\n",                    // an empty line, CR LF
      "\n",                      // an empty line, LF
      "\n\r\n",                  // an empty line after an empty LF line
      "\r\n\r\n",                // two empty lines: the second goes with l1
      "\r\n\n\r\n",              // three
      "x\r\n\r\nx\r\n\r\n",      // two runs of one with text between
      "a\x82\x81\x40\r\n",       // a 0x40 trail at the end: no space
      "\x88\x9f\x82\x81\x40\n",  // the same after a kanji
      "a\x81\x40\r\n",           // a full-width space at the end
      "\x88\x9f\x81\x40\n",      // the same after a kanji
      "\x82\x81\x40x\r\n",       // a trail 0x40 inside a line
      "\x81\x40x\r\n",           // a full-width space inside a line: only z converts
      "x\r\r\n",                 // a lone CR before the CR LF is content
      "x \r\n",                  // a trailing space
      "\x89\x40\r\n",            // a kanji ending in 0x40
      // Runs of lead bytes before a 0x81 0x40 that reach over a block edge
      // or fill a whole block: the parity carried into the next block, and
      // taken the other way for a run that goes on from the byte before it.
      std::string(69, '\x88') + "\x81\x40x\r\n",   // a run of 70: 0x81 is a second byte
      std::string(70, '\x88') + "\x81\x40x\r\n",   // a run of 71: a full-width space
      std::string(131, '\x88') + "\x81\x40x\r\n",  // runs over two block edges
      std::string(132, '\x88') + "\x81\x40x\r\n",
      "a\x88\x81\x40\x81\x40\r\n",  // a 0x40 after a second byte, then a space
      "\x82\x81\x40\x88\x9f\r\n",   // a lead byte after the 0x40 of no space
  };
  std::string suffix;
  while (suffix.size() < 200) suffix += "\x82\xa0line\r\n";
  int unchanged = 0;
  for (const std::string& pattern : patterns) {
    for (uint32_t start = 122; start <= 128; ++start) {
      // A clean line of start bytes, CR LF included, before the pattern.
      const std::string chunk = std::string(start - 2, 'x') + "\r\n" + pattern + suffix;
      unchanged += matches_over_settings(chunk, true);
      ASSERT_FALSE(HasFailure()) << hex(pattern) << " at " << start;
    }
  }
  EXPECT_GT(unchanged, 0);
}

// The widest quick test takes groups of 4 blocks from the first block that
// begins at a multiple of 64 (64 to 127 bytes into the chunk, by where the
// chunk lies), looks at a group closer only when a blank or an LF comes
// before an LF or CR, and settles empty lines in a row from pairs 1 or 2
// bytes apart, carried over the group edge from the bytes. The patterns
// begin at every offset from 312 to 392, so that for each place of the chunk
// they meet the first group edge (320 to 383) in every way: an LF that
// begins a group with its CR, blank or empty line in the group before, a
// run of empty lines split by the edge, a full-width space at a line end
// across it. Each at every vector level, z on and off, l0 to l2.
TEST_P(ChunkCheckAtLevel, CheckUnchangedAtGroupEdges) {
  const std::string patterns[] = {
      "\r\n",                // an empty line
      "\n",                  // an empty LF line
      "\r\n\r\n",            // two empty lines: the second goes with l1
      "\n\r\n",              // an LF line, then a CR LF one
      "\n\n",                // two LF lines
      "\r\n\n\r\n",          // three
      "x\r\n\r\nx\r\n\r\n",  // two runs of one with text between
      "x \r\n",              // a trailing space
      "x\t\n",               // a trailing tab, LF alone
      "x\r\r\n",             // a lone CR before the CR LF is content
      "a\x81\x40\r\n",       // a full-width space at the end
      "\x82\x81\x40\r\n",    // a trail 0x40 at the end: no space
      "\x89\x40\n",          // a kanji ending in 0x40
      "\x81\x40x\r\n",       // a full-width space inside a line
  };
  std::string suffix;
  while (suffix.size() < 300) suffix += "\x82\xa0line\r\n";
  int unchanged = 0;
  for (const std::string& pattern : patterns) {
    for (uint32_t start = 312; start <= 392; ++start) {
      // Clean lines of 40 bytes, then one to make up start, before the pattern.
      std::string chunk;
      while (chunk.size() + 40 <= start - 4) chunk += std::string(38, 'x') + "\r\n";
      chunk += std::string(start - chunk.size() - 2, 'y') + "\r\n" + pattern + suffix;
      unchanged += matches_over_settings(chunk, false);
      ASSERT_FALSE(HasFailure()) << hex(pattern) << " at " << start;
    }
  }
  EXPECT_GT(unchanged, 0);
}

// With option z the widest quick test settles each 0x81 0x40 pair by the
// lead-byte parity, carried from block to block and group to group. A run of
// lead bytes that begins in the chunk's first bytes, or groups before, ends
// in the 0x81 of a pair placed at every offset from 316 to 388, so that for
// each place of the chunk the pair meets a block and group edge in every
// way: after an odd run (the 0x81 a second byte, nothing to convert) or an
// even one (a full-width space) of lead bytes from both ranges, a byte just
// outside them before it, inside the line or at its end, and after
// an empty line that sends the group before to the per-block test under the
// limits 0 and 2 (the test then starts again with the run already begun).
TEST_P(ChunkCheckAtLevel, CheckUnchangedParityAcrossGroups) {
  // 0: the run from the chunk's first byte.
  const size_t runs[] = {0, 1, 2, 63, 64, 65, 130, 131, 256, 257};
  const std::string ends[] = {"x\r\n", "\r\n"};  // inside the line, at its end
  // Clean lines after the pair, with the bytes from 0x80 up whose low 7 bits
  // are an LF, CR, tab, space, 0x40 or 0x00.
  std::string suffix;
  while (suffix.size() < 200) suffix += "\x82\xa0line\x8a\x8d\x89\xa0\xc0\x83\x80\r\n";
  int unchanged = 0;
  for (size_t run : runs) {
    for (size_t at = 316; at <= 388; ++at) {
      for (const std::string& end : ends) {
        for (bool empty_line : {false, true}) {
          // The 0x40 at offset at: the run of lead bytes before its 0x81,
          // after a line of y (with an empty line before it, where there
          // is room), or from the chunk's start.
          const size_t length = run == 0 ? at - 1 : run;
          const size_t start = at - 1 - length;
          std::string head;
          if (start >= 8) {
            head = empty_line ? "ab\r\n\r\n" : "ab\r\ncd\r\n";
            head += std::string(start - head.size(), 'y');
          } else if (start != 0 || empty_line) {
            continue;
          }
          // Lead bytes from both ranges and their ends; before them, one of
          // the bytes just outside the ranges.
          const char leads[] = "\x88\xE0\xFC\x9F\x81";
          std::string lead_run;
          for (size_t i = 0; i < length; ++i) lead_run += leads[(i + at) % 5];
          if (!head.empty()) head.back() = "y\x80\xA0\xFD\xDF"[at % 5];
          const std::string chunk = head + lead_run + "\x81\x40" + end + suffix;
          for (int limit : {0, 1, 2}) {
            if (!empty_line && limit != 1) continue;
            if (check_matches_cleaning(chunk, true, static_cast<uint16_t>(limit), false, 0)) {
              ++unchanged;
            }
          }
          if (check_matches_cleaning(chunk, false, 1, false, 0)) ++unchanged;
        }
        ASSERT_FALSE(HasFailure()) << "run " << run << " at " << at << " " << hex(end);
      }
    }
  }
  EXPECT_GT(unchanged, 0);
}

// Long chunks of clean lines with empty lines and runs of them here and
// there, CR LF and LF alone, and at most one fault: many groups of the
// widest quick test in each, looked at closer or not. The check agrees with
// the reference and the cleaning at every level, z on and off, l0 to l2.
TEST_P(ChunkCheckAtLevel, CheckUnchangedAgreesWithCleaningOverGroups) {
  std::mt19937 rng(2026);
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const char* const words[] = {"abc", "\x82\xa0", "\x95\x5c", "\x88\x9F", "\x89\x40", "x@"};
  const char* const faults[] = {" ", "\t", "\x81\x40", "\n\r\n"};  // 4: a 0x00
  int unchanged = 0;
  int changed = 0;
  for (int round = 0; round < 600; ++round) {
    std::string chunk;
    const size_t size = static_cast<size_t>(pick(300, 1600));
    const int fault = pick(0, 2) == 0 ? -1 : pick(0, 4);  // -1: none
    const size_t fault_at = static_cast<size_t>(pick(0, static_cast<int>(size)));
    bool placed = false;
    while (chunk.size() < size) {
      const int words_in = pick(0, 9) == 0 ? 0 : pick(1, 20);  // now and then an empty line
      for (int w = 0; w < words_in; ++w) chunk += words[pick(0, 5)];
      if (!placed && fault >= 0 && chunk.size() >= fault_at) {
        placed = true;
        chunk += fault == 4 ? std::string(1, '\0') : std::string(faults[fault]);
      }
      chunk += pick(0, 2) == 0 ? "\n" : "\r\n";
    }
    const bool z = pick(0, 1) == 0;
    const auto limit = static_cast<uint16_t>(pick(0, 2));
    const auto run_before = static_cast<uint16_t>(pick(0, limit));
    (check_matches_cleaning(chunk, z, limit, false, run_before) ? unchanged : changed)++;
    if (HasFailure()) break;
  }
  EXPECT_GT(unchanged, 100);
  EXPECT_GT(changed, 100);
}

// The run of empty lines carried from one chunk to the next: a chunk whose
// last line is empty, that line in a block of the quick test, leaves
// empty_run at 1, and the next chunk may then not begin with an empty line
// under l1; under l2 it may.
TEST_P(ChunkCheckAtLevel, CheckUnchangedCarriesTheRunAcrossChunks) {
  for (uint32_t size : {127u, 128u, 129u, 191u, 192u}) {
    // A chunk of size bytes whose last line is an empty CR LF one.
    const std::string first = std::string(size - 4, 'x') + "\r\n\r\n";
    for (bool z : {false, true}) {
      EXPECT_TRUE(check_matches_cleaning(first, z, 1, false, 0)) << size;
      EXPECT_EQ(empty_run, 1) << size;
      const std::string next = "\r\nabc\r\n" + std::string(200, 'y') + "\r\n";
      EXPECT_FALSE(check_matches_cleaning(next, z, 1, false, empty_run)) << size;
      EXPECT_TRUE(check_matches_cleaning(next, z, 2, false, 1)) << size;
    }
  }
}

// Chunks of mostly clean lines with at most one fault at a random place, of
// every length up to several blocks of the vector code: the check agrees with
// the reference and the cleaning at every vector level, for z on and off, l0 to l2, inside
// and at the end of the file.
TEST_P(ChunkCheckAtLevel, CheckUnchangedAgreesWithCleaning) {
  std::mt19937 rng(99);
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // Ordinary text, and now and then bytes that look like a fault but are none
  // (0x40 after a kanji or a second byte 0x81, a lone CR, an at sign).
  const char* const plain[] = {"abc", "\x82\xa0", "\x95\x5c", "\x88\x9F\x88\x9F", "0"};
  const char* const tricky[] = {"\x89\x40", "\x82\x81\x40", "\rx", "@", "\x1a"};
  const char* const faults[] = {" ", "\t", "\x81\x40", "\x88\x9F\x81\x40", " \x81\x40\t"};
  int unchanged = 0;
  int changed = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string chunk;
    const size_t size = static_cast<size_t>(pick(1, 520));
    const int fault = pick(0, 2) == 0 ? -1 : pick(0, 6);  // -1: none
    const size_t fault_at = static_cast<size_t>(pick(0, static_cast<int>(size)));
    bool placed = false;
    while (chunk.size() < size) {
      const int words = pick(0, 19) == 0 ? 0 : pick(1, 12);  // now and then an empty line
      for (int w = 0; w < words; ++w)
        chunk += pick(0, 19) == 0 ? tricky[pick(0, 4)] : plain[pick(0, 4)];
      if (!placed && fault >= 0 && chunk.size() >= fault_at) {
        placed = true;
        if (fault == 6) {
          chunk += std::string(1, '\0');
        } else if (fault == 5) {
          chunk += "\n\r\n";  // after this line, two empty ones
        } else if (pick(0, 1) == 0) {
          chunk += faults[fault];  // at the end of the content
        } else {
          chunk += std::string("x") + faults[fault] + "x";  // inside the line
        }
      }
      const int end = pick(0, 9);
      chunk += end < 5 ? "\r\n" : end < 9 ? "\n" : "\r\r\n";
    }
    switch (pick(0, 3)) {
      case 0:
        chunk += "tail";  // a last line without LF
        break;
      case 1:
        chunk += std::string(static_cast<size_t>(pick(60, 140)), 'x');  // a long one
        break;
      case 2:
        chunk.resize(chunk.size() / 64 * 64 + (chunk.size() < 64 ? chunk.size() : 0));
        break;
      default:
        break;
    }
    const bool z = pick(0, 1) == 0;
    const auto limit = static_cast<uint16_t>(pick(0, 2));
    const bool end_of_file = pick(0, 1) == 0;
    const auto run_before = static_cast<uint16_t>(pick(0, limit));
    (check_matches_cleaning(chunk, z, limit, end_of_file, run_before) ? unchanged : changed)++;
    if (HasFailure()) break;
  }
  // The generator gives both kinds of chunks, so both answers are tried.
  EXPECT_GT(unchanged, 300);
  EXPECT_GT(changed, 300);
}

INSTANTIATE_TEST_SUITE_P(EveryVectorLevel, ChunkCheckAtLevel, ::testing::Values(0, 1, 2, 3),
                         vector_level_test_name);

}  // namespace
