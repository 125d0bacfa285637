// Stand-in: the chunk store is being built; it holds nothing.
#include "storage/chunk_store.h"

ChunkStore chunk_store{};
EmsState ems_state{};

uint16_t chunk_store_open(uint16_t) { return 0; }
ChunkRecord* chunk_store_append(uint16_t) { return nullptr; }
ChunkRecord* chunk_store_get(uint16_t) { return nullptr; }
void chunk_store_free() {}
