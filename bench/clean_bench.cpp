// Benchmark of the line cleaning (usage: clean_bench [megabytes, 64 by default]
// [a Shift-JIS text file to clean instead of the generated text]; or
// clean_bench --encodings SJIS_FILE EUC_JP_FILE UTF_8_FILE, one text in the
// three encodings, whose cleaning and check are timed in turns, each against
// the Shift-JIS one per byte of input): the text
// cleaned chunk by chunk in one work buffer by the file pipeline's chunk loop,
// against a plain memchr and memmove pass over the same chunks; and the check
// that finds a chunk of an already clean text unchanged, against a memchr over
// the same chunks that finds nothing (the speed of reading them). The passes
// take turns for 25 rounds; medians and the spread of the per-round ratios.
// The processor's vector units are probed before and after each round of the
// cleaning (bench/vector_probe.h), and the ratio is printed apart for the
// rounds whose two probes are both within 15% of the fastest of the run; with
// CLEAN_BENCH_ROUNDS naming a file, each round is appended to it as a line of
// the probe before, the probe after (ns), the plain pass's and the cleaning's
// (option z on) seconds, for bench/clean_runs.sh.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/vector_probe.h"
#include "engine/chunk_loop.h"
#include "engine/clean/chunk_check.h"
#include "engine/clean/line_clean.h"
#include "engine/progress.h"
#include "records/current_file.h"

