// The one loop that cleans a file chunk by chunk: each chunk read from a
// source into the work buffer, checked at memory speed where the cleaning
// may leave it as it is, cleaned where it changes, and handed to a sink; the
// incomplete last line of a chunk read again at the start of the next. The
// file pipeline's read, the journal's finishing pass and its check of a dead
// run's last write, the fuzz targets, the benchmarks and the tests all clean
// through it.
//
// Source and Sink are chosen at compile time: any types for which these
// plain procedures exist (overloads), each with the type's own job:
//   uint16_t chunk_source_read(Source&, uint8_t* into, uint32_t position,
//                              uint16_t most)
//       reads up to most bytes of the text at position into into: the bytes
//       read (fewer only at the end of the text), FS_FAIL when it cannot;
//   bool chunk_sink_before(Sink&, const ChunkAhead& ahead)
//       a chunk that changes is about to be cleaned (its bytes as read):
//       false stops the loop;
//   uint8_t* chunk_sink_room(Sink&, uint16_t count)
//       where the cleaned text of such a chunk of count bytes goes: room for
//       count bytes, or null for the cleaned area of the work buffer;
//   bool chunk_sink_take(Sink&, const ChunkTaken& taken)
//       a chunk's lines are done: false stops the loop.
#pragma once
#include <cstdint>
#include <cstring>

#include "console/pc98_console.h"
#include "engine/clean/chunk_check.h"
#include "engine/clean/line_clean.h"
#include "engine/progress.h"
#include "storage/dos_files.h"

// A chunk that changes, before it is cleaned.
struct ChunkAhead {
  const uint8_t* bytes;  // the chunk as read
  uint16_t count;        // its bytes
  uint16_t lines;        // bytes of it that its lines take: up to its last LF, all at the end
  uint32_t position;     // where it begins in the text
  bool end_of_file;      // it ends the text
};

// A chunk's lines, done.
struct ChunkTaken {
  const uint8_t* bytes;  // their cleaned text (their own bytes when unchanged)
  uint16_t length;       // bytes of it
  uint16_t consumed;     // bytes of the text their lines took
  uint16_t run_before;   // empty lines that had stayed before them
  uint32_t position;     // where their lines begin in the text
  bool unchanged;        // the cleaning leaves them as they are
};

// How the loop ended.
enum class LoopEnd {
  DONE,           // the text is done (up to end, or where the source gave no more bytes)
  ABORTED,        // the user typed Ctrl-C
  LINE_TOO_LONG,  // a chunk that does not end the text holds no LF
  BINARY,         // a chunk that changes holds a 0x00 byte
  READ_FAILED,    // the source could not read
  STOPPED,        // the sink said stop
};

// How the loop is run.
struct ChunkLoop {
  uint8_t* area;  // the cleaned area of a work buffer laid out as the pipeline's
  uint16_t most;  // bytes read at once (the work buffer holds CHUNK_START + most + 1)
  uint32_t end;   // the text's size: a chunk that reaches it ends the text
  bool check;     // chunks are first offered to check_unchanged (not with the line loop)
  bool sentinel;  // a 0 byte is put after each chunk read (the work buffer has room for it)
};

// An open file read at each chunk's position: the source of the pipeline's
// finishing pass and of anything that cleans a file as it is.
struct FileSource {
  uint16_t handle;  // open to read
};

inline uint16_t chunk_source_read(FileSource& source, uint8_t* into, uint32_t position,
                                  uint16_t most) {
  return fs_read_at(source.handle, into, most, position);
}

// A text already in memory (size bytes at bytes), read as a file is: the
// source of the fuzz targets, the benchmarks and the tests.
struct MemorySource {
  const uint8_t* bytes;  // the text
  uint32_t size;         // its bytes
};

inline uint16_t chunk_source_read(MemorySource& source, uint8_t* into, uint32_t position,
                                  uint16_t most) {
  const uint32_t left = position < source.size ? source.size - position : 0;
  const uint16_t count = left < most ? static_cast<uint16_t>(left) : most;
  std::memcpy(into, source.bytes + position, count);
  return count;
}

// Bytes of the count bytes at chunk that its lines take: up to its last LF,
// or all of them at the end of the text; 0 when it holds no LF.
inline uint16_t chunk_lines(const uint8_t* chunk, uint16_t count, bool end_of_file) {
  if (end_of_file) return count;
  for (uint16_t i = count; i > 0; --i) {
    if (chunk[i - 1] == '\n') return i;
  }
  return 0;
}

// Cleans the text of source from *position to loop.end with options into
// sink; *position moves to where the next chunk would begin (the start of
// the lines not yet done).
template <typename Source, typename Sink>
LoopEnd clean_chunks(const CleanOptions& options, const ChunkLoop& loop, Source& source, Sink& sink,
                     uint32_t* position) {
  uint8_t* area = loop.area;
  uint8_t* chunk = area + CHUNK_START;
  while (*position < loop.end) {
    const uint32_t left = loop.end - *position;
    const uint16_t want = left < loop.most ? static_cast<uint16_t>(left) : loop.most;
    const uint16_t count = chunk_source_read(source, chunk, *position, want);
    if (count == FS_FAIL) return LoopEnd::READ_FAILED;
    if (count == 0) return LoopEnd::DONE;
    if (loop.sentinel) chunk[count] = 0;
    const bool end_of_file = count == left;
    const uint16_t run_before = empty_run;
    if (loop.check) {
      // A chunk that passes the check holds no 0x00 byte either.
      const ChunkCheck check = check_unchanged(options, chunk, count, end_of_file);
      if (check.unchanged) {
        if (options.polls_abort && user_abort_pending()) return LoopEnd::ABORTED;
        if (options.show_progress) progress_count_lines(check.lines);
        const ChunkTaken taken{chunk, check.kept, check.kept, run_before, *position, true};
        *position += check.kept;
        if (!chunk_sink_take(sink, taken)) return LoopEnd::STOPPED;
        continue;
      }
    }
    if (std::memchr(chunk, 0, count)) return LoopEnd::BINARY;
    if (!chunk_sink_before(sink, ChunkAhead{chunk, count, chunk_lines(chunk, count, end_of_file),
                                            *position, end_of_file})) {
      return LoopEnd::STOPPED;
    }
    // The cleaned text goes straight where the sink has room for the whole
    // chunk (cleaning only takes bytes out), else to the cleaned area.
    uint8_t* room = chunk_sink_room(sink, count);
    const ChunkResult cleaned =
        clean_chunk_to(options, area, room ? room : area, count, end_of_file);
    if (cleaned.status == CHUNK_ABORTED) return LoopEnd::ABORTED;
    if (cleaned.status == CHUNK_LINE_TOO_LONG) return LoopEnd::LINE_TOO_LONG;
    const uint16_t consumed = static_cast<uint16_t>(count - cleaned.carry);
    const ChunkTaken taken{room ? room : area, cleaned.cleaned, consumed,
                           run_before,         *position,       false};
    *position += consumed;
    if (!chunk_sink_take(sink, taken)) return LoopEnd::STOPPED;
  }
  return LoopEnd::DONE;
}
