// Memory of the machine: the far heap, blocks of conventional memory outside
// the data segment, handed out from a budget (the machine's conventional memory).
// The near heap, for small records, is the runtime's malloc and free.
#pragma once
#include <cstddef>
#include <cstdint>

// The largest block the far heap hands out, in bytes.
inline constexpr uint32_t FAR_BLOCK_MAX = 65531;

// The bytes of the budget that a block of size bytes takes: its bytes rounded
// up to whole 16-byte paragraphs, plus one paragraph for the block header that
// DOS keeps in front of every block. A block of 0 bytes takes 16.
uint32_t far_block_cost(uint32_t size);

// Allocates a block of size bytes (0 .. FAR_BLOCK_MAX), aligned on a paragraph.
// Returns its address, or null when size is above FAR_BLOCK_MAX, when the cost
// of the block would take the heap beyond its budget, or when the host refuses
// memory for it (px_host_map): the same answer as the end of the budget. The
// contents of a new block are undefined.
uint8_t* far_alloc(uint32_t size);

// Gives a block obtained from far_alloc back to the budget. Null does nothing.
// REQUIRES: block came from far_alloc and has not been freed.
void far_free(uint8_t* block);

// Shrinks a block from far_alloc to its first size bytes, as the DOS call
// that resizes a memory block does: they stay as they are, and the bytes
// past them are the budget's again (and the arena's, when the block is the
// last one carved from it). A size at or above the block's does nothing.
// REQUIRES: block came from far_alloc and has not been freed.
void far_shrink(uint8_t* block, uint32_t size);

// Bytes of the budget that the blocks in use take.
uint64_t far_heap_used();

// The budget of the far heap in bytes: machine().conventional_bytes, read when
// the heap is first used.
uint64_t far_heap_budget();

// Host memory that the layer's own stores draw on (the far heap's arenas, the
// pages of the expanded memory manager): a mapping of at least bytes bytes,
// zero-filled, aligned on a host page; the host backs a page only once it is
// touched. Returns null when the host refuses it (an address-space limit such
// as ulimit -v, or no memory left), and also when granting it would leave the
// host less than PX_HOST_RESERVE bytes besides: the rest of the program (names,
// directory listings, records) must go on working when a store is refused.
inline constexpr size_t PX_HOST_RESERVE = size_t{8} << 20;
uint8_t* px_host_map(size_t bytes);
// Gives bytes bytes at at, all or part of a mapping from px_host_map (on host
// page boundaries), back to the host.
void px_host_unmap(void* at, size_t bytes);
