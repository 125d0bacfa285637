// The chunk store: keeps the cleaned chunks of the file in hand, in
// conventional memory first, then in expanded memory (EMS), until the whole
// file has been read; refuses a chunk when neither can take it.
#pragma once
#include <cstdint>

struct ChunkRecord {
  ChunkRecord* next;    // next record; null in the last
  uint8_t* data;        // the chunk's bytes: its own block, or offset 0 of the EMS page frame
  uint16_t length;      // bytes in the chunk; written by the caller after its copy
  uint16_t ems_handle;  // EMS handle holding the chunk's pages; 0 for a conventional chunk
  uint16_t ems_pages;   // 16 KB logical pages of an EMS chunk
};

struct ChunkStore {
  uint8_t* work_buffer;       // one far block: the pipeline reads, cleans and copies through it
  uint16_t work_buffer_size;  // its size in bytes as obtained
  ChunkRecord* header;        // list header, holds no data; header->next is chunk 1
  uint16_t chunk_count;       // chunks appended since the store was opened
};

struct EmsState {
  uint8_t present;          // a usable EMS manager was found (never cleared)
  uint8_t held;             // the current store holds an EMS allocation
  uint16_t frame_segment;   // segment of the page frame, from the detection
  uint16_t handle;          // handle of the held allocation
  uint16_t pages_reserved;  // pages allocated to the handle
  uint16_t pages_used;      // pages given to chunks of the current store
};

// The most chunks a store holds; an append beyond them is refused. One below
// the 16-bit limit, so that a 16-bit loop from 1 to chunk_count ends.
inline constexpr uint16_t CHUNK_STORE_MAX_CHUNKS = 65534;

extern ChunkStore chunk_store;  // the store of the file in hand
extern EmsState ems_state;      // the run's EMS state

// Allocates the work buffer (stepping down by 16 bytes, or 1 below 16, until
// the far heap gives a block) and the list header. Returns the size obtained,
// or 0 with nothing held.
uint16_t chunk_store_open(uint16_t requested);
// Reserves room for length bytes at the end of the list; the caller copies
// the bytes to its data at once, then sets its length. Null: no room.
// Callers store a chunk with chunk_store_put, which does both.
ChunkRecord* chunk_store_append(uint16_t length);
// Stores the length bytes at bytes as the new last chunk: chunk_store_append,
// the copy and the length. Returns the chunk's record; null when there is no
// room (nothing added).
ChunkRecord* chunk_store_put(const uint8_t* bytes, uint16_t length);
// The chunk of record (the last one, from chunk_store_append, its bytes
// written) holds length bytes, at most the length it was appended with: its
// length set, and the room past them given back (to the far heap, or the
// EMS pages it no longer needs to the allocation).
void chunk_store_settle(ChunkRecord* record, uint16_t length);
// Chunk number index (1 .. chunk_count), its EMS pages mapped. Null for 0,
// an index above chunk_count, or a failed mapping.
ChunkRecord* chunk_store_get(uint16_t index);
// Frees every chunk, the records, the header and the work buffer, and gives
// a held EMS allocation back.
void chunk_store_free();
