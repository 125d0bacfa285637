// Benchmark of the chunk store: a file's worth of the largest chunks stored
// and read back in conventional memory against the same in EMS, where every
// chunk is copied through the page frame; and reading many small chunks back
// in order (the pipeline's way) against out of order, which walks the list.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/ems_test_helper.h"
#include "platform/machine_test_helper.h"
#include "platform/memory.h"
#include "platform/memory_test_helper.h"
#include "storage/chunk_store.h"

namespace {

constexpr uint16_t CHUNK_SIZE = 65526;  // the largest chunk the pipeline reads
constexpr uint32_t FILE_CHUNKS = 1024;  // 64 MB of cleaned text

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void fresh_machine(bool conventional) {
  machine_reset_for_test();
  emm_reset_for_test();
  ems_state = EmsState{};
  // Conventional: the default budget. EMS: room for the work buffer only.
  if (!conventional) machine_for_test().conventional_bytes = far_block_cost(65531);
  far_heap_reset_for_test();
  emm_shape_for_test().total_pages = static_cast<uint16_t>(FILE_CHUNKS * 4 + 4);
}

// Stores FILE_CHUNKS chunks and reads them back twice, as the pipeline does
// (once for the size, once to write). Returns seconds; checksum defeats
// the optimiser and checks every chunk arrived.
double round_trip(bool conventional, uint64_t* checksum) {
  fresh_machine(conventional);
  auto start = std::chrono::steady_clock::now();
  if (chunk_store_open(65531) != 65531) return -1;
  std::memset(chunk_store.work_buffer, 0x41, CHUNK_SIZE);
  for (uint32_t i = 0; i < FILE_CHUNKS; i++) {
    chunk_store.work_buffer[0] = static_cast<uint8_t>(i);
    ChunkRecord* record = chunk_store_put(chunk_store.work_buffer, CHUNK_SIZE);
    if (!record || (record->ems_handle == 0) != conventional) return -1;
  }
  uint64_t sum = 0;
  for (int pass = 0; pass < 2; pass++) {
    for (uint16_t i = 1; i <= chunk_store.chunk_count; i++) {
      ChunkRecord* record = chunk_store_get(i);
      if (!record) return -1;
      std::memcpy(chunk_store.work_buffer, record->data, record->length);
      sum += chunk_store.work_buffer[0] + chunk_store.work_buffer[record->length - 1];
    }
  }
  chunk_store_free();
  *checksum = sum;
  return seconds_since(start);
}

// Reads n small chunks back in order, or from the last to the first.
double read_small(uint16_t n, bool in_order) {
  fresh_machine(true);
  if (chunk_store_open(65531) == 0) return -1;
  for (uint16_t i = 0; i < n; i++) {
    if (!chunk_store_put(chunk_store.work_buffer, 100)) return -1;
  }
  auto start = std::chrono::steady_clock::now();
  uint32_t total = 0;
  for (uint32_t k = 1; k <= n; k++) {
    ChunkRecord* record = chunk_store_get(static_cast<uint16_t>(in_order ? k : n + 1 - k));
    if (!record) return -1;
    total += record->length;
  }
  double seconds = seconds_since(start);
  chunk_store_free();
  return total == 100u * n ? seconds : -1;
}

}  // namespace

int main() {
  const double megabytes = double(FILE_CHUNKS) * CHUNK_SIZE / (1024 * 1024);
  uint64_t sum_conventional = 0;
  uint64_t sum_ems = 0;
  double conventional = 1e9;
  double ems = 1e9;
  for (int run = 0; run < 3; run++) {  // best of three
    double c = round_trip(true, &sum_conventional);
    double e = round_trip(false, &sum_ems);
    if (c < 0 || e < 0 || sum_conventional != sum_ems) {
      std::printf("chunk store round trip failed\n");
      return 1;
    }
    if (c < conventional) conventional = c;
    if (e < ems) ems = e;
  }
  std::printf("store and read back twice %.0f MB in %u chunks of %u bytes:\n", megabytes,
              FILE_CHUNKS, CHUNK_SIZE);
  std::printf("  conventional memory  %8.1f ms  %7.0f MB/s\n", conventional * 1e3,
              megabytes / conventional);
  std::printf("  EMS                  %8.1f ms  %7.0f MB/s\n", ems * 1e3, megabytes / ems);
  std::printf("  EMS / conventional   %8.2f x the time\n", ems / conventional);

  const uint16_t small = 20000;
  double in_order = read_small(small, true);
  double reverse = read_small(small, false);
  if (in_order < 0 || reverse < 0) {
    std::printf("small chunks failed\n");
    return 1;
  }
  std::printf("read back %u chunks of 100 bytes:\n", small);
  std::printf("  in order             %8.3f ms\n", in_order * 1e3);
  std::printf("  last to first        %8.3f ms\n", reverse * 1e3);
  std::printf("  last to first / in order %.0f x the time\n", reverse / in_order);
  return 0;
}
