// The cleaned text of the file in hand: the chunks put away in the store or
// the temporary file while the file is read, and written out after it, behind
// the unchanged prefix that the input still holds.
#include "engine/cleaned_text.h"

#include <cstdlib>
#include <cstring>

#include "console/messages.h"
#include "console/sjis.h"
#include "records/current_file.h"
#include "records/run_settings.h"
#include "storage/chunk_store.h"
#include "storage/dos_files.h"
#include "storage/work_dir.h"

namespace {

// Offset of the cleaned area in the work buffer.
constexpr uint16_t CLEANED_AREA = 2;

// Writes count bytes from data to handle. DONE, SHORT fewer bytes written,
// FAILED the write failed. A count of 0 writes nothing: a DOS write of 0
// bytes would cut the file at its position.
WriteResult write_piece(uint16_t handle, const uint8_t* data, uint16_t count) {
  if (count == 0) return WriteResult::DONE;
  uint16_t written = fs_write(handle, data, count);
  if (written == FS_FAIL) return WriteResult::FAILED;
  return written < count ? WriteResult::SHORT : WriteResult::DONE;
}

// The places of the cleaned chunks of the file in hand, in the near heap;
// the list is kept from file to file and only grows.
CleanedPlace* places = nullptr;
uint32_t place_count = 0;
uint32_t place_room = 0;

void add_place(uint16_t length, uint16_t consumed, uint16_t run_before, uint32_t input_crc) {
  if (place_count == place_room) {
    const uint32_t room = place_room == 0 ? 256 : place_room * 2;
    void* grown = std::realloc(places, room * sizeof(CleanedPlace));
    if (!grown) fatal_exit(Fatal::WORK_MEMORY);
    places = static_cast<CleanedPlace*>(grown);
    place_room = room;
  }
  places[place_count++] = CleanedPlace{length, consumed, run_before, input_crc};
}

// The text of a file of one chunk, while held_text says it is kept.
uint8_t whole_text[65536];
bool held_text = false;

// The store's record that cleaned_chunk_room gave out, until it is kept.
ChunkRecord* room_record = nullptr;

}  // namespace

uint8_t* cleaned_chunk_room(uint16_t most) {
  room_record = nullptr;
  if (run_state & SPILLING) return nullptr;
  room_record = chunk_store_append(most);
  return room_record ? room_record->data : nullptr;
}

void keep_cleaned_chunk(uint16_t length, uint16_t consumed, uint16_t run_before,
                        uint32_t input_crc) {
  add_place(length, consumed, run_before, input_crc);
  chunk_store_settle(room_record, length);
  room_record = nullptr;
}

void note_cleaned_chunk(uint16_t length, uint16_t consumed, uint16_t run_before,
                        uint32_t input_crc) {
  add_place(length, consumed, run_before, input_crc);
}

uint8_t* cleaned_area() {
  return chunk_store.work_buffer + CLEANED_AREA;
}

void cleaned_places_start() {
  place_count = 0;
  held_text = false;
}

void hold_whole_text(const uint8_t* bytes, uint16_t count) {
  std::memcpy(whole_text, bytes, count);
  held_text = true;
}

const uint8_t* held_whole_text() {
  return held_text ? whole_text : nullptr;
}

std::optional<FileError> store_cleaned_chunk(const uint8_t* bytes, uint16_t length,
                                             uint16_t consumed, uint16_t run_before,
                                             uint32_t input_crc) {
  add_place(length, consumed, run_before, input_crc);
  if (!(run_state & SPILLING)) {
    if (chunk_store_put(bytes, length)) return std::nullopt;
    run_state |= SPILLING;
    text_append(run_settings.work_path, "?.??");
    // Readable by its owner alone: the temporary file holds the user's text
    // and may sit in a shared directory; it never replaces anything.
    uint16_t handle = create_temp_file(run_settings.work_path, run_settings.output_name);
    if (handle == TEMP_NO_NAME) fatal_exit(Fatal::TEMP_NAME);
    if (handle == FS_FAIL) return FileError::OPEN_TEMP;
    current_file.temp_handle = handle;
    run_state |= TEMP_OPEN | TEMP_EXISTS;
  }
  const WriteResult result = write_piece(current_file.temp_handle, bytes, length);
  if (result == WriteResult::FAILED) fatal_exit(Fatal::UNKNOWN);
  if (result == WriteResult::SHORT) return FileError::DISK_FULL_TEMP;
  return std::nullopt;
}

