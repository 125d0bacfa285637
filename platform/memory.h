// Memory of the machine: the far heap, blocks of conventional memory outside
// the data segment, handed out from a budget (the machine's conventional memory).
// The near heap, for small records, is the runtime's malloc and free.
#pragma once
#include <cstdint>

// The largest block the far heap hands out, in bytes.
inline constexpr uint32_t FAR_BLOCK_MAX = 65531;

// The bytes of the budget that a block of size bytes takes: its bytes rounded
// up to whole 16-byte paragraphs, plus one paragraph for the block header that
// DOS keeps in front of every block. A block of 0 bytes takes 16.
uint32_t far_block_cost(uint32_t size);

// Allocates a block of size bytes (0 .. FAR_BLOCK_MAX), aligned on a paragraph.
// Returns its address, or null when size is above FAR_BLOCK_MAX, when the cost
// of the block would take the heap beyond its budget, or when the host has no
// memory left. The contents of a new block are undefined.
uint8_t* far_alloc(uint32_t size);

// Gives a block obtained from far_alloc back to the budget. Null does nothing.
// REQUIRES: block came from far_alloc and has not been freed.
void far_free(uint8_t* block);

// Bytes of the budget that the blocks in use take.
uint64_t far_heap_used();

// The budget of the far heap in bytes: machine().conventional_bytes, read when
// the heap is first used.
uint64_t far_heap_budget();
