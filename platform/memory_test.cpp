// Tests of the far heap: block sizes, the cost of a block, the budget and
// its return on free, reuse of freed blocks, memory given back to the host,
// and the host's refusal of memory with the reserve kept for the program.
#include "platform/memory.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/machine_test_helper.h"
#include "platform/memory_test_helper.h"
#include "tests/test_support.h"

namespace {

class FarHeap : public ::testing::Test {
 protected:
  void TearDown() override {
    host_map_refusals_for_test = 0;
    machine_reset_for_test();
    far_heap_reset_for_test();
  }
  // Leaves exactly bytes of the budget free.
  void leave_free(uint64_t bytes) {
    machine_for_test().conventional_bytes = far_heap_used() + bytes;
    far_heap_reset_for_test();
  }
};

TEST_F(FarHeap, CostCountsParagraphsAndOneHeader) {
  struct Case {
    uint32_t size;
    uint32_t cost;
  };
  const Case cases[] = {
      {0, 16},         // an empty block still has its header paragraph
      {1, 32},         // one byte takes a whole paragraph
      {16, 32},        // exactly one paragraph
      {17, 48},        // one byte over: a second paragraph
      {65531, 65552},  // the largest block: 4,096 paragraphs and the header
  };
  for (const Case& c : cases) EXPECT_EQ(far_block_cost(c.size), c.cost) << c.size;
}

TEST_F(FarHeap, BlocksUpTo65531Bytes) {
  uint64_t before = far_heap_used();
  uint8_t* largest = far_alloc(FAR_BLOCK_MAX);
  ASSERT_NE(largest, nullptr);
  std::memset(largest, 0xA5, FAR_BLOCK_MAX);  // the whole block is the caller's
  EXPECT_EQ(reinterpret_cast<uintptr_t>(largest) % 16, 0u);
  EXPECT_EQ(far_heap_used(), before + far_block_cost(FAR_BLOCK_MAX));
  for (uint32_t size : {FAR_BLOCK_MAX + 1, 65536u, 1u << 20}) {
    EXPECT_EQ(far_alloc(size), nullptr) << size;
  }
  EXPECT_EQ(far_heap_used(), before + far_block_cost(FAR_BLOCK_MAX));
  far_free(largest);
  far_free(nullptr);
  EXPECT_EQ(far_heap_used(), before);
}

TEST_F(FarHeap, BudgetRefusesWhenUsedAndFreeGivesItBack) {
  uint64_t before = far_heap_used();
  leave_free(3 * far_block_cost(1000) + 47);  // three blocks, and less than one more
  std::vector<uint8_t*> blocks;
  for (int i = 0; i < 3; i++) {
    blocks.push_back(far_alloc(1000));
    ASSERT_NE(blocks.back(), nullptr) << i;
  }
  EXPECT_EQ(far_alloc(1000), nullptr);
  EXPECT_EQ(far_alloc(17), nullptr);  // costs 48 of the 47 left
  uint8_t* small = far_alloc(16);     // costs 32
  EXPECT_NE(small, nullptr);
  far_free(small);
  far_free(blocks[1]);
  uint8_t* again = far_alloc(1000);
  EXPECT_NE(again, nullptr);
  EXPECT_EQ(far_alloc(1000), nullptr);
  far_free(again);
  far_free(blocks[0]);
  far_free(blocks[2]);
  EXPECT_EQ(far_heap_used(), before);
}

// A block shrunk as DOS resizes one: its first bytes stay, the budget gets
// the rest back, and the last block carved gives the arena its tail too, so
// that the next block follows the shrunk one at once. A size at or above the
// block's changes nothing.
TEST_F(FarHeap, ShrinkGivesTheTailBack) {
  struct Case {
    uint32_t size;    // the block's
    uint32_t shrunk;  // asked for
    bool last;        // the block is the last one carved
  };
  const Case cases[] = {
      {65531, 64000, true}, {65531, 0, true},    {4000, 4000, true},
      {4000, 5000, true},   {65531, 100, false}, {17, 16, true},
  };
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.size) + " to " + std::to_string(c.shrunk);
    const uint64_t before = far_heap_used();
    uint8_t* block = far_alloc(c.size);
    ASSERT_NE(block, nullptr) << what;
    std::memset(block, 0x5A, c.size);
    uint8_t* after = c.last ? nullptr : far_alloc(32);
    far_shrink(block, c.shrunk);
    const uint32_t kept = c.shrunk < c.size ? c.shrunk : c.size;
    EXPECT_EQ(far_heap_used(), before + far_block_cost(kept) + (after ? far_block_cost(32) : 0))
        << what;
    for (uint32_t i = 0; i < kept; ++i) {
      if (block[i] != 0x5A) {
        ADD_FAILURE() << what << ": byte " << i << " changed";
        break;
      }
    }
    uint8_t* next = far_alloc(48);
    ASSERT_NE(next, nullptr) << what;
    if (c.last) {
      const uint32_t cost = far_block_cost(kept);
      EXPECT_EQ(next, block + (cost < 32 ? 32 : cost)) << what;
    }
    far_free(next);
    far_free(after);
    far_free(block);
    EXPECT_EQ(far_heap_used(), before) << what;
  }
}

