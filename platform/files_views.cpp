// The host file service, its views: a file's bytes mapped read-only from the
// host's file cache, and the guard that turns a byte the view can no longer
// give (SIGBUS: the file was cut shorter by another process, or an I/O error
// on the page) into a result instead of the end of the process.
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "platform/files.h"
#include "platform/files_host.h"
#include "platform/files_test_helper.h"

namespace {

struct PxView {
  uint8_t* map;          // the mapping, from a page boundary; null: no view
  size_t map_length;     // its length in bytes
  const uint8_t* bytes;  // the view given: position's byte in the mapping
};

PxView px_view{nullptr, 0, nullptr};

// The look in progress: where a fault in the view goes back to.
sigjmp_buf px_look_return;
volatile sig_atomic_t px_looking = 0;
struct sigaction px_bus_before;  // SIGBUS as the process had it before the look

extern "C" void px_view_fault(int sig, siginfo_t* info, void* unused) {
  (void)unused;
  const uint8_t* at = static_cast<const uint8_t*>(info->si_addr);
  if (px_looking && px_view.map && at >= px_view.map && at < px_view.map + px_view.map_length) {
    px_looking = 0;
    siglongjmp(px_look_return, 1);
  }
  // Not a byte of the view: the process's own disposition takes the fault
  // again when the instruction is retried, or the signal sent again.
  sigaction(sig, &px_bus_before, nullptr);
  if (info->si_code <= 0) raise(sig);
}

}  // namespace

const uint8_t* files_view(uint16_t handle, uint64_t position, uint32_t length) {
  const int fd = px_handle_fd(handle);
  if (fd < 0 || length == 0 || px_view.map) return nullptr;
  if (px_fault(FILES_VIEW, fd)) return nullptr;
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  const uint64_t start = position / page * page;
  const size_t map_length = static_cast<size_t>(position - start + length);
  void* map = mmap(nullptr, map_length, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(start));
  if (map == MAP_FAILED) return nullptr;
  px_view.map = static_cast<uint8_t*>(map);
  px_view.map_length = map_length;
  px_view.bytes = px_view.map + (position - start);
  return px_view.bytes;
}

void files_end_view(const uint8_t* view) {
  if (!view || view != px_view.bytes) return;
  munmap(px_view.map, px_view.map_length);
  px_view = PxView{nullptr, 0, nullptr};
}

bool files_look_at_view(void (*look)(void* context), void* context) {
  struct sigaction guard {};
  guard.sa_sigaction = px_view_fault;
  sigemptyset(&guard.sa_mask);
  guard.sa_flags = SA_SIGINFO;
  if (sigaction(SIGBUS, &guard, &px_bus_before) != 0) return false;
  // The signal mask is saved with the return point: the fault's handler
  // blocks SIGBUS, and the jump back unblocks it.
  bool finished = true;
  if (sigsetjmp(px_look_return, 1) == 0) {
    px_looking = 1;
    look(context);
    px_looking = 0;
  } else {
    finished = false;
  }
  sigaction(SIGBUS, &px_bus_before, nullptr);
  return finished;
}
