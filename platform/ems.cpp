// The expanded memory manager on the host: a 64 KB page frame inside the
// process, and logical pages whose bytes are kept elsewhere and copied in and
// out of the frame as they are mapped. The host memory of a handle's pages is
// taken when they are allocated (a host refusal makes the manager full) and
// backed by the host only as pages are written.
#include "platform/ems.h"

#include <cstring>

#include "platform/ems_test_helper.h"
#include "platform/machine.h"
#include "platform/memory.h"

namespace {

constexpr uint16_t PX_HANDLES = 255;            // handles 0 .. 254; 0 is the operating system's
constexpr uint16_t PX_DRIVER_SEGMENT = 0x0C80;  // segment of the manager's device header
constexpr uint16_t PX_STUB_SEGMENT = 0xFD80;    // where the INT 67h vector points without one
constexpr uint16_t PX_NO_HANDLE = 0xFFFF;       // a physical page that shows nothing

struct PxHandle {
  uint8_t in_use;    // 1: allocated (handle 0 always is)
  char name[8];      // handle name, 8 zero bytes for none
  uint16_t pages;    // logical pages of the handle
  uint8_t* backing;  // host memory of the pages, zero-filled: the copy of each logical
                     // page in turn, then one byte per page, 1 once the page holds
                     // bytes of its own; null for a handle without pages
};

struct PxPhysicalPage {
  uint16_t handle;        // handle whose page shows here; PX_NO_HANDLE: none
  uint16_t logical_page;  // that logical page
};

// The frame: four physical pages in a row, 64 KB.
alignas(16) uint8_t px_frame[EMM_FRAME_PAGES * EMM_PAGE_BYTES];
PxPhysicalPage px_physical[EMM_FRAME_PAGES];
PxHandle px_handles[PX_HANDLES];
// The device header of the manager: name field at offset 10.
uint8_t px_driver_header[18];
// What the INT 67h vector's segment holds when no manager is installed.
uint8_t px_stub_segment[18];

bool px_installed = false;  // px_shape and px_handles are set up
EmmShape px_shape;          // the shape in force
uint32_t px_calls[256];     // calls per function number
uint32_t px_backed = 0;     // logical pages holding host memory

EmmShape px_default_shape() {
  EmmShape shape{};
  shape.present = machine().ems_present ? 1 : 0;
  shape.version = 0x40;
  shape.total_pages = machine().ems_pages;
  shape.frame_segment = 0xE000;
  shape.mappable_count = EMM_FRAME_PAGES;
  for (uint16_t i = 0; i < EMM_FRAME_PAGES; i++) {
    shape.mappable[i] = EmmMappablePage{static_cast<uint16_t>(0xE000 + i * EMM_PAGE_PARAGRAPHS), i};
  }
  shape.fail_status = EMM_INTERNAL_ERROR;
  return shape;
}

void px_install() {
  if (px_installed) return;
  px_shape = px_default_shape();
  for (PxPhysicalPage& page : px_physical) page = PxPhysicalPage{PX_NO_HANDLE, 0};
  px_handles[0].in_use = 1;
  std::memcpy(px_driver_header + 10, "EMMXXXX0", 8);
  px_installed = true;
}

// Counts the call and decides whether it goes ahead. Returns EMM_OK, or the
// status with which the call fails: no manager, or the function a test made fail.
uint8_t px_enter(uint8_t function) {
  px_install();
  px_calls[function]++;
  if (!px_shape.present) return EMM_INTERNAL_ERROR;
  if (px_shape.fail_function == function) {
    if (px_shape.fail_after == 0) return px_shape.fail_status;
    px_shape.fail_after--;
  }
  return EMM_OK;
}

bool px_valid_handle(uint16_t handle) {
  return handle < PX_HANDLES && px_handles[handle].in_use;
}

uint16_t px_allocated_pages() {
  uint32_t sum = 0;
  for (const PxHandle& handle : px_handles) sum += handle.pages;
  return static_cast<uint16_t>(sum);
}

uint16_t px_unallocated_pages() {
  uint16_t allocated = px_allocated_pages();
  return px_shape.total_pages > allocated ? static_cast<uint16_t>(px_shape.total_pages - allocated)
                                          : 0;
}

// Bytes of host memory for pages logical pages and their marks.
size_t px_backing_bytes(uint16_t pages) {
  return size_t{pages} * (EMM_PAGE_BYTES + 1);
}

// The copy of logical page logical of handle, and its mark.
uint8_t* px_copy_of(const PxHandle& handle, uint16_t logical) {
  return handle.backing + size_t{logical} * EMM_PAGE_BYTES;
}
uint8_t& px_mark_of(const PxHandle& handle, uint16_t logical) {
  return handle.backing[size_t{handle.pages} * EMM_PAGE_BYTES + logical];
}

// Keeps what physical page i shows with its logical page, and shows nothing
// there. Its host memory was taken with the handle, so this never fails.
void px_save_physical(uint8_t i) {
  PxPhysicalPage& page = px_physical[i];
  if (page.handle == PX_NO_HANDLE) return;
  const PxHandle& owner = px_handles[page.handle];
  uint8_t& mark = px_mark_of(owner, page.logical_page);
  if (!mark) {
    mark = 1;
    px_backed++;
  }
  std::memcpy(px_copy_of(owner, page.logical_page), px_frame + i * EMM_PAGE_BYTES, EMM_PAGE_BYTES);
  page.handle = PX_NO_HANDLE;
}

void px_free_handle_pages(PxHandle& handle) {
  if (handle.backing) {
    for (uint16_t i = 0; i < handle.pages; i++) px_backed -= px_mark_of(handle, i);
    px_host_unmap(handle.backing, px_backing_bytes(handle.pages));
  }
  handle.backing = nullptr;
  handle.pages = 0;
}

}  // namespace

