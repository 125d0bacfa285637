// The far heap on the host: blocks from malloc, each counted against the
// budget of conventional memory with the cost that DOS would charge for it.
#include "platform/memory.h"

#include <cstdlib>

#include "platform/machine.h"
#include "platform/memory_test_helper.h"

std::vector<uint32_t>* far_heap_request_log = nullptr;

namespace {

// Every block is preceded by one paragraph that holds its cost, in the place
// where DOS keeps the block's memory control block.
constexpr uint32_t PX_PARAGRAPH = 16;

struct PxBlockHeader {
  uint32_t cost;      // bytes of the budget the block takes, header included
  uint32_t magic;     // PX_BLOCK_MAGIC while the block is in use
  uint8_t unused[8];  // pads the header to one paragraph
};
static_assert(sizeof(PxBlockHeader) == PX_PARAGRAPH);

constexpr uint32_t PX_BLOCK_MAGIC = 0x4B434C42;  // "BLCK"

bool px_budget_read = false;  // px_budget holds machine().conventional_bytes
uint64_t px_budget = 0;       // budget of the far heap in bytes
uint64_t px_used = 0;         // bytes of the budget taken by blocks in use

void px_read_budget() {
  if (px_budget_read) return;
  px_budget = machine().conventional_bytes;
  px_budget_read = true;
}

}  // namespace

uint32_t far_block_cost(uint32_t size) {
  return (size + PX_PARAGRAPH - 1) / PX_PARAGRAPH * PX_PARAGRAPH + PX_PARAGRAPH;
}

uint8_t* far_alloc(uint32_t size) {
  if (far_heap_request_log) far_heap_request_log->push_back(size);
  if (size > FAR_BLOCK_MAX) return nullptr;
  px_read_budget();
  uint32_t cost = far_block_cost(size);
  if (px_used + cost > px_budget) return nullptr;
  // The header paragraph plus the block's own bytes; aligned_alloc wants a
  // multiple of the alignment, which the cost already is.
  void* memory = std::aligned_alloc(PX_PARAGRAPH, cost);
  if (!memory) return nullptr;
  PxBlockHeader* header = static_cast<PxBlockHeader*>(memory);
  header->cost = cost;
  header->magic = PX_BLOCK_MAGIC;
  px_used += cost;
  return static_cast<uint8_t*>(memory) + PX_PARAGRAPH;
}

void far_free(uint8_t* block) {
  if (!block) return;
  PxBlockHeader* header = reinterpret_cast<PxBlockHeader*>(block - PX_PARAGRAPH);
  // A block given back twice, or an address that never came from the heap,
  // must not corrupt the count: leave it alone.
  if (header->magic != PX_BLOCK_MAGIC) return;
  header->magic = 0;
  px_used -= header->cost;
  std::free(header);
}

uint64_t far_heap_used() {
  return px_used;
}

uint64_t far_heap_budget() {
  px_read_budget();
  return px_budget;
}

void far_heap_reset_for_test() {
  px_budget_read = false;
}
