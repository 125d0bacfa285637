// The far heap on the host: blocks carved out of arenas of 8 MB that the host
// backs with 2 MB pages where it can, each block counted against the budget of
// conventional memory with the cost that DOS would charge for it; and the host
// mappings that the layer's stores draw on, refused while a reserve is short.
#include "platform/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>

#include "platform/machine.h"
#include "platform/memory_test_helper.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

std::vector<uint32_t>* far_heap_request_log = nullptr;
int32_t host_map_refusals_for_test = 0;

namespace {

constexpr uint32_t PX_PARAGRAPH = 16;

// An arena is one mapping of PX_ARENA_BYTES aligned on its own size, so that
// the arena of a block follows from the block's address. It is advised to the
// host as memory for large pages: the cleaned chunks of a big file then cost
// one page fault per 2 MB instead of one per 4 KB.
constexpr uintptr_t PX_ARENA_BYTES = uintptr_t{8} << 20;
constexpr uintptr_t PX_LARGE_PAGE = uintptr_t{2} << 20;

// The record at the start of every arena.
struct PxArena {
  PxArena* next;      // the arena mapped before this one; null for the oldest
  PxArena* previous;  // the arena mapped after it; null for the newest
  uint32_t top;       // offset of the first byte not carved yet
  uint32_t live;      // blocks of this arena in use
};
// Offset of an arena's first block: after its record, on a paragraph.
constexpr uint32_t PX_FIRST_BLOCK = 64;
static_assert(sizeof(PxArena) <= PX_FIRST_BLOCK);

// Every block is preceded by one paragraph that holds its sizes, in the place
// where DOS keeps the block's memory control block.
struct PxBlockHeader {
  uint32_t cost;    // bytes of the budget the block takes, header included
  uint32_t span;    // bytes of the arena it takes: its cost, at least 2 paragraphs
  uint32_t magic;   // PX_BLOCK_MAGIC in use, PX_FREE_MAGIC while free
  uint32_t unused;  // pads the header to one paragraph
};
static_assert(sizeof(PxBlockHeader) == PX_PARAGRAPH);

// A free block keeps the links of its free list in the paragraph after its
// header; that is why a block spans at least two paragraphs.
struct PxFreeLinks {
  PxBlockHeader* next;      // next free block of the same span, or null
  PxBlockHeader* previous;  // the one before it, or null for the list's first
};
static_assert(sizeof(PxFreeLinks) <= PX_PARAGRAPH);

constexpr uint32_t PX_BLOCK_MAGIC = 0x4B434C42;  // "BLCK"
constexpr uint32_t PX_FREE_MAGIC = 0x45455246;   // "FREE"
constexpr uint32_t PX_MIN_SPAN = 2 * PX_PARAGRAPH;
// Spans run from 2 paragraphs to the cost of the largest block.
constexpr uint32_t PX_SPAN_CLASSES = (FAR_BLOCK_MAX + PX_PARAGRAPH - 1) / PX_PARAGRAPH + 2;

bool px_budget_read = false;                   // px_budget holds machine().conventional_bytes
uint64_t px_budget = 0;                        // budget of the far heap in bytes
uint64_t px_used = 0;                          // bytes of the budget taken by blocks in use
PxArena* px_newest = nullptr;                  // the arena blocks are carved from; null: none
PxBlockHeader* px_free[PX_SPAN_CLASSES] = {};  // free blocks by span / 16, for reuse

void px_read_budget() {
  if (px_budget_read) return;
  px_budget = machine().conventional_bytes;
  px_budget_read = true;
}

// With AddressSanitizer the bytes of an arena that no caller owns are marked
// unreachable, so that a write past a block is caught as with malloc; the
// heap opens its own headers and links only while it works on them.
void px_close(const void* at, size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_POISON_MEMORY_REGION(at, bytes);
#else
  (void)at;
  (void)bytes;
#endif
}
void px_open(const void* at, size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_UNPOISON_MEMORY_REGION(at, bytes);
#else
  (void)at;
  (void)bytes;
#endif
}

PxArena* px_arena_of(const void* at) {
  return reinterpret_cast<PxArena*>(reinterpret_cast<uintptr_t>(at) & ~(PX_ARENA_BYTES - 1));
}

PxBlockHeader* px_block_at(PxArena* arena, uint32_t offset) {
  return reinterpret_cast<PxBlockHeader*>(reinterpret_cast<uint8_t*>(arena) + offset);
}

PxFreeLinks* px_links(PxBlockHeader* header) {
  return reinterpret_cast<PxFreeLinks*>(header + 1);
}

// Puts the free block header (its header and links open) first on its list.
void px_push_free(PxBlockHeader* header) {
  PxBlockHeader*& first = px_free[header->span / PX_PARAGRAPH];
  *px_links(header) = PxFreeLinks{first, nullptr};
  if (first) {
    px_open(first, PX_MIN_SPAN);
    px_links(first)->previous = header;
    px_close(first, PX_MIN_SPAN);
  }
  first = header;
}

// Takes the free block header (its header and links open) off its list.
void px_unlink_free(PxBlockHeader* header) {
  PxFreeLinks links = *px_links(header);
  if (links.previous) {
    px_open(links.previous, PX_MIN_SPAN);
    px_links(links.previous)->next = links.next;
    px_close(links.previous, PX_MIN_SPAN);
  } else {
    px_free[header->span / PX_PARAGRAPH] = links.next;
  }
  if (links.next) {
    px_open(links.next, PX_MIN_SPAN);
    px_links(links.next)->previous = links.previous;
    px_close(links.next, PX_MIN_SPAN);
  }
}

// Maps a new arena aligned on its size and makes it the newest. Null when the
// host refuses memory for it.
PxArena* px_map_arena() {
  uint8_t* raw = px_host_map(2 * PX_ARENA_BYTES);
  if (!raw) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t base = (start + PX_ARENA_BYTES - 1) & ~(PX_ARENA_BYTES - 1);
  const uintptr_t end = start + 2 * PX_ARENA_BYTES;
  if (base > start) px_host_unmap(raw, base - start);
  if (end > base + PX_ARENA_BYTES) {
    px_host_unmap(reinterpret_cast<void*>(base + PX_ARENA_BYTES), end - base - PX_ARENA_BYTES);
  }
  // Only advice: without large pages on the host the arena works the same.
  madvise(reinterpret_cast<void*>(base), PX_ARENA_BYTES, MADV_HUGEPAGE);
  PxArena* arena = reinterpret_cast<PxArena*>(base);
  *arena = PxArena{px_newest, nullptr, PX_FIRST_BLOCK, 0};
  if (px_newest) px_newest->previous = arena;
  px_newest = arena;
  px_close(px_block_at(arena, PX_FIRST_BLOCK), PX_ARENA_BYTES - PX_FIRST_BLOCK);
  return arena;
}

// The arena has no block in use any more: its free blocks leave the lists.
// The newest arena stays for the next blocks, cut back to its first large
// page (the rest goes back to the host); any other is unmapped.
void px_empty_arena(PxArena* arena) {
  for (uint32_t offset = PX_FIRST_BLOCK; offset < arena->top;) {
    PxBlockHeader* header = px_block_at(arena, offset);
    px_open(header, PX_MIN_SPAN);
    px_unlink_free(header);
    offset += header->span;
    px_close(header, PX_MIN_SPAN);
  }
  if (arena == px_newest) {
    if (arena->top > PX_LARGE_PAGE) {
      madvise(reinterpret_cast<uint8_t*>(arena) + PX_LARGE_PAGE, PX_ARENA_BYTES - PX_LARGE_PAGE,
              MADV_DONTNEED);
    }
    arena->top = PX_FIRST_BLOCK;
    return;
  }
  if (arena->previous) arena->previous->next = arena->next;
  if (arena->next) arena->next->previous = arena->previous;
  px_open(arena, PX_ARENA_BYTES);  // the sanitizer must not keep marks on unmapped memory
  px_host_unmap(arena, PX_ARENA_BYTES);
}

// True when header is the header of a block carved from one of the arenas.
bool px_is_block(const PxBlockHeader* header) {
  const PxArena* owner = px_arena_of(header);
  const uintptr_t offset = reinterpret_cast<uintptr_t>(header) - reinterpret_cast<uintptr_t>(owner);
  for (PxArena* arena = px_newest; arena; arena = arena->next) {
    if (arena == owner) return offset >= PX_FIRST_BLOCK && offset < arena->top;
  }
  return false;
}

}  // namespace

