// Cost of the Ctrl-C poll that runs before every line of every file:
// calls per second and system calls per million calls of user_abort_pending,
// against its peer, one direct keyboard read (DOS function 06h) per call.
// Run it on a terminal, e.g.: script -qc build/abort_poll_bench /dev/null
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "console/pc98_console.h"
#include "platform/console_test_helper.h"
#include "platform/keyboard.h"

namespace {

struct Figure {
  double calls_per_second;        // calls made per second of wall time
  double host_calls_per_million;  // poll and read calls per million calls
};

template <typename Call>
Figure measure(long calls, Call call) {
  uint64_t host_before = keyboard_host_calls_for_test();
  auto start = std::chrono::steady_clock::now();
  long found = 0;
  for (long i = 0; i < calls; ++i) found += call();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  uint64_t host = keyboard_host_calls_for_test() - host_before;
  if (found < 0) std::printf("?");
  return Figure{static_cast<double>(calls) / seconds,
                static_cast<double>(host) * 1e6 / static_cast<double>(calls)};
}

}  // namespace

int main() {
  keyboard_read();  // the keyboard asks once what standard input is
  const long poll_calls = 50000000;
  const long read_calls = 1000000;
  Figure poll = measure(poll_calls, [] { return static_cast<long>(user_abort_pending()); });
  Figure direct = measure(read_calls, [] { return static_cast<long>(keyboard_read() == 3); });
  std::printf("user_abort_pending: %.1f million calls/s, %.1f system calls per million calls\n",
              poll.calls_per_second / 1e6, poll.host_calls_per_million);
  std::printf("keyboard_read (peer): %.2f million calls/s, %.1f system calls per million calls\n",
              direct.calls_per_second / 1e6, direct.host_calls_per_million);
  std::printf("ratio: the poll is %.0f times as fast as a read per call\n",
              poll.calls_per_second / direct.calls_per_second);
  return 0;
}
