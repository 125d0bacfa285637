// Test-only access to the far heap: take the budget anew from the machine
// settings, and see every size that was asked for.
#pragma once
#include <cstdint>
#include <vector>

// Makes the far heap read machine().conventional_bytes again at its next use.
// Blocks in use stay in use and keep counting against the budget.
void far_heap_reset_for_test();

// When set, far_alloc appends the size of every request to this list, whether
// the request succeeds or not. Null (the default): nothing is recorded.
extern std::vector<uint32_t>* far_heap_request_log;