uint16_t emm_vector_segment() {
  px_install();
  return px_shape.present ? PX_DRIVER_SEGMENT : PX_STUB_SEGMENT;
}

uint8_t* emm_segment_address(uint16_t segment) {
  px_install();
  if (segment == PX_DRIVER_SEGMENT) return px_driver_header;
  if (segment == PX_STUB_SEGMENT) return px_stub_segment;
  uint32_t frame = px_shape.frame_segment;
  if (segment >= frame && segment < frame + EMM_FRAME_PAGES * EMM_PAGE_PARAGRAPHS) {
    return px_frame + (segment - frame) * 16u;
  }
  return nullptr;
}

uint8_t emm_get_status() {
  return px_enter(0x40);
}

uint8_t emm_get_page_frame(uint16_t* segment) {
  uint8_t status = px_enter(0x41);
  if (status == EMM_OK) *segment = px_shape.frame_segment;
  return status;
}

uint8_t emm_get_page_counts(uint16_t* unallocated, uint16_t* total) {
  uint8_t status = px_enter(0x42);
  if (status != EMM_OK) return status;
  *unallocated = px_unallocated_pages();
  *total = px_shape.total_pages;
  return EMM_OK;
}

uint8_t emm_allocate_pages(uint16_t pages, uint16_t* handle) {
  uint8_t status = px_enter(0x43);
  if (status != EMM_OK) return status;
  if (pages == 0) return EMM_ZERO_PAGES;
  if (pages > px_shape.total_pages) return EMM_MORE_THAN_TOTAL;
  if (pages > px_unallocated_pages()) return EMM_MORE_THAN_FREE;
  for (uint16_t h = 1; h < PX_HANDLES; h++) {
    PxHandle& entry = px_handles[h];
    if (entry.in_use) continue;
    // The manager's pages live in host memory: where the host refuses it,
    // the pages are not there to give, as when they are all allocated.
    entry.backing = px_host_map(px_backing_bytes(pages));
    if (!entry.backing) return EMM_MORE_THAN_FREE;
    entry.in_use = 1;
    entry.pages = pages;
    std::memset(entry.name, 0, sizeof entry.name);
    *handle = h;
    return EMM_OK;
  }
  return EMM_NO_HANDLE_LEFT;
}

