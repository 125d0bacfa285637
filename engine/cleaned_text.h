// The cleaned text of the file in hand and where it waits: the unchanged
// prefix (still in the input), the chunks in the store, the temporary file;
// its size, and its writing to the output. The pipeline and the rescue of a
// failed rewrite both write it out through here.
#pragma once
#include <cstdint>
#include <optional>

#include "console/messages.h"
#include "engine/write_result.h"

// The cleaned area of the work buffer (offset 2 of chunk_store.work_buffer):
// cleaned lines are packed from here; the temporary file is read back here.
// REQUIRES: the store is open (BUFFER_HELD).
uint8_t* cleaned_area();
// Where a cleaned chunk came from: the bytes of the input that its lines
// took, and the run of empty lines that had stayed before them. A rewrite in
// place starts again from any chunk's place when it was cut short.
struct CleanedPlace {
  uint16_t length;     // bytes of cleaned text in the chunk
  uint16_t consumed;   // bytes of the input its lines took
  uint16_t empty_run;  // empty_run when its first line was cleaned
  uint32_t input_crc;  // CRC-32C of the consumed bytes as read (0 where not asked for)
};
// The file in hand has no cleaned chunk yet.
void cleaned_places_start();
// Puts a cleaned chunk (length bytes at bytes, made from consumed bytes of
// the input after a run of run_before empty lines, whose checksum is
// input_crc) away: in the store, or,
// once the store has refused one, in the temporary file, which the first
// refusal creates (SPILLING, TEMP_OPEN, TEMP_EXISTS). None: kept; otherwise
// the per-file error code to refuse the file with (FileError::OPEN_TEMP,
// FileError::DISK_FULL_TEMP). Ends the run with fatal_exit when no temporary
// name can be made, a write to the temporary file fails, or the near heap
// has no room left for the chunk's place.
std::optional<FileError> store_cleaned_chunk(const uint8_t* bytes, uint16_t length,
                                             uint16_t consumed, uint16_t run_before,
                                             uint32_t input_crc);
// The text of a file that one chunk holds whole, as read (count bytes at
// bytes), kept by the pass that measures it, so that the pass that writes
// cleans it again without reading the file once more. Forgotten by
// cleaned_places_start. REQUIRES: count at most 65,536.
void hold_whole_text(const uint8_t* bytes, uint16_t count);
// The text kept by hold_whole_text for the file in hand, or null.
const uint8_t* held_whole_text();
// Notes the place of a cleaned chunk (as store_cleaned_chunk) without
// keeping its bytes: a pass that only measures the cleaned text, which a
// later pass makes again chunk by chunk. Ends the run with fatal_exit when
// the near heap has no room left for the place.
void note_cleaned_chunk(uint16_t length, uint16_t consumed, uint16_t run_before,
                        uint32_t input_crc);
// Room in the store for the next cleaned chunk, of at most most bytes, so
// that it is cleaned straight into the store instead of copied there: where
// its bytes go, or null when it must be put away by store_cleaned_chunk (the
// text spills to the temporary file already, or the store has no room for
// most bytes). The room counts as the store's last chunk from now on: the
// next call of the store is keep_cleaned_chunk, or the release.
uint8_t* cleaned_chunk_room(uint16_t most);
// The chunk cleaned into the room of cleaned_chunk_room: length bytes there
// (at most its most), made from consumed bytes of the input after a run of
// run_before empty lines, kept as store_cleaned_chunk keeps a chunk; the
// room past them given back.
void keep_cleaned_chunk(uint16_t length, uint16_t consumed, uint16_t run_before,
                        uint32_t input_crc);
// The cleaned chunks put away for the file in hand, and the place of chunk
// index (1 to cleaned_chunk_count()).
uint32_t cleaned_chunk_count();
CleanedPlace cleaned_place(uint32_t index);
// The bytes of cleaned chunk index (cleaned_place(index).length of them):
// in the store, or read back from the temporary file into the cleaned area.
// REQUIRES: the chunks are asked for in order, each once, from 1; nothing
// else reads the temporary file meanwhile. Null when the store cannot give
// the chunk back or the temporary file does not.
const uint8_t* cleaned_chunk_bytes(uint32_t index);
// Bytes of the cleaned text in the store and the temporary file (the
// unchanged prefix not counted), or 0xFFFFFFFF when a stored chunk cannot be
// given back or the temporary file's size cannot be had.
uint32_t output_total_size();
// Writes the stored chunks, then the temporary file (read back into the
// cleaned area in pieces of piece_size bytes), to current_file.output_handle
// at its position. DONE, SHORT a write wrote fewer bytes than asked, FAILED a
// read or write failed.
WriteResult write_output(uint16_t piece_size);
// As write_output, to handle (the journal of a rewrite, a rescue file).
WriteResult write_output_to(uint16_t handle, uint16_t piece_size);
// Copies the unchanged prefix from the input (its handle, still open on the
// very file that was read, INPUT_OPEN) to current_file.output_handle at its
// position. DONE (also when there is no prefix), SHORT a write wrote fewer
// bytes than asked, FAILED a read or write failed or the input no longer
// holds the whole prefix.
WriteResult copy_prefix();
// Writes the whole cleaned text to current_file.output_handle at its
// position: copy_prefix, then write_output in pieces of chunk_size bytes.
// Results as copy_prefix.
WriteResult write_cleaned_text();
