// Benchmark of the DOS file services over one directory of 10,000 files:
// opening each file by its exact name and by its name in capitals (the
// lookup without regard to case), and a search over all of them, against the
// standard library's own open and directory listing in the same run.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "storage/dos_files.h"

namespace {

// Divisor of every per-file time printed below, and the count the opened, found and listed totals
// are to be read against.
constexpr int FILES = 10000;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Changes only the bytes a to z, so digits, dots, slashes and the drive colon pass through:
// "file00042.txt" gives "FILE00042.TXT".
std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

int main() {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / "zivra-files-bench";
  // Files left by an interrupted run would be counted by the search and the listing, so the
  // directory starts empty.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::vector<std::string> names;
  for (int i = 0; i < FILES; i++) {
    char name[32];
    std::snprintf(name, sizeof name, "file%05d.txt", i);
    names.push_back(name);
    std::FILE* file = std::fopen((dir / name).c_str(), "wb");
    std::fputs("text \r\n", file);
    std::fclose(file);
  }
  std::string base = dir.string() + "/";

  auto start = std::chrono::steady_clock::now();
  // Joining base and name is timed here and in the exact-name loop below, so it weighs on both
  // sides of their ratio alike.
  for (const std::string& name : names) std::fclose(std::fopen((base + name).c_str(), "rb"));
  double peer_open = seconds_since(start);

  start = std::chrono::steady_clock::now();
  for (const std::string& name : names) fs_close(fs_open((base + name).c_str(), 0));
  double exact_open = seconds_since(start);

  std::string dos_base = upper("C:" + base);
  for (char& c : dos_base) {
    if (c == '/') c = '\\';
  }
  start = std::chrono::steady_clock::now();
  int opened = 0;
  for (const std::string& name : names) {
    uint16_t handle = fs_open((dos_base + upper(name)).c_str(), 0);
    // Adds 1 for each open that succeeded; a printed total under 10000 means the time includes
    // failed lookups.
    opened += handle != FS_FAIL;
    fs_close(handle);
  }
  double capital_open = seconds_since(start);

  start = std::chrono::steady_clock::now();
  int listed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    listed += entry.is_regular_file();
  double peer_list = seconds_since(start);

  start = std::chrono::steady_clock::now();
  int found = 0;
  FindRecord record;
  // A result of 0 means record holds a match; the same record goes back into each next call, which
  // gets nothing else to continue from.
  for (uint16_t r = fs_find_first((dos_base + "*.TXT").c_str(), &record, 0x27); r == 0;
       r = fs_find_next(&record)) {
    found++;
  }
  double search = seconds_since(start);

  std::printf("%d files (%d opened in capitals, %d found, %d listed)\n", FILES, opened, found,
              listed);
  // Seconds for the whole loop become microseconds per file: 0.05 s over 10000 files prints as
  // 5.0.
  std::printf("fopen/fclose, exact name     %8.1f us per file\n", peer_open * 1e6 / FILES);
  std::printf("fs_open/fs_close, exact name %8.1f us per file  (%.2f x fopen)\n",
              exact_open * 1e6 / FILES, exact_open / peer_open);
  std::printf("fs_open/fs_close, capitals   %8.1f us per file  (%.2f x fopen)\n",
              capital_open * 1e6 / FILES, capital_open / peer_open);
  std::printf("directory_iterator           %8.1f us per file\n", peer_list * 1e6 / FILES);
  std::printf("fs_find_first/next *.TXT     %8.1f us per file  (%.2f x directory_iterator)\n",
              search * 1e6 / FILES, search / peer_list);
  std::filesystem::remove_all(dir);
  return 0;
}
