// The test of an unchanged chunk: whether cleaning a chunk would leave every
// line it consumes as it is, found at memory speed without the line loop.
#pragma once
#include <cstdint>

// What check_unchanged found in a chunk.
struct ChunkCheck {
  bool unchanged;  // cleaning the chunk would give its bytes back as they are
  uint16_t kept;   // bytes the line loop would consume: up to the last LF, the whole
                   // chunk at the end of the file (meaningful when unchanged)
  uint32_t lines;  // LF-terminated lines among them (meaningful when unchanged)
};

// Tells, at memory speed, whether convert_fullwidth_spaces (option z) and the
// line loop over the length bytes at chunk would leave every line they
// consume as it is: no trailing blank, no empty line beyond the limit of
// option l and, with option z, no full-width space anywhere in the chunk.
// end_of_file: the chunk ends the file, so its last line needs no LF. When
// it answers unchanged, the chunk holds no 0x00 byte either and empty_run is
// as the line loop would leave it; otherwise (also for a chunk with a 0x00
// byte, and for one that is not the last and holds no LF) nothing has changed
// and the chunk is to be tested and cleaned the usual way. It never answers
// unchanged for a chunk that cleaning would change. REQUIRES: chunk begins a
// line.
ChunkCheck check_unchanged(const uint8_t* chunk, uint16_t length, bool end_of_file);
// The widest vector operations check_unchanged may use: 3 AVX-512, 2 AVX2
// (where the processor has them), 1 SSE2, 0 none. Every level gives the same answers;
// tests lower it to try each. 255 (the default): the widest there is.
extern uint8_t check_vector_level;
