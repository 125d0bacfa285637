// Benchmark of the live line counter: the zivra program beside this one
// cleans a file of 5 million short lines in a real terminal (tmux), with the
// counter (-n0) and without any live display (-n2), turn about in one run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int LINES = 5000000;  // short lines of the file
constexpr int ROUNDS = 21;      // runs of each kind

std::string quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Runs zivra on the file in one tmux window of 80 x 25, rounds times with
// the counter (-n0) and without a live display (-n2), turn about, and fills
// the wall-clock seconds of each run, measured inside the window. False when
// tmux could not run them.
bool timed_runs(const std::string& zivra, const std::string& dir, int rounds,
                std::vector<double>* counter, std::vector<double>* quiet) {
  const std::string socket =
      "zivra-bench-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  const std::string done = dir + "/times";
  std::filesystem::remove(done);
  const std::string one = "s=$(date +%s%N); " + quote(zivra) +
                          " -$m LINES.TXT; e=$(date +%s%N); echo \"$m $((e - s))\" >> times.part; ";
  const std::string script = "cd " + quote(dir) + " && for r in $(seq " + std::to_string(rounds) +
                             "); do for m in n0 n2; do " + one +
                             "done; done; mv times.part times; sleep 100";
  const std::string start = "tmux -L " + socket +
                            " -f /dev/null new-session -d -x 80 -y 25 -s bench " +
                            quote("/bin/sh -c " + quote(script));
  if (std::system(start.c_str()) != 0) return false;
  bool finished = false;
  for (int i = 0; i < 60000 && !finished; ++i) {
    finished = std::filesystem::exists(done);
    if (!finished) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::system(("tmux -L " + socket + " kill-server >/dev/null 2>&1").c_str());
  std::ifstream in(done);
  std::string mode;
  long long ns = 0;
  while (in >> mode >> ns)
    (mode == "n0" ? counter : quiet)->push_back(static_cast<double>(ns) / 1e9);
  return finished && counter->size() == static_cast<size_t>(rounds) &&
         quiet->size() == static_cast<size_t>(rounds);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double mean(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

double fastest(const std::vector<double>& values) {
  return *std::min_element(values.begin(), values.end());
}

}  // namespace

int main(int, char** argv) {
  if (std::system("tmux -V >/dev/null 2>&1") != 0) {
    std::printf("progress_bench: tmux is not installed\n");
    return 1;
  }
  const std::string zivra = (std::filesystem::absolute(argv[0]).parent_path() / "zivra").string();
  const std::string dir =
      (std::filesystem::temp_directory_path() / "zivra-progress-bench").string();
  std::filesystem::create_directories(dir);
  {
    // Clean already, so that every run reads the whole file and writes nothing.
    std::ofstream out(dir + "/LINES.TXT", std::ios::binary);
    for (int i = 0; i < LINES; ++i) out << "line " << i % 1000 << "\r\n";
  }
  std::vector<double> counter, quiet;
  const bool ran = timed_runs(zivra, dir, ROUNDS, &counter, &quiet);
  std::filesystem::remove_all(dir);
  if (!ran) {
    std::printf("progress_bench: the runs in tmux failed\n");
    return 1;
  }
  // Other work on the machine only ever adds time, so the fastest run of
  // each kind is the steadier figure; the median and mean are printed beside it.
  std::printf("file of %d short lines, cleaned in tmux (80 x 25), %d runs each, turn about\n",
              LINES, ROUNDS);
  std::printf("                          fastest   median    mean\n");
  std::printf("  live counter (-n0):     %.3f s   %.3f s   %.3f s\n", fastest(counter),
              median(counter), mean(counter));
  std::printf("  no live display (-n2):  %.3f s   %.3f s   %.3f s\n", fastest(quiet), median(quiet),
              mean(quiet));
  std::printf("  ratio counter / none:   %.3f     %.3f     %.3f   (goal: at most 1.1)\n",
              fastest(counter) / fastest(quiet), median(counter) / median(quiet),
              mean(counter) / mean(quiet));
  return 0;
}