uint32_t cleaned_chunk_count() {
  return place_count;
}

CleanedPlace cleaned_place(uint32_t index) {
  return places[index - 1];
}

const uint8_t* cleaned_chunk_bytes(uint32_t index) {
  if (index <= chunk_store.chunk_count) {
    ChunkRecord* record = chunk_store_get(static_cast<uint16_t>(index));
    return record ? record->data : nullptr;
  }
  // The first chunk of the temporary file rewinds it.
  if (index == uint32_t{chunk_store.chunk_count} + 1 &&
      fs_seek_to(current_file.temp_handle, 0) == FS_FAIL) {
    return nullptr;
  }
  const uint16_t length = places[index - 1].length;
  if (length == 0) return cleaned_area();
  uint16_t count = fs_read(current_file.temp_handle, cleaned_area(), length);
  return count == length ? cleaned_area() : nullptr;
}

uint32_t output_total_size() {
  uint32_t total = 0;
  for (uint16_t index = 1; index <= chunk_store.chunk_count; ++index) {
    // A chunk that the store cannot give back would be missing from the
    // output: the size is unknown rather than short.
    ChunkRecord* record = chunk_store_get(index);
    if (!record) return FS_FAIL32;
    total += record->length;
  }
  if (run_state & SPILLING) {
    uint32_t spilled = fs_size(current_file.temp_handle);
    if (spilled == FS_FAIL32) return FS_FAIL32;
    total += spilled;
  }
  return total;
}

WriteResult write_output(uint16_t piece_size) {
  return write_output_to(current_file.output_handle, piece_size);
}

WriteResult write_output_to(uint16_t handle, uint16_t piece_size) {
  for (uint16_t index = 1; index <= chunk_store.chunk_count; ++index) {
    ChunkRecord* record = chunk_store_get(index);
    if (!record) return WriteResult::FAILED;
    const WriteResult result = write_piece(handle, record->data, record->length);
    if (result != WriteResult::DONE) return result;
  }
  if (run_state & SPILLING) {
    // A rewind that failed would leave bytes out of the output.
    if (fs_seek_to(current_file.temp_handle, 0) == FS_FAIL) return WriteResult::FAILED;
    for (;;) {
      uint16_t count = fs_read(current_file.temp_handle, cleaned_area(), piece_size);
      if (count == FS_FAIL) return WriteResult::FAILED;
      if (count == 0) return WriteResult::DONE;
      const WriteResult result = write_piece(handle, cleaned_area(), count);
      if (result != WriteResult::DONE) return result;
    }
  }
  return WriteResult::DONE;
}

WriteResult copy_prefix() {
  if (current_file.unchanged_prefix == 0) return WriteResult::DONE;
  // The input's own handle: the bytes come from the file that was read, not
  // from whatever its name may lead to now.
  if (!(run_state & INPUT_OPEN)) return WriteResult::FAILED;
  WriteResult result = WriteResult::DONE;
  uint32_t position = 0;
  for (uint32_t left = current_file.unchanged_prefix; left > 0 && result == WriteResult::DONE;) {
    uint16_t want =
        left < current_file.chunk_size ? static_cast<uint16_t>(left) : current_file.chunk_size;
    uint16_t count = fs_read_at(current_file.input_handle, cleaned_area(), want, position);
    if (count == FS_FAIL || count == 0) {
      result = WriteResult::FAILED;
    } else {
      result = write_piece(current_file.output_handle, cleaned_area(), count);
      left -= count;
      position += count;
    }
  }
  return result;
}

WriteResult write_cleaned_text() {
  WriteResult result = copy_prefix();
  if (result == WriteResult::DONE) result = write_output(current_file.chunk_size);
  return result;
}
