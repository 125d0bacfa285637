// Helpers shared by the fuzz targets: the input cut into its sections, a
// scratch directory for the files a target writes, and the check that stops
// the fuzzer (which then keeps the input) when a property fails.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

// The input cut at each pair of NUL bytes into at most count sections (the
// last one takes the rest, pairs included): as many as the input holds, at
// least one. A single NUL stays a byte of its section.
inline std::vector<std::string> fuzz_sections(const uint8_t* data, size_t size, size_t count) {
  std::vector<std::string> sections(1);
  size_t section = 0;
  for (size_t i = 0; i < size; ++i) {
    if (section + 1 < count && i + 1 < size && data[i] == 0 && data[i + 1] == 0) {
      ++section;
      sections.emplace_back();
      ++i;
      continue;
    }
    sections[section] += static_cast<char>(data[i]);
  }
  return sections;
}

// Ends the process with what failed when holds is false: libFuzzer takes the
// abort for a crash and writes the input beside its other findings.
inline void fuzz_check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

// Ends the process as fuzz_check does when got differs from expected, with
// both shown in hexadecimal.
inline void fuzz_check_equal(const std::string& got, const std::string& expected,
                             const char* what) {
  if (got == expected) return;
  const auto show = [](const char* name, const std::string& text) {
    std::fprintf(stderr, "%s (%zu bytes):", name, text.size());
    for (unsigned char c : text) std::fprintf(stderr, " %02X", c);
    std::fprintf(stderr, "\n");
  };
  show("got", got);
  show("expected", expected);
  fuzz_check(false, what);
}

// A fresh directory under the system's temporary directory, made on the first
// call and removed when the process ends normally. It holds only the files
// the target writes there (fuzz_write_file).
inline const std::filesystem::path& fuzz_scratch_dir() {
  static std::filesystem::path dir;
  if (dir.empty()) {
    std::random_device random;
    dir = std::filesystem::temp_directory_path() / ("zivra-fuzz-" + std::to_string(random()));
    std::filesystem::create_directory(dir);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    });
  }
  return dir;
}

// Writes bytes as the whole content of the file name in the scratch directory.
inline void fuzz_write_file(const std::string& name, const std::string& bytes) {
  std::ofstream out(fuzz_scratch_dir() / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  fuzz_check(out.good(), "a scratch file could be written");
}

// Makes the scratch directory the working directory, so that a name the
// input spells relative to it can reach only the files the target wrote
// there; returns the working directory before, for fuzz_leave_scratch_dir.
// (libFuzzer reads and writes its corpus by the names it was given, so the
// target goes back before it returns.)
inline std::filesystem::path fuzz_enter_scratch_dir() {
  std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(fuzz_scratch_dir());
  return before;
}

// Goes back to the working directory before fuzz_enter_scratch_dir.
inline void fuzz_leave_scratch_dir(const std::filesystem::path& before) {
  std::filesystem::current_path(before);
}
