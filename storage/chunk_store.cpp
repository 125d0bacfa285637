// The chunk store: the work buffer and the cleaned chunks of the file in hand,
// in far blocks of conventional memory first, then in EMS pages of one handle
// allocated for the store; and the detection and use of the EMS manager.
#include "storage/chunk_store.h"

#include <cstdlib>
#include <cstring>

#include "platform/ems.h"
#include "platform/memory.h"

ChunkStore chunk_store{};
EmsState ems_state{};

namespace {

// The name other programs see on the store's EMS handle (8 bytes, no terminator).
constexpr char EMS_HANDLE_NAME[8] = {'Z', 'I', 'V', 'R', 'A', '1', '0', '7'};

// The end of the list and a place in it, kept so that appending and reading
// back in order do not walk the whole list every time. Both are reset by
// chunk_store_open and chunk_store_free.
struct ListCursor {
  ChunkRecord* record;  // a record of the list (the header for index 0)
  uint16_t index;       // its chunk number
  uint16_t first_page;  // sum of ems_pages of the EMS records before it
};
ListCursor tail{};   // the last record
ListCursor place{};  // the record chunk_store_get gave last

ChunkRecord* new_record() {
  return static_cast<ChunkRecord*>(std::malloc(sizeof(ChunkRecord)));
}

// Tests whether the manager behind INT 67h is one the store can use: a LIM 4.0
// manager whose four mappable pages form the one 64 KB frame. On success stores
// the frame segment in ems_state and returns true; otherwise false.
bool ems_detect() {
  const uint8_t* device = emm_segment_address(emm_vector_segment());
  if (!device || std::memcmp(device + 10, "EMMXXXX0", 8) != 0) return false;
  if (emm_get_status() != EMM_OK) return false;
  uint8_t version = 0;
  constexpr uint8_t LIM_4_0 = 0x40;  // the version in BCD, major digit high
  if (emm_get_version(&version) != EMM_OK || version < LIM_4_0) return false;
  uint16_t frame = 0;
  if (emm_get_page_frame(&frame) != EMM_OK) return false;
  uint16_t count = 0;
  if (emm_get_mappable_count(&count) != EMM_OK || count != EMM_FRAME_PAGES) return false;
  EmmMappablePage pages[EMM_FRAME_PAGES] = {};
  if (emm_get_mappable_array(pages, EMM_FRAME_PAGES, &count) != EMM_OK) return false;
  if (count != EMM_FRAME_PAGES) return false;
  for (uint16_t i = 0; i < EMM_FRAME_PAGES; i++) {
    uint32_t segment = frame + uint32_t{i} * EMM_PAGE_PARAGRAPHS;
    if (pages[i].segment != segment || pages[i].physical_page != i) return false;
  }
  ems_state.frame_segment = frame;
  return true;
}

// Makes sure the store holds an EMS allocation: detects the manager when no
// detection has succeeded yet, then allocates every unallocated page under one
// handle named "ZIVRA107". True when the store holds one.
bool ems_reserve() {
  if (!ems_state.present) {
    if (!ems_detect()) return false;
    ems_state.present = 1;
  }
  if (ems_state.held) return true;
  uint16_t unallocated = 0;
  uint16_t total = 0;
  if (emm_get_page_counts(&unallocated, &total) != EMM_OK) return false;
  uint16_t handle = 0;
  if (emm_allocate_pages(unallocated, &handle) != EMM_OK) return false;
  ems_state.handle = handle;
  ems_state.pages_reserved = unallocated;
  ems_state.pages_used = 0;
  emm_set_handle_name(handle, EMS_HANDLE_NAME);  // the name only informs other programs
  ems_state.held = 1;
  return true;
}

// Maps count logical pages of the store's handle, from first on, onto physical
// pages 0, 1, ... of the frame. True when all are mapped (also for 0
// pages), false at the first refusal.
bool ems_map_pages(uint16_t first, uint16_t count) {
  for (uint16_t i = 0; i < count; i++) {
    uint16_t logical = static_cast<uint16_t>(first + i);
    if (emm_map_handle_page(static_cast<uint8_t>(i), logical, ems_state.handle) != EMM_OK)
      return false;
  }
  return true;
}

// Gives the store's EMS allocation back; the manager's answer changes nothing.
void ems_release() {
  emm_deallocate_pages(ems_state.handle);
}

// The 16 KB EMS pages that length bytes take.
uint16_t pages_for(uint16_t length) {
  return static_cast<uint16_t>((uint32_t{length} + EMM_PAGE_BYTES - 1) / EMM_PAGE_BYTES);
}

}  // namespace

