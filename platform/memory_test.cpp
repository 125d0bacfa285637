// Tests of the far heap: block sizes, the cost of a block, the budget and
// its return on free.
#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/machine_test_helper.h"
#include "platform/memory_test_helper.h"

namespace {

class FarHeap : public ::testing::Test {
 protected:
  void TearDown() override {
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

TEST_F(FarHeap, BudgetIsTheMachinesConventionalMemory) {
  far_heap_reset_for_test();
  EXPECT_EQ(far_heap_budget(), uint64_t{1} << 30);  // the default machine
  machine_for_test().conventional_bytes = 64 * 1024;
  EXPECT_EQ(far_heap_budget(), uint64_t{1} << 30);  // read once, at first use
  far_heap_reset_for_test();
  EXPECT_EQ(far_heap_budget(), 64u * 1024);
}

}  // namespace