uint32_t far_block_cost(uint32_t size) {
  return (size + PX_PARAGRAPH - 1) / PX_PARAGRAPH * PX_PARAGRAPH + PX_PARAGRAPH;
}

uint8_t* far_alloc(uint32_t size) {
  if (far_heap_request_log) far_heap_request_log->push_back(size);
  if (size > FAR_BLOCK_MAX) return nullptr;
  px_read_budget();
  const uint32_t cost = far_block_cost(size);
  if (px_used + cost > px_budget) return nullptr;
  const uint32_t span = cost < PX_MIN_SPAN ? PX_MIN_SPAN : cost;

  // A freed block of the same span first, else the newest arena's free end.
  PxBlockHeader* header = px_free[span / PX_PARAGRAPH];
  if (header) {
    px_open(header, PX_MIN_SPAN);
    px_unlink_free(header);
  } else {
    PxArena* arena = px_newest;
    if (!arena || arena->top + span > PX_ARENA_BYTES) arena = px_map_arena();
    if (!arena) return nullptr;
    header = px_block_at(arena, arena->top);
    arena->top += span;
    px_open(header, PX_PARAGRAPH);
    header->span = span;
  }
  header->cost = cost;
  header->magic = PX_BLOCK_MAGIC;
  header->unused = 0;
  px_close(header, PX_PARAGRAPH);
  px_arena_of(header)->live++;
  px_used += cost;
  uint8_t* block = reinterpret_cast<uint8_t*>(header + 1);
  px_close(block, span - PX_PARAGRAPH);
  px_open(block, size);
  return block;
}