uint16_t chunk_store_open(uint16_t requested) {
  uint16_t step = requested >= 16 ? 16 : 1;
  uint16_t size = requested;
  uint8_t* block = nullptr;
  while (size >= step) {
    block = far_alloc(size);
    if (block) break;
    size = static_cast<uint16_t>(size - step);
  }
  if (!block) return 0;
  ChunkRecord* header = new_record();
  if (!header) {
    far_free(block);
    return 0;
  }
  *header = ChunkRecord{nullptr, nullptr, 0, 0, 0};
  chunk_store = ChunkStore{block, size, header, 0};
  tail = ListCursor{header, 0, 0};
  place = tail;
  return size;
}

ChunkRecord* chunk_store_append(uint16_t length) {
  // Chunks are numbered in 16 bits: beyond the limit one could not be read back.
  if (!chunk_store.header || chunk_store.chunk_count >= CHUNK_STORE_MAX_CHUNKS) return nullptr;
  ChunkRecord* last = tail.record;
  uint16_t first_free = static_cast<uint16_t>(tail.first_page + last->ems_pages);
  // Conventional memory until a chunk of the store lies in EMS.
  if (last->ems_handle == 0) {
    ChunkRecord* record = new_record();
    uint8_t* block = record ? far_alloc(uint32_t{length} + 2) : nullptr;
    if (block) {
      *record = ChunkRecord{nullptr, block, 0, 0, 0};
      last->next = record;
      chunk_store.chunk_count++;
      tail = ListCursor{record, chunk_store.chunk_count, first_free};
      return record;
    }
    std::free(record);
  }
  if (!ems_reserve()) return nullptr;
  uint16_t needed = pages_for(length);
  if (uint32_t{ems_state.pages_used} + needed > ems_state.pages_reserved) return nullptr;
  ChunkRecord* record = new_record();
  if (!record) return nullptr;
  if (!ems_map_pages(first_free, needed)) {
    std::free(record);
    return nullptr;
  }
  ems_state.pages_used = static_cast<uint16_t>(ems_state.pages_used + needed);
  *record = ChunkRecord{nullptr, emm_segment_address(ems_state.frame_segment), 0, ems_state.handle,
                        needed};
  last->next = record;
  chunk_store.chunk_count++;
  tail = ListCursor{record, chunk_store.chunk_count, first_free};
  return record;
}

ChunkRecord* chunk_store_put(const uint8_t* bytes, uint16_t length) {
  ChunkRecord* record = chunk_store_append(length);
  if (!record) return nullptr;
  // An EMS chunk's pages are mapped only until the next call of the store:
  // the bytes go in at once.
  if (length != 0) std::memcpy(record->data, bytes, length);
  record->length = length;
  return record;
}

void chunk_store_settle(ChunkRecord* record, uint16_t length) {
  record->length = length;
  if (record->ems_handle == 0) {
    far_shrink(record->data, uint32_t{length} + 2);
    return;
  }
  // The last chunk's pages past its bytes go back to the allocation.
  const uint16_t needed = pages_for(length);
  if (record == tail.record && needed < record->ems_pages) {
    ems_state.pages_used =
        static_cast<uint16_t>(ems_state.pages_used - (record->ems_pages - needed));
    record->ems_pages = needed;
  }
}

ChunkRecord* chunk_store_get(uint16_t index) {
  if (index == 0 || index > chunk_store.chunk_count) return nullptr;
  // Walk on from the last chunk given when it lies before the one asked for,
  // else from the header.
  ListCursor at =
      place.record && place.index <= index ? place : ListCursor{chunk_store.header, 0, 0};
  while (at.index < index) {
    at.first_page = static_cast<uint16_t>(at.first_page + at.record->ems_pages);
    at.record = at.record->next;
    at.index++;
  }
  place = at;
  ChunkRecord* record = at.record;
  if (record->ems_handle != 0 && !ems_map_pages(at.first_page, record->ems_pages)) return nullptr;
  return record;
}

void chunk_store_free() {
  ChunkRecord* header = chunk_store.header;
  ChunkRecord* record = header ? header->next : nullptr;
  while (record) {
    ChunkRecord* next = record->next;
    if (record->ems_handle == 0) far_free(record->data);
    std::free(record);
    record = next;
  }
  if (ems_state.held) {
    ems_release();
    ems_state.held = 0;
  }
  std::free(header);
  far_free(chunk_store.work_buffer);
  chunk_store = ChunkStore{};
  tail = ListCursor{};
  place = ListCursor{};
}
