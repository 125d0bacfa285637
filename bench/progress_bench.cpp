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
constexpr int ROUNDS = 9;       // runs of each kind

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

// Seconds of a time that the shell's times writes ("0m0.190000s").
double shell_seconds(const std::string& text) {
  const size_t m = text.find('m');
  if (m == std::string::npos) return -1;
  return std::atof(text.substr(0, m).c_str()) * 60 + std::atof(text.substr(m + 1).c_str());
}

// What one run took: the wall-clock time, and the processor time (user and
// system) of the program, which the other work on a busy machine disturbs less.
struct RunTimes {
  double wall;  // seconds from start to end, -1 when the run failed
  double cpu;   // user and system seconds of the program
};

// Runs zivra with options on the file in a fresh tmux window of 80 x 25,
// measured inside the window.
RunTimes timed_run(const std::string& zivra, const std::string& dir, const std::string& options) {
  const std::string socket =
      "zivra-bench-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  const std::string done = dir + "/elapsed";
  std::filesystem::remove(done);
  const std::string script =
      "cd " + quote(dir) + " && s=$(date +%s%N) && " + quote(zivra) + " " + options +
      " LINES.TXT; e=$(date +%s%N); { echo $((e - s)); times; } > elapsed.part && mv "
      "elapsed.part elapsed; sleep 100";
  const std::string start = "tmux -L " + socket +
                            " -f /dev/null new-session -d -x 80 -y 25 -s bench " +
                            quote("/bin/sh -c " + quote(script));
  RunTimes times{-1, -1};
  if (std::system(start.c_str()) != 0) return times;
  for (int i = 0; i < 6000; ++i) {
    std::ifstream in(done);
    long long ns = 0;
    std::string shell_user, shell_system, user, system;
    if (in >> ns >> shell_user >> shell_system >> user >> system) {
      times.wall = static_cast<double>(ns) / 1e9;
      times.cpu = shell_seconds(user) + shell_seconds(system);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::system(("tmux -L " + socket + " kill-server >/dev/null 2>&1").c_str());
  return times;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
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
  std::vector<double> counter_wall, counter_cpu, quiet_wall, quiet_cpu;
  for (int round = 0; round < ROUNDS; ++round) {
    const RunTimes with = timed_run(zivra, dir, "-n0");
    const RunTimes without = timed_run(zivra, dir, "-n2");
    if (with.wall < 0 || without.wall < 0) {
      std::printf("progress_bench: a run in tmux failed\n");
      std::filesystem::remove_all(dir);
      return 1;
    }
    counter_wall.push_back(with.wall);
    counter_cpu.push_back(with.cpu);
    quiet_wall.push_back(without.wall);
    quiet_cpu.push_back(without.cpu);
  }
  std::filesystem::remove_all(dir);
  // Other work on the machine only ever adds time, so the fastest run of
  // each kind is the steadier figure; the median is printed beside it.
  std::printf("file of %d short lines, cleaned in tmux (80 x 25), %d runs each, turn about\n",
              LINES, ROUNDS);
  std::printf("                          wall fastest  median   processor fastest  median\n");
  std::printf("  live counter (-n0):     %.3f s       %.3f s  %.3f s            %.3f s\n",
              fastest(counter_wall), median(counter_wall), fastest(counter_cpu),
              median(counter_cpu));
  std::printf("  no live display (-n2):  %.3f s       %.3f s  %.3f s            %.3f s\n",
              fastest(quiet_wall), median(quiet_wall), fastest(quiet_cpu), median(quiet_cpu));
  std::printf(
      "  ratio counter / none:   %.3f         %.3f    %.3f              %.3f   (goal: at most "
      "1.1)\n",
      fastest(counter_wall) / fastest(quiet_wall), median(counter_wall) / median(quiet_wall),
      fastest(counter_cpu) / fastest(quiet_cpu), median(counter_cpu) / median(quiet_cpu));
  return 0;
}