TEST_F(FarHeap, BudgetIsTheMachinesConventionalMemory) {
  far_heap_reset_for_test();
  EXPECT_EQ(far_heap_budget(), uint64_t{1} << 30);  // the default machine
  machine_for_test().conventional_bytes = 64 * 1024;
  EXPECT_EQ(far_heap_budget(), uint64_t{1} << 30);  // read once, at first use
  far_heap_reset_for_test();
  EXPECT_EQ(far_heap_budget(), 64u * 1024);
}

// Resident memory of this process in bytes (0 when it cannot be read).
uint64_t resident_bytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (!statm) return 0;
  unsigned long pages = 0;
  unsigned long resident = 0;
  int got = std::fscanf(statm, "%lu %lu", &pages, &resident);
  std::fclose(statm);
  return got == 2 ? uint64_t{resident} * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// Blocks of every size, allocated and freed in a random order, each filled
// with its own pattern: no block overlaps another, every block is aligned on
// a paragraph, a freed block's room is handed out again, and the budget comes
// back exactly.
TEST_F(FarHeap, RandomBlocksNeverOverlapAndTheBudgetComesBack) {
  struct Live {
    uint8_t* block;
    uint32_t size;
    uint8_t fill;
  };
  const uint64_t before = far_heap_used();
  std::minstd_rand random(12345);
  std::vector<Live> live;
  uint64_t cost_in_use = 0;
  bool reused = false;
  std::vector<uint8_t*> freed;
  auto check_and_free = [&](size_t i) {
    const Live l = live[i];
    for (uint32_t k = 0; k < l.size; ++k) {
      if (l.block[k] != l.fill) {
        ADD_FAILURE() << "block of " << l.size << " bytes changed at " << k;
        break;
      }
    }
    far_free(l.block);
    freed.push_back(l.block);
    cost_in_use -= far_block_cost(l.size);
    live[i] = live.back();
    live.pop_back();
  };
  for (int round = 0; round < 4000; ++round) {
    if (!live.empty() && random() % 3 == 0) {
      check_and_free(random() % live.size());
      continue;
    }
    // Mostly small and chunk-sized blocks, with the edges of the range.
    uint32_t size;
    switch (random() % 4) {
      case 0:
        size = static_cast<uint32_t>(random() % 64);
        break;
      case 1:
        size = static_cast<uint32_t>(65000 + random() % (FAR_BLOCK_MAX - 65000 + 1));
        break;
      case 2:
        size = FAR_BLOCK_MAX;
        break;
      default:
        size = static_cast<uint32_t>(random() % (FAR_BLOCK_MAX + 1));
        break;
    }
    uint8_t* block = far_alloc(size);
    ASSERT_NE(block, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
    for (uint8_t* f : freed) reused |= f == block;
    const uint8_t fill = static_cast<uint8_t>(random());
    std::memset(block, fill, size);
    live.push_back(Live{block, size, fill});
    cost_in_use += far_block_cost(size);
    EXPECT_EQ(far_heap_used(), before + cost_in_use);
  }
  while (!live.empty()) check_and_free(live.size() - 1);
  EXPECT_TRUE(reused);
  EXPECT_EQ(far_heap_used(), before);
}

// The memory of blocks that are all freed again goes back to the host: a
// file's store of 96 MB does not stay resident after the store is freed.
TEST_F(FarHeap, FreedStoreGoesBackToTheHost) {
  const uint64_t start = resident_bytes();
  if (start == 0) GTEST_SKIP() << "no /proc/self/statm here";
  std::vector<uint8_t*> blocks;
  for (int i = 0; i < 1536; ++i) {  // 1,536 blocks of 65,528 bytes: 96 MB
    uint8_t* block = far_alloc(65528);
    ASSERT_NE(block, nullptr) << i;
    std::memset(block, i, 65528);
    blocks.push_back(block);
  }
  const uint64_t full = resident_bytes();
  EXPECT_GE(full, start + 90u * 1024 * 1024);
  for (uint8_t* block : blocks) far_free(block);
  EXPECT_LE(resident_bytes(), full - 80u * 1024 * 1024);
}

// A new arena that the host refuses ends the far heap's memory as the end of
// the budget does: null, and nothing of the heap disturbed; the blocks in use
// stay whole, and once the host gives again the heap goes on.
TEST_F(FarHeap, HostRefusalIsAnsweredLikeTheEndOfTheBudget) {
  const uint64_t before = far_heap_used();
  std::vector<uint8_t*> blocks;
  host_map_refusals_for_test = 1;
  // An arena holds fewer than 128 blocks of 64 KB: a new one is needed soon.
  for (int i = 0; i < 200; ++i) {
    uint8_t* block = far_alloc(65528);
    if (!block) break;
    std::memset(block, i, 65528);
    blocks.push_back(block);
  }
  ASSERT_LT(blocks.size(), 200u) << "the host was never asked for memory";
  EXPECT_EQ(host_map_refusals_for_test, 0);
  EXPECT_LT(far_heap_used(), far_heap_budget() / 2);  // not the budget's end
  uint8_t* again = far_alloc(65528);                  // the host gives again
  EXPECT_NE(again, nullptr);
  far_free(again);
  for (size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(blocks[i][0], static_cast<uint8_t>(i));
    EXPECT_EQ(blocks[i][65527], static_cast<uint8_t>(i));
    far_free(blocks[i]);
  }
  EXPECT_EQ(far_heap_used(), before);
}

// When a mapping for a store is refused, the host still has the reserve for
// the rest of the program. Under an address-space limit 20 MB above what the
// process uses, a store's 16 MB are refused (they would leave less than the
// reserve), 4 MB are given, and the program can still take 8 MB besides.
TEST_F(FarHeap, HostMemoryKeepsAReserveForTheProgram) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' shadow memory cannot run under an address-space limit";
#else
  auto body = [](void*) {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) _exit(2);
    long vm_kb = 0;
    char line[128];
    while (std::fgets(line, sizeof line, status)) {
      if (std::sscanf(line, "VmSize: %ld kB", &vm_kb) == 1) break;
    }
    std::fclose(status);
    if (vm_kb == 0) _exit(2);
    const rlim_t limit = static_cast<rlim_t>(vm_kb) * 1024 + (rlim_t{20} << 20);
    const rlimit bounds{limit, limit};
    if (setrlimit(RLIMIT_AS, &bounds) != 0) _exit(2);
    if (px_host_map(size_t{16} << 20) != nullptr) _exit(10);
    uint8_t* store = px_host_map(size_t{4} << 20);
    if (!store) _exit(11);
    store[0] = 1;
    std::vector<uint8_t> rest(size_t{8} << 20, 1);
    _exit(rest[12345] == 1 ? 0 : 12);
  };
  const RunResult run = run_in_child(body, nullptr);
  if (run.exit_code == 2) GTEST_SKIP() << "cannot read or limit this process's address space";
  EXPECT_EQ(run.exit_code, 0) << "10: 16 MB given, 11: 4 MB refused, 12: no memory left besides";
#endif
}

}  // namespace
