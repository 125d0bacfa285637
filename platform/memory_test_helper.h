// Test-only access to the far heap: take the budget anew from the machine
// settings, see every size that was asked for, and make the host refuse memory.
#pragma once
#include <cstdint>
#include <vector>

// Makes the far heap read machine().conventional_bytes again at its next use.
// Blocks in use stay in use and keep counting against the budget.
void far_heap_reset_for_test();

// When set, far_alloc appends the size of every request to this list, whether
// the request succeeds or not. Null (the default): nothing is recorded.
extern std::vector<uint32_t>* far_heap_request_log;

// Calls of px_host_map (a new arena of the far heap, the pages of an EMS
// allocation) to refuse as a host with no memory left would, from the next
// one on; it counts down, and at 0 (the default) the host decides alone.
extern int32_t host_map_refusals_for_test;