void far_free(uint8_t* block) {
  if (!block) return;
  PxBlockHeader* header = reinterpret_cast<PxBlockHeader*>(block) - 1;
  // A block given back twice, or an address that never came from the heap,
  // must not corrupt the count: leave it alone.
  if (!px_is_block(header)) return;
  px_open(header, PX_MIN_SPAN);
  if (header->magic != PX_BLOCK_MAGIC) {
    px_close(header, PX_MIN_SPAN);
    return;
  }
  header->magic = PX_FREE_MAGIC;
  px_used -= header->cost;
  px_close(block, header->span - PX_PARAGRAPH);
  px_open(px_links(header), sizeof(PxFreeLinks));
  px_push_free(header);
  px_close(header, PX_MIN_SPAN);
  PxArena* arena = px_arena_of(header);
  if (--arena->live == 0) px_empty_arena(arena);
}

void far_shrink(uint8_t* block, uint32_t size) {
  if (!block) return;
  PxBlockHeader* header = reinterpret_cast<PxBlockHeader*>(block) - 1;
  if (!px_is_block(header)) return;
  px_open(header, PX_PARAGRAPH);
  const uint32_t cost = far_block_cost(size);
  if (header->magic != PX_BLOCK_MAGIC || cost >= header->cost) {
    px_close(header, PX_PARAGRAPH);
    return;
  }
  px_used -= header->cost - cost;
  header->cost = cost;
  // The last block carved from its arena gives the arena its tail back too.
  PxArena* arena = px_arena_of(header);
  const uint32_t offset =
      static_cast<uint32_t>(reinterpret_cast<uint8_t*>(header) - reinterpret_cast<uint8_t*>(arena));
  const uint32_t span = cost < PX_MIN_SPAN ? PX_MIN_SPAN : cost;
  const uint32_t old_span = header->span;
  if (offset + old_span == arena->top && span < old_span) {
    arena->top -= old_span - span;
    header->span = span;
  }
  px_close(header, PX_PARAGRAPH);
  px_close(block + size, old_span - PX_PARAGRAPH - size);
}

uint64_t far_heap_used() {
  return px_used;
}

uint64_t far_heap_budget() {
  px_read_budget();
  return px_budget;
}

uint8_t* px_host_map(size_t bytes) {
  if (host_map_refusals_for_test > 0) {
    host_map_refusals_for_test--;
    return nullptr;
  }
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t length = (bytes + page - 1) / page * page;
  // The reserve is mapped with the bytes and given back at once: it shows
  // that the host still had that much to spare.
  void* raw = mmap(nullptr, length + PX_HOST_RESERVE, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  uint8_t* start = static_cast<uint8_t*>(raw);
  munmap(start + length, PX_HOST_RESERVE);
  return start;
}

void px_host_unmap(void* at, size_t bytes) {
  munmap(at, bytes);
}

void far_heap_reset_for_test() {
  px_budget_read = false;
}
