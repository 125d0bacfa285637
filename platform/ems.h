// The expanded memory manager (LIM EMS 4.0, INT 67h) of the machine: one call
// per manager function ZIVRA uses, in the manager's own terms (function numbers,
// status bytes, handles, logical and physical pages, segments).
#pragma once
#include <cstdint>

// Status bytes of the manager (AH on return from INT 67h).
inline constexpr uint8_t EMM_OK = 0x00;                 // success
inline constexpr uint8_t EMM_INTERNAL_ERROR = 0x80;     // manager software fault (also: no manager)
inline constexpr uint8_t EMM_INVALID_HANDLE = 0x83;     // the handle is not allocated
inline constexpr uint8_t EMM_NO_HANDLE_LEFT = 0x85;     // every handle is in use
inline constexpr uint8_t EMM_MORE_THAN_TOTAL = 0x87;    // more pages asked than the manager has
inline constexpr uint8_t EMM_MORE_THAN_FREE = 0x88;     // more pages asked than are unallocated
inline constexpr uint8_t EMM_ZERO_PAGES = 0x89;         // an allocation of 0 pages
inline constexpr uint8_t EMM_BAD_LOGICAL_PAGE = 0x8A;   // logical page outside the handle's pages
inline constexpr uint8_t EMM_BAD_PHYSICAL_PAGE = 0x8B;  // physical page outside the frame
inline constexpr uint8_t EMM_NAME_IN_USE = 0xA1;        // another handle has that name

// Sizes of the page frame.
inline constexpr uint32_t EMM_PAGE_BYTES = 16384;       // one logical or physical page
inline constexpr uint16_t EMM_PAGE_PARAGRAPHS = 0x400;  // one page in 16-byte paragraphs
inline constexpr uint8_t EMM_FRAME_PAGES = 4;           // physical pages of the frame
inline constexpr uint16_t EMM_UNMAP_PAGE = 0xFFFF;      // logical page that unmaps a physical page

// Every function returns its status byte; on any status other than EMM_OK its
// outputs are unchanged. Without a manager (machine().ems_present clear) every
// function returns EMM_INTERNAL_ERROR. The manager takes its page count from
// machine().ems_pages when it is first used.

// One entry of the mappable physical address array (function 58h/00h).
struct EmmMappablePage {
  uint16_t segment;        // segment where the physical page appears
  uint16_t physical_page;  // its physical page number
};

// The segment of the INT 67h vector, as INT 21h function 35h gives it in ES.
// A manager is installed when the 8 bytes at offset 10 of that segment (the
// name field of its device header) are "EMMXXXX0"; without a manager they are
// other bytes.
uint16_t emm_vector_segment();

// The host address of segment:0000 for the segments the layer backs: the page
// frame (any segment from the frame segment up to 64 KB beyond it, readable
// and writable to the end of the frame) and the segment of the INT 67h vector
// (at least 18 readable bytes). Null for any other segment.
uint8_t* emm_segment_address(uint16_t segment);

// Function 40h, Get Status. Returns EMM_OK when the manager works.
uint8_t emm_get_status();
// Function 41h, Get Page Frame Address: the frame's segment into *segment.
uint8_t emm_get_page_frame(uint16_t* segment);
// Function 42h, Get Unallocated Page Count: pages not allocated to any handle
// into *unallocated and all pages of the manager into *total.
uint8_t emm_get_page_counts(uint16_t* unallocated, uint16_t* total);
// Function 43h, Allocate Pages: a new handle with pages logical pages, into
// *handle (never 0, the operating system's handle). EMM_ZERO_PAGES for 0 pages,
// EMM_MORE_THAN_TOTAL or EMM_MORE_THAN_FREE when the pages are not there,
// EMM_MORE_THAN_FREE also when the host refuses memory for them (the manager
// lives in host memory: it is full), EMM_NO_HANDLE_LEFT when every handle is
// taken; *handle is then unchanged.
uint8_t emm_allocate_pages(uint16_t pages, uint16_t* handle);
// Function 44h, Map Handle Page: shows logical page logical_page of handle at
// physical page physical_page of the frame (EMM_UNMAP_PAGE: shows nothing
// there). What the frame held for the page mapped there before is kept with
// that page, so bytes written through the frame survive every later mapping.
// A logical page shows at one physical page at a time: mapping it at a second
// one takes it away from the first.
uint8_t emm_map_handle_page(uint8_t physical_page, uint16_t logical_page, uint16_t handle);
// Function 45h, Deallocate Pages: gives the handle and its pages back. The
// physical pages that showed them show nothing afterwards.
uint8_t emm_deallocate_pages(uint16_t handle);
// Function 46h, Get Version: BCD version into *version (major in the high
// nibble; 0x40 is 4.0).
uint8_t emm_get_version(uint8_t* version);
// Function 53h/00h, Get Handle Name: the handle's 8-byte name (no terminator;
// 8 zero bytes when it has none) into name.
uint8_t emm_get_handle_name(uint16_t handle, char name[8]);
// Function 53h/01h, Set Handle Name: gives the handle the 8 bytes of name.
// EMM_NAME_IN_USE when another handle has that name (a name of 8 zero bytes
// can always be set).
uint8_t emm_set_handle_name(uint16_t handle, const char name[8]);
// Function 58h/00h, Get Mappable Physical Address Array: writes at most
// capacity entries, in order of segment, to entries and the number of
// mappable pages into *count (which may exceed capacity).
uint8_t emm_get_mappable_array(EmmMappablePage* entries, uint16_t capacity, uint16_t* count);
// Function 58h/01h, Get Mappable Physical Address Array Entries: the number of
// mappable physical pages into *count.
uint8_t emm_get_mappable_count(uint16_t* count);
