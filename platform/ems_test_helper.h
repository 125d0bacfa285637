// Test-only shaping of the expanded memory manager: its presence, version,
// page count and frame layout, and a function that fails; and what was called.
#pragma once
#include <cstdint>

#include "platform/ems.h"

struct EmmShape {
  uint8_t present;              // 1: a manager is installed (name found at the INT 67h vector)
  uint8_t version;              // BCD version that function 46h reports (0x40)
  uint16_t total_pages;         // 16 KB logical pages of the manager
  uint16_t frame_segment;       // segment that function 41h reports (0xE000)
  uint16_t mappable_count;      // entries that function 58h reports (4), at most 8
  EmmMappablePage mappable[8];  // the entries of function 58h/00h (frame + i * 400h, i)
  uint8_t fail_function;        // function number (AH) that fails; 0: none
  uint16_t fail_after;          // calls of fail_function that still succeed (counts down)
  uint8_t fail_status;          // status byte of the failing calls (EMM_INTERNAL_ERROR)
};

// The shape in force; the first use takes present and total_pages from
// machine(). Changes take effect at the next call of the manager. Whatever the
// reported frame layout, the frame itself stays four pages from frame_segment.
EmmShape& emm_shape_for_test();

// Removes the manager: every handle and its pages are given back, the frame
// shows nothing, the call counts are cleared, and the shape is taken anew
// from machine() at the next use.
void emm_reset_for_test();

// Calls of manager function number function (AH) since the last reset,
// failed ones included.
uint32_t emm_calls_for_test(uint8_t function);

// Logical pages that hold host memory of their own now: a page gets it when it
// is first mapped away from the frame, not when it is allocated.
uint32_t emm_backed_pages_for_test();
