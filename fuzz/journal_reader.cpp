// Fuzz target: the journal's reader over arbitrary bytes. It never reads
// outside the journal, and whatever it believes is a journal the writer could
// have written: encoding its header again gives the bytes it read, and the
// record it takes fits the header (within the file as read, its saved bytes
// within the room and the span) and carries a checksum that holds over its
// saved bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/crc32c.h"
#include "engine/journal_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  // The journal in a block of its own size: a read beyond it is a fault.
  std::vector<uint8_t> image(data, data + size);
  JournalHead head{};
  JournalRecord record{};
  bool has_record = false;
  const HeadState state =
      journal_read_image(image.data(), static_cast<uint32_t>(size), &head, &record, &has_record);
  if (state != HeadState::WHOLE) {
    if (has_record) std::abort();
    return 0;
  }
  uint8_t again[JOURNAL_HEADER_SPACE];
  journal_encode_head(head, again);
  if (std::memcmp(again, image.data(), JOURNAL_HEADER_SPACE) != 0) std::abort();
  if (!has_record) return 0;
  if (record.output < head.prefix || record.saved > head.room) std::abort();
  if (record.kind == RecordKind::CHUNK &&
      (record.output > record.input || record.saved > record.span ||
       uint64_t{record.input} + record.span > head.original_size)) {
    std::abort();
  }
  if (record.kind == RecordKind::CUT && record.output > head.original_size) std::abort();
  const uint32_t at = journal_record_place(head.room, record.number);
  if (uint64_t{at} + JOURNAL_RECORD_SIZE > size || record.saved > at) std::abort();
  uint8_t encoded[JOURNAL_RECORD_SIZE];
  journal_encode_record(record, crc32c_extend(0, image.data() + at - record.saved, record.saved),
                        encoded);
  if (std::memcmp(encoded, image.data() + at, JOURNAL_RECORD_SIZE) != 0) std::abort();
  return 0;
}