namespace {

constexpr uint16_t CHUNK_SIZE = 65526;  // the largest chunk the pipeline reads

// Text of the shape of Japanese documents: lines of mixed length made of kana,
// kanji, full-width punctuation and some ASCII, paragraphs indented with a
// full-width space, full-width spaces between phrases, about a third of the
// lines with trailing blanks, CR LF terminators and runs of empty lines.
std::string generate_text(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::string text;
  text.reserve(size + 512);
  while (text.size() < size) {
    const int shape = pick(0, 99);
    if (shape < 8) {  // a run of empty lines
      const int run = pick(1, 4);
      for (int i = 0; i < run; ++i) text += "\r\n";
      continue;
    }
    if (pick(0, 3) == 0) text += "\x81\x40";  // paragraph indent
    const int characters = shape < 40 ? pick(1, 12) : shape < 85 ? pick(12, 40) : pick(40, 70);
    for (int i = 0; i < characters; ++i) {
      const int kind = pick(0, 99);
      if (kind < 45) {  // hiragana
        text += '\x82';
        text += static_cast<char>(pick(0x9F, 0xF1));
      } else if (kind < 60) {  // katakana
        text += '\x83';
        text += static_cast<char>(pick(0x40, 0x96));
      } else if (kind < 85) {  // kanji, both bytes often in the lead range
        text += static_cast<char>(pick(0, 4) == 0 ? pick(0xE0, 0xEA) : pick(0x88, 0x9F));
        text += static_cast<char>(pick(0, 1) == 0 ? pick(0x40, 0x7E) : pick(0x80, 0xFC));
      } else if (kind < 90) {  // full-width punctuation
        text += '\x81';
        text += static_cast<char>(pick(0x41, 0x49));
      } else if (kind < 93) {  // a full-width space between phrases
        text += "\x81\x40";
      } else {  // ASCII
        text += static_cast<char>(pick(0, 5) == 0 ? ' ' : pick('0', 'z'));
      }
    }
    if (pick(0, 2) == 0) {  // trailing blanks on about a third of the lines
      const int blanks = pick(1, 4);
      for (int i = 0; i < blanks; ++i) {
        const int kind = pick(0, 2);
        text += kind == 0 ? " " : kind == 1 ? "\t" : "\x81\x40";
      }
    }
    text += "\r\n";
  }
  return text;
}

// The work buffer of the pipeline: cleaned area at offset 2, chunk at 4,
// sentinel after the chunk.
std::vector<uint8_t> work(CHUNK_SIZE + 5u);

// Reads the chunk at position into the work buffer; returns its length.
uint16_t read_chunk(const std::string& text, size_t position) {
  const uint16_t n = static_cast<uint16_t>(std::min<size_t>(CHUNK_SIZE, text.size() - position));
  std::memcpy(work.data() + 4, text.data() + position, n);
  work[4 + n] = 0;
  return n;
}

// Where the benchmark's cleaning goes: the bytes counted, and appended to
// out when out is not null.
struct CountingSink {
  uint64_t total;    // cleaned bytes so far
  std::string* out;  // null: counted only
};

bool chunk_sink_before(CountingSink&, const ChunkAhead&) {
  return true;
}

uint8_t* chunk_sink_room(CountingSink&, uint16_t) {
  return nullptr;
}

bool chunk_sink_take(CountingSink& sink, const ChunkTaken& taken) {
  sink.total += taken.length;
  if (sink.out) sink.out->append(reinterpret_cast<const char*>(taken.bytes), taken.length);
  return true;
}

// ZIVRA's cleaning of the whole text with option l 1, option z as given,
// chunk by chunk through the pipeline's chunk loop, every chunk cleaned (the
// check left out, as it has a benchmark of its own). Returns the cleaned
// size (0 when a chunk was not cleaned); appends the cleaned text to out
// when out is not null.
uint64_t zivra_pass(const std::string& text, bool z, std::string* out = nullptr,
                    TextEncoding encoding = TextEncoding::SHIFT_JIS) {
  const CleanOptions options{z, 1, false, true, encoding};
  line_clean_start();
  current_file.content_changed = 0;
  MemorySource source{reinterpret_cast<const uint8_t*>(text.data()),
                      static_cast<uint32_t>(text.size())};
  CountingSink sink{0, out};
  uint32_t position = 0;
  const ChunkLoop loop{work.data() + 2, CHUNK_SIZE, static_cast<uint32_t>(text.size()), false,
                       true};
  if (clean_chunks(options, loop, source, sink, &position) != LoopEnd::DONE) return 0;
  return sink.total;
}

// ZIVRA's cleaning of the whole text in encoding with option l 1 and option
// z: the cleaned text itself.
std::string cleaned_text(const std::string& text, TextEncoding encoding = TextEncoding::SHIFT_JIS) {
  std::string out;
  zivra_pass(text, true, &out, encoding);
  return out;
}

// The check of the pipeline over a clean text, chunk by chunk, each chunk
// read into the work buffer first as the pipeline reads it, with option l 1
// and option z as given. Returns the lines found (0 when a chunk was not
// found unchanged: the text was not clean).
uint64_t check_pass(const std::string& text, bool z,
                    TextEncoding encoding = TextEncoding::SHIFT_JIS) {
  const CleanOptions options{z, 1, false, true, encoding};
  line_clean_start();
  uint64_t lines = 0;
  size_t position = 0;
  while (position < text.size()) {
    const uint16_t n = read_chunk(text, position);
    const ChunkCheck check =
        check_unchanged(options, work.data() + 4, n, position + n == text.size());
    if (!check.unchanged) return 0;
    lines += check.lines;
    position += check.kept;
  }
  return lines;
}

// Its peer: the same chunks read into the work buffer and searched with memchr
// for a byte that is not there. Returns the chunks searched.
uint64_t scan_pass(const std::string& text) {
  uint64_t chunks = 0;
  size_t position = 0;
  while (position < text.size()) {
    const uint16_t n = read_chunk(text, position);
    position += n;
    if (std::memchr(work.data() + 4, 0xFF, n) == nullptr) ++chunks;
  }
  return chunks;
}

// The plain pass: the same chunks, each line found with memchr and moved with
// memmove, nothing inspected or changed. Returns the bytes moved.
uint64_t plain_pass(const std::string& text) {
  uint64_t total = 0;
  size_t position = 0;
  while (position < text.size()) {
    const uint16_t n = read_chunk(text, position);
    position += n;
    uint8_t* source = work.data() + 4;
    uint8_t* destination = work.data() + 2;
    size_t remaining = n;
    for (;;) {
      const void* lf = std::memchr(source, '\n', remaining);
      if (lf == nullptr) {
        if (position == text.size()) {
          std::memmove(destination, source, remaining);
          destination += remaining;
        } else {
          position -= remaining;
        }
        break;
      }
      const size_t line = static_cast<size_t>(static_cast<const uint8_t*>(lf) - source) + 1;
      std::memmove(destination, source, line);
      destination += line;
      source += line;
      remaining -= line;
    }
    total += static_cast<uint64_t>(destination - (work.data() + 2));
  }
  return total;
}

// The median, 25th and 75th percentile of values.
struct Spread {
  double median;
  double low;
  double high;
};
Spread spread_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return {values[n / 2], values[n / 4], values[(3 * n) / 4]};
}