uint8_t emm_map_handle_page(uint8_t physical_page, uint16_t logical_page, uint16_t handle) {
  uint8_t status = px_enter(0x44);
  if (status != EMM_OK) return status;
  if (!px_valid_handle(handle)) return EMM_INVALID_HANDLE;
  if (physical_page >= EMM_FRAME_PAGES) return EMM_BAD_PHYSICAL_PAGE;
  PxHandle& entry = px_handles[handle];
  if (logical_page != EMM_UNMAP_PAGE && logical_page >= entry.pages) return EMM_BAD_LOGICAL_PAGE;
  PxPhysicalPage& target = px_physical[physical_page];
  if (logical_page == EMM_UNMAP_PAGE) {
    px_save_physical(physical_page);
    return EMM_OK;
  }
  if (target.handle == handle && target.logical_page == logical_page) return EMM_OK;
  // The page shows at one physical page at a time, so its bytes have one home.
  for (uint8_t i = 0; i < EMM_FRAME_PAGES; i++) {
    if (px_physical[i].handle == handle && px_physical[i].logical_page == logical_page) {
      px_save_physical(i);
    }
  }
  px_save_physical(physical_page);
  uint8_t* place = px_frame + physical_page * EMM_PAGE_BYTES;
  if (px_mark_of(entry, logical_page)) {
    std::memcpy(place, px_copy_of(entry, logical_page), EMM_PAGE_BYTES);
  } else {
    std::memset(place, 0, EMM_PAGE_BYTES);
  }
  target = PxPhysicalPage{handle, logical_page};
  return EMM_OK;
}

uint8_t emm_deallocate_pages(uint16_t handle) {
  uint8_t status = px_enter(0x45);
  if (status != EMM_OK) return status;
  if (!px_valid_handle(handle)) return EMM_INVALID_HANDLE;
  for (PxPhysicalPage& page : px_physical) {
    if (page.handle == handle) page.handle = PX_NO_HANDLE;
  }
  PxHandle& entry = px_handles[handle];
  px_free_handle_pages(entry);
  std::memset(entry.name, 0, sizeof entry.name);
  // The operating system's handle stays, with no pages.
  if (handle != 0) entry.in_use = 0;
  return EMM_OK;
}

uint8_t emm_get_version(uint8_t* version) {
  uint8_t status = px_enter(0x46);
  if (status == EMM_OK) *version = px_shape.version;
  return status;
}

uint8_t emm_get_handle_name(uint16_t handle, char name[8]) {
  uint8_t status = px_enter(0x53);
  if (status != EMM_OK) return status;
  if (!px_valid_handle(handle)) return EMM_INVALID_HANDLE;
  std::memcpy(name, px_handles[handle].name, 8);
  return EMM_OK;
}

uint8_t emm_set_handle_name(uint16_t handle, const char name[8]) {
  uint8_t status = px_enter(0x53);
  if (status != EMM_OK) return status;
  if (!px_valid_handle(handle)) return EMM_INVALID_HANDLE;
  static const char no_name[8] = {};
  if (std::memcmp(name, no_name, 8) != 0) {
    for (uint16_t h = 0; h < PX_HANDLES; h++) {
      if (h != handle && px_handles[h].in_use && std::memcmp(px_handles[h].name, name, 8) == 0) {
        return EMM_NAME_IN_USE;
      }
    }
  }
  std::memcpy(px_handles[handle].name, name, 8);
  return EMM_OK;
}

uint8_t emm_get_mappable_array(EmmMappablePage* entries, uint16_t capacity, uint16_t* count) {
  uint8_t status = px_enter(0x58);
  if (status != EMM_OK) return status;
  uint16_t reported = px_shape.mappable_count < 8 ? px_shape.mappable_count : 8;
  for (uint16_t i = 0; i < reported && i < capacity; i++) entries[i] = px_shape.mappable[i];
  *count = reported;
  return EMM_OK;
}

uint8_t emm_get_mappable_count(uint16_t* count) {
  uint8_t status = px_enter(0x58);
  if (status != EMM_OK) return status;
  *count = px_shape.mappable_count < 8 ? px_shape.mappable_count : 8;
  return EMM_OK;
}

EmmShape& emm_shape_for_test() {
  px_install();
  return px_shape;
}

void emm_reset_for_test() {
  for (PxHandle& handle : px_handles) {
    px_free_handle_pages(handle);
    handle = PxHandle{};
  }
  for (PxPhysicalPage& page : px_physical) page = PxPhysicalPage{PX_NO_HANDLE, 0};
  std::memset(px_calls, 0, sizeof px_calls);
  px_backed = 0;
  px_installed = false;
}

uint32_t emm_calls_for_test(uint8_t function) {
  return px_calls[function];
}

uint32_t emm_backed_pages_for_test() {
  return px_backed;
}