// Per-round ratios a / b.
std::vector<double> ratios(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> r;
  for (size_t i = 0; i < a.size(); ++i) r.push_back(a[i] / b[i]);
  return r;
}

// Reads a whole file; empty when it cannot be read.
std::string read_file(const char* name) {
  std::string text;
  if (FILE* f = std::fopen(name, "rb")) {
    char buffer[1 << 16];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

// Seconds taken by one call of pass over text; *result gets its result.
template <typename Pass>
double time_once(Pass pass, const std::string& text, uint64_t* result) {
  const auto start = std::chrono::steady_clock::now();
  *result = pass(text);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count();
}

// The names of the encodings in the order of --encodings.
const char* const ENCODING_NAMES[] = {"Shift-JIS", "EUC-JP", "UTF-8"};
const TextEncoding ENCODINGS[] = {TextEncoding::SHIFT_JIS, TextEncoding::EUC_JP,
                                  TextEncoding::UTF_8};

// --encodings: the one text in the three encodings (files[0..2]), cleaned
// with option z on and off and checked once cleaned, each pass over the
// three texts in turn in every round; speeds per byte of input, and each
// encoding's per-round ratio of speed to Shift-JIS's.
int compare_encodings(char** files, int runs) {
  std::string text[3];
  std::string clean[3];
  for (int e = 0; e < 3; ++e) {
    text[e] = read_file(files[e]);
    if (text[e].empty()) {
      std::fprintf(stderr, "clean_bench: cannot read %s\n", files[e]);
      return 1;
    }
    clean[e] = cleaned_text(text[e], ENCODINGS[e]);
  }
  // seconds[pass][encoding][round]; the passes: z on, z off, check, check z.
  const char* const pass_names[] = {"cleaning, z on, l1", "cleaning, z off, l1", "check, unchanged",
                                    "check, z on, unchanged"};
  std::vector<double> seconds[4][3];
  uint64_t results[4][3] = {};
  for (int round = 0; round < runs; ++round) {
    for (int pass = 0; pass < 4; ++pass) {
      for (int e = 0; e < 3; ++e) {
        const TextEncoding encoding = ENCODINGS[e];
        const auto run = [pass, encoding](const std::string& t) {
          switch (pass) {
            case 0:
              return zivra_pass(t, true, nullptr, encoding);
            case 1:
              return zivra_pass(t, false, nullptr, encoding);
            case 2:
              return check_pass(t, false, encoding);
            default:
              return check_pass(t, true, encoding);
          }
        };
        const std::string& input = pass < 2 ? text[e] : clean[e];
        seconds[pass][e].push_back(time_once(run, input, &results[pass][e]));
      }
    }
  }
  std::printf(
      "clean_bench --encodings: one text in three encodings, chunks of %u bytes, %d "
      "rounds, the passes taking turns\n",
      CHUNK_SIZE, runs);
  for (int e = 0; e < 3; ++e) {
    std::printf("  %-9s: %zu bytes (%.3f of Shift-JIS's), %zu once cleaned\n", ENCODING_NAMES[e],
                text[e].size(),
                static_cast<double>(text[e].size()) / static_cast<double>(text[0].size()),
                clean[e].size());
  }
  for (int pass = 0; pass < 4; ++pass) {
    std::printf("  %s (MB/s of input: median, p25-p75; speed / Shift-JIS's per round):\n",
                pass_names[pass]);
    for (int e = 0; e < 3; ++e) {
      const double mb = static_cast<double>((pass < 2 ? text[e] : clean[e]).size()) / 1e6;
      std::vector<double> speeds;
      std::vector<double> relative;
      for (int round = 0; round < runs; ++round) {
        const double speed = mb / seconds[pass][e][round];
        const double mb0 = static_cast<double>((pass < 2 ? text[0] : clean[0]).size()) / 1e6;
        speeds.push_back(speed);
        relative.push_back(speed / (mb0 / seconds[pass][0][round]));
      }
      const Spread s = spread_of(speeds);
      const Spread r = spread_of(relative);
      std::printf("    %-9s: %8.1f  (%.1f-%.1f)  ratio %.2f (%.2f-%.2f)%s\n", ENCODING_NAMES[e],
                  s.median, s.low, s.high, r.median, r.low, r.high,
                  results[pass][e] == 0 ? "  NOT DONE" : "");
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--encodings") == 0) {
    progress_state.display_mode = 0;
    // CLEAN_BENCH_LEVEL: the vector level of the cleaning and the check (the
    // widest by default), to compare the passes of each level.
    if (const char* level = std::getenv("CLEAN_BENCH_LEVEL")) {
      clean_vector_level = static_cast<uint8_t>(std::atoi(level));
      check_vector_level = clean_vector_level;
    }
    const char* rounds = std::getenv("CLEAN_BENCH_ENCODING_ROUNDS");
    return compare_encodings(argv + 2, rounds ? std::atoi(rounds) : 25);
  }
  size_t megabytes = argc > 1 ? static_cast<size_t>(std::strtoul(argv[1], nullptr, 10)) : 64;
  if (megabytes == 0) megabytes = 64;
  const int runs = 25;
  progress_state.display_mode = 0;  // no live display, as with option n2
  const std::string text = argc > 2 ? read_file(argv[2]) : generate_text(megabytes << 20, 2026);
  if (text.empty()) {
    std::fprintf(stderr, "clean_bench: cannot read %s\n", argv[2]);
    return 1;
  }

  uint64_t plain_bytes = 0;
  uint64_t zivra_bytes = 0;
  uint64_t z_off_bytes = 0;
  auto zivra_z_on = [](const std::string& t) { return zivra_pass(t, true); };
  auto zivra_z_off = [](const std::string& t) { return zivra_pass(t, false); };
  // The passes take turns, one call each per round, so that a busy machine
  // slows them alike.
  std::vector<double> plain, zivra, z_off, probe_before, probe_after;
  for (int round = 0; round < runs; ++round) {
    probe_before.push_back(vector_probe_ns());
    plain.push_back(time_once(plain_pass, text, &plain_bytes));
    zivra.push_back(time_once(zivra_z_on, text, &zivra_bytes));
    z_off.push_back(time_once(zivra_z_off, text, &z_off_bytes));
    probe_after.push_back(vector_probe_ns());
  }
  if (const char* rounds_file = std::getenv("CLEAN_BENCH_ROUNDS")) {
    if (FILE* f = std::fopen(rounds_file, "a")) {
      for (int round = 0; round < runs; ++round) {
        std::fprintf(f, "%.4f %.4f %.6f %.6f\n", probe_before[round], probe_after[round],
                     plain[round], zivra[round]);
      }
      std::fclose(f);
    }
  }
  // The rounds that had the vector units to themselves.
  const double fastest_probe = std::min(*std::min_element(probe_before.begin(), probe_before.end()),
                                        *std::min_element(probe_after.begin(), probe_after.end()));
  const double slowest_probe = std::max(*std::max_element(probe_before.begin(), probe_before.end()),
                                        *std::max_element(probe_after.begin(), probe_after.end()));
  std::vector<double> plain_free, zivra_free;
  for (int round = 0; round < runs; ++round) {
    if (std::max(probe_before[round], probe_after[round]) <= 1.15 * fastest_probe) {
      plain_free.push_back(plain[round]);
      zivra_free.push_back(zivra[round]);
    }
  }
  // The check over the text once cleaned, which it must find unchanged.
  const std::string clean = cleaned_text(text);
  std::vector<double> check, check_z, scan;
  uint64_t check_lines = 0;
  uint64_t check_z_lines = 0;
  uint64_t scan_chunks = 0;
  auto check_z_off = [](const std::string& t) { return check_pass(t, false); };
  auto check_z_on = [](const std::string& t) { return check_pass(t, true); };
  for (int round = 0; round < runs; ++round) {
    check.push_back(time_once(check_z_off, clean, &check_lines));
    check_z.push_back(time_once(check_z_on, clean, &check_z_lines));
    scan.push_back(time_once(scan_pass, clean, &scan_chunks));
  }
  size_t lines = 0;
  size_t pairs = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') ++lines;
    if (i > 0 && text[i] == '\x40' && text[i - 1] == '\x81') ++pairs;
  }
  const double mb = static_cast<double>(text.size()) / 1e6;
  const double clean_mb = static_cast<double>(clean.size()) / 1e6;
  auto speed = [](double megabytes_of, const std::vector<double>& times) {
    return megabytes_of / spread_of(times).median;
  };
  auto ratio_line = [](const char* name, const std::vector<double>& a, const std::vector<double>& b,
                       const char* goal) {
    const Spread r = spread_of(ratios(a, b));
    std::printf("  %-28s: %8.2f  (p25-p75 %.2f-%.2f)%s\n", name, r.median, r.low, r.high, goal);
  };
  std::printf(
      "clean_bench: %zu bytes of Shift-JIS text in chunks of %u bytes, medians of %d rounds\n",
      text.size(), CHUNK_SIZE, runs);
  std::printf("  %zu lines (%.1f bytes each), a 0x81 0x40 pair every %.1f bytes\n", lines,
              static_cast<double>(text.size()) / static_cast<double>(lines),
              static_cast<double>(text.size()) / static_cast<double>(pairs));
  std::printf("  plain memchr + memmove pass : %8.1f MB/s  (%llu bytes out)\n", speed(mb, plain),
              static_cast<unsigned long long>(plain_bytes));
  std::printf(
      "  ZIVRA cleaning, z on, l1    : %8.1f MB/s  (%llu bytes out, %.1f%% removed)\n",
      speed(mb, zivra), static_cast<unsigned long long>(zivra_bytes),
      100.0 * static_cast<double>(text.size() - zivra_bytes) / static_cast<double>(text.size()));
  std::printf("  ZIVRA cleaning, z off, l1   : %8.1f MB/s  (%llu bytes out)\n", speed(mb, z_off),
              static_cast<unsigned long long>(z_off_bytes));
  ratio_line("ratio ZIVRA (z on) / plain", plain, zivra, "  (goal: at least 1.5)");
  ratio_line("ratio ZIVRA (z off) / plain", plain, z_off, "");
  if (fastest_probe > 0) {
    std::printf("  vector probe around rounds  : fastest %.3f, slowest %.3f ns an iteration\n",
                fastest_probe, slowest_probe);
  }
  if (fastest_probe > 0 && !plain_free.empty()) {
    const Spread r = spread_of(ratios(plain_free, zivra_free));
    std::printf("  ratio (z on), probes fast   : %8.2f  (p25-p75 %.2f-%.2f) in %zu of %d rounds\n",
                r.median, r.low, r.high, plain_free.size(), runs);
  }
  std::printf("  the text cleaned, %zu bytes, each chunk copied into the work buffer and:\n",
              clean.size());
  std::printf("  memchr finding nothing      : %8.1f MB/s  (%llu chunks)\n", speed(clean_mb, scan),
              static_cast<unsigned long long>(scan_chunks));
  std::printf("  ZIVRA check, unchanged      : %8.1f MB/s  (%llu lines%s)\n",
              speed(clean_mb, check), static_cast<unsigned long long>(check_lines),
              check_lines == 0 ? ", NOT FOUND UNCHANGED" : "");
  std::printf("  ZIVRA check, z on, unchanged: %8.1f MB/s  (%llu lines%s)\n",
              speed(clean_mb, check_z), static_cast<unsigned long long>(check_z_lines),
              check_z_lines == 0 ? ", NOT FOUND UNCHANGED" : "");
  ratio_line("ratio check / memchr", scan, check, "");
  ratio_line("ratio check (z on) / memchr", scan, check_z, "");
  return 0;
}
