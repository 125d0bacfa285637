// The journal's bytes: the offset tables of the header and of a record,
// their encoding and the checks of a reader.
//
// Header (JOURNAL_HEADER_SPACE bytes):
//   0   "ZIVRAJN3"                      8
//   8   device, inode                   8 + 8   (the file it belongs to)
//   24  birth seconds, nanoseconds      8 + 4
//   36  kept start, original size       4 + 4
//   44  flags, attributes               2 + 2   (JOURNAL_* flags)
//   48  stamp seconds, nanoseconds      8 + 8
//   64  stamp DOS date, time            2 + 2
//   68  option z, option l, encoding    2 + 2 + 2
//   74  zero                            2
//   76  room                            4       (bytes of the file a slot holds)
//   80  name length n                   2
//   82  the file's canonical name       n       (at most 127 bytes)
//   252 CRC-32C of bytes 0 to 251       4
// Record (JOURNAL_RECORD_SIZE bytes, at the end of its slot's room):
//   0   "ZJRECORD"                      8
//   8   number                          8
//   16  kind, empty-line run            2 + 2
//   20  output place, input place       4 + 4
//   28  saved bytes, span               4 + 4
//   36  written checksum, input checksum 4 + 4
//   44  CRC-32C of the saved bytes and bytes 0 to 43   4
//   48  number again                    8
//   56  zero                            4
// The saved bytes go first, the record after them; a record is believed only
// when its number is the same at both ends and its checksum holds over its
// saved bytes, so a record torn by a crash, or one bit off, is never taken.
#include "engine/journal_format.h"

#include <cstring>

#include "engine/crc32c.h"

namespace {

constexpr char HEAD_MARK[] = "ZIVRAJN3";
constexpr char RECORD_MARK[] = "ZJRECORD";
constexpr uint32_t MARK_SIZE = 8;

// The header's fields.
enum HeadField : uint32_t {
  HEAD_MARK_AT = 0,
  HEAD_DEVICE = 8,
  HEAD_INODE = 16,
  HEAD_BIRTH_SECONDS = 24,
  HEAD_BIRTH_NANOS = 32,
  HEAD_PREFIX = 36,
  HEAD_ORIGINAL_SIZE = 40,
  HEAD_FLAGS = 44,
  HEAD_ATTRIBUTES = 46,
  HEAD_STAMP_SECONDS = 48,
  HEAD_STAMP_NANOS = 56,
  HEAD_STAMP_DATE = 64,
  HEAD_STAMP_TIME = 66,
  HEAD_CONVERT = 68,
  HEAD_BLANK_LIMIT = 70,
  HEAD_ENCODING = 72,
  HEAD_ZERO = 74,
  HEAD_ROOM = 76,
  HEAD_NAME_LENGTH = 80,
  HEAD_NAME = 82,
  HEAD_CHECKSUM = JOURNAL_HEADER_SPACE - 4,
};

// A record's fields.
enum RecordField : uint32_t {
  RECORD_MARK_AT = 0,
  RECORD_NUMBER = 8,
  RECORD_KIND = 16,
  RECORD_EMPTY_RUN = 18,
  RECORD_OUTPUT = 20,
  RECORD_INPUT = 24,
  RECORD_SAVED = 28,
  RECORD_SPAN = 32,
  RECORD_WRITTEN_CRC = 36,
  RECORD_INPUT_CRC = 40,
  RECORD_CHECKSUM = 44,
  RECORD_NUMBER_AGAIN = 48,
  RECORD_ZERO = 56,
};
static_assert(RECORD_ZERO + 4 == JOURNAL_RECORD_SIZE);
static_assert(JOURNAL_RECORD_SIZE <= JOURNAL_RECORD_SPACE);
static_assert(HEAD_NAME + JOURNAL_NAME_MAX <= HEAD_CHECKSUM);

void put(uint8_t* at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t get(const uint8_t* at, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

uint32_t get32(const uint8_t* at) {
  return static_cast<uint32_t>(get(at, 4));
}

uint16_t get16(const uint8_t* at) {
  return static_cast<uint16_t>(get(at, 2));
}

}  // namespace

uint32_t journal_slot_place(uint32_t room, uint32_t slot) {
  return JOURNAL_HEADER_SPACE + slot * (room + JOURNAL_RECORD_SPACE);
}

uint32_t journal_record_place(uint32_t room, uint64_t number) {
  return journal_slot_place(room, static_cast<uint32_t>(number % 2)) + room;
}

uint32_t journal_size(uint32_t room) {
  return journal_slot_place(room, 2);
}

void journal_encode_head(const JournalHead& head, uint8_t* bytes) {
  std::memset(bytes, 0, JOURNAL_HEADER_SPACE);
  std::memcpy(bytes + HEAD_MARK_AT, HEAD_MARK, MARK_SIZE);
  put(bytes + HEAD_DEVICE, head.device, 8);
  put(bytes + HEAD_INODE, head.inode, 8);
  put(bytes + HEAD_BIRTH_SECONDS, static_cast<uint64_t>(head.birth_seconds), 8);
  put(bytes + HEAD_BIRTH_NANOS, static_cast<uint64_t>(head.birth_nanos), 4);
  put(bytes + HEAD_PREFIX, head.prefix, 4);
  put(bytes + HEAD_ORIGINAL_SIZE, head.original_size, 4);
  put(bytes + HEAD_FLAGS, head.flags, 2);
  put(bytes + HEAD_ATTRIBUTES, head.attributes, 2);
  put(bytes + HEAD_STAMP_SECONDS, static_cast<uint64_t>(head.stamp.seconds), 8);
  put(bytes + HEAD_STAMP_NANOS, static_cast<uint64_t>(head.stamp.nanoseconds), 8);
  put(bytes + HEAD_STAMP_DATE, head.stamp.date, 2);
  put(bytes + HEAD_STAMP_TIME, head.stamp.time, 2);
  put(bytes + HEAD_CONVERT, head.convert, 2);
  put(bytes + HEAD_BLANK_LIMIT, head.blank_limit, 2);
  put(bytes + HEAD_ENCODING, head.encoding, 2);
  put(bytes + HEAD_ROOM, head.room, 4);
  const uint16_t length = head.name_length > JOURNAL_NAME_MAX ? JOURNAL_NAME_MAX : head.name_length;
  put(bytes + HEAD_NAME_LENGTH, length, 2);
  std::memcpy(bytes + HEAD_NAME, head.name, length);
  put(bytes + HEAD_CHECKSUM, crc32c_extend(0, bytes, HEAD_CHECKSUM), 4);
}

HeadState journal_decode_head(const uint8_t* bytes, uint32_t count, JournalHead* head) {
  bool zeros = true;
  for (uint32_t i = 0; i < count && zeros; ++i) zeros = bytes[i] == 0;
  // A journal made and never written, or whose first write a power loss
  // took: it promises nothing.
  if (zeros) return HeadState::NONE;
  if (count < JOURNAL_HEADER_SPACE || std::memcmp(bytes, HEAD_MARK, MARK_SIZE) != 0 ||
      get32(bytes + HEAD_CHECKSUM) != crc32c_extend(0, bytes, HEAD_CHECKSUM)) {
    return HeadState::DAMAGED;
  }
  JournalHead h{};
  h.device = get(bytes + HEAD_DEVICE, 8);
  h.inode = get(bytes + HEAD_INODE, 8);
  h.birth_seconds = static_cast<int64_t>(get(bytes + HEAD_BIRTH_SECONDS, 8));
  h.birth_nanos = static_cast<int64_t>(get(bytes + HEAD_BIRTH_NANOS, 4));
  h.prefix = get32(bytes + HEAD_PREFIX);
  h.original_size = get32(bytes + HEAD_ORIGINAL_SIZE);
  h.flags = get16(bytes + HEAD_FLAGS);
  h.attributes = get16(bytes + HEAD_ATTRIBUTES);
  h.stamp.seconds = static_cast<int64_t>(get(bytes + HEAD_STAMP_SECONDS, 8));
  h.stamp.nanoseconds = static_cast<int64_t>(get(bytes + HEAD_STAMP_NANOS, 8));
  h.stamp.date = get16(bytes + HEAD_STAMP_DATE);
  h.stamp.time = get16(bytes + HEAD_STAMP_TIME);
  h.convert = get16(bytes + HEAD_CONVERT);
  h.blank_limit = get16(bytes + HEAD_BLANK_LIMIT);
  h.encoding = get16(bytes + HEAD_ENCODING);
  h.room = get32(bytes + HEAD_ROOM);
  h.name_length = get16(bytes + HEAD_NAME_LENGTH);
  // Fields that no writer makes: a journal of another version, or damaged.
  if (h.prefix > h.original_size || h.room > JOURNAL_MOST_ROOM ||
      h.room > h.original_size - h.prefix || h.name_length > JOURNAL_NAME_MAX ||
      (h.flags & ~JOURNAL_FLAGS_KNOWN) != 0 || h.convert > 1 ||
      h.encoding > JOURNAL_ENCODING_LAST || get16(bytes + HEAD_ZERO) != 0 || h.birth_nanos < 0 ||
      h.birth_nanos > 999999999) {
    return HeadState::DAMAGED;
  }
  // What follows the name is zeros, as the writer leaves it.
  for (uint32_t i = HEAD_NAME + h.name_length; i < HEAD_CHECKSUM; ++i) {
    if (bytes[i] != 0) return HeadState::DAMAGED;
  }
  std::memcpy(h.name, bytes + HEAD_NAME, h.name_length);
  h.name[h.name_length] = 0;
  *head = h;
  return HeadState::WHOLE;
}

void journal_encode_record(const JournalRecord& record, uint32_t saved_crc, uint8_t* bytes) {
  std::memset(bytes, 0, JOURNAL_RECORD_SIZE);
  std::memcpy(bytes + RECORD_MARK_AT, RECORD_MARK, MARK_SIZE);
  put(bytes + RECORD_NUMBER, record.number, 8);
  put(bytes + RECORD_KIND, static_cast<uint16_t>(record.kind), 2);
  put(bytes + RECORD_EMPTY_RUN, record.empty_run, 2);
  put(bytes + RECORD_OUTPUT, record.output, 4);
  put(bytes + RECORD_INPUT, record.input, 4);
  put(bytes + RECORD_SAVED, record.saved, 4);
  put(bytes + RECORD_SPAN, record.span, 4);
  put(bytes + RECORD_WRITTEN_CRC, record.written_crc, 4);
  put(bytes + RECORD_INPUT_CRC, record.input_crc, 4);
  put(bytes + RECORD_CHECKSUM, journal_record_checksum(saved_crc, bytes), 4);
  put(bytes + RECORD_NUMBER_AGAIN, record.number, 8);
}

uint32_t journal_record_checksum(uint32_t saved_crc, const uint8_t* bytes) {
  return crc32c_extend(saved_crc, bytes, RECORD_CHECKSUM);
}

bool journal_decode_record(const uint8_t* bytes, const JournalHead& head, uint32_t slot,
                           JournalRecord* record, uint32_t* checksum) {
  if (std::memcmp(bytes + RECORD_MARK_AT, RECORD_MARK, MARK_SIZE) != 0) return false;
  JournalRecord r{};
  r.number = get(bytes + RECORD_NUMBER, 8);
  const uint16_t kind = get16(bytes + RECORD_KIND);
  r.empty_run = get16(bytes + RECORD_EMPTY_RUN);
  r.output = get32(bytes + RECORD_OUTPUT);
  r.input = get32(bytes + RECORD_INPUT);
  r.saved = get32(bytes + RECORD_SAVED);
  r.span = get32(bytes + RECORD_SPAN);
  r.written_crc = get32(bytes + RECORD_WRITTEN_CRC);
  r.input_crc = get32(bytes + RECORD_INPUT_CRC);
  if (r.number == 0 || get(bytes + RECORD_NUMBER_AGAIN, 8) != r.number || r.number % 2 != slot ||
      get32(bytes + RECORD_ZERO) != 0) {
    return false;
  }
  if (r.output < head.prefix || r.saved > head.room) return false;
  if (kind == static_cast<uint16_t>(RecordKind::CUT)) {
    r.kind = RecordKind::CUT;
    if (r.output > head.original_size || r.input != r.output || r.saved != 0 || r.span != 0) {
      return false;
    }
  } else if (kind == static_cast<uint16_t>(RecordKind::CHUNK)) {
    r.kind = RecordKind::CHUNK;
    // The cleaned text never lies after its lines; the saved bytes and the
    // span lie within the file as it was read.
    if (r.output > r.input || r.span == 0 || r.saved > r.span ||
        uint64_t{r.input} + r.span > head.original_size) {
      return false;
    }
  } else {
    return false;
  }
  *record = r;
  *checksum = get32(bytes + RECORD_CHECKSUM);
  return true;
}

bool journal_head_may_name(const uint8_t* bytes, uint32_t count, uint64_t device, uint64_t inode) {
  return count >= HEAD_INODE + 8 && get(bytes + HEAD_DEVICE, 8) == device &&
         get(bytes + HEAD_INODE, 8) == inode;
}

std::optional<uint32_t> journal_pick_slot(const JournalRecord records[2], const bool whole[2]) {
  if (!whole[0] && !whole[1]) return std::nullopt;
  if (whole[0] && whole[1]) return records[1].number > records[0].number ? 1u : 0u;
  return whole[1] ? 1u : 0u;
}

HeadState journal_read_image(const uint8_t* image, uint32_t size, JournalHead* head,
                             JournalRecord* record, bool* has_record) {
  *has_record = false;
  const uint32_t count = size < JOURNAL_HEADER_SPACE ? size : JOURNAL_HEADER_SPACE;
  const HeadState state = journal_decode_head(image, count, head);
  if (state != HeadState::WHOLE) return state;
  JournalRecord records[2]{};
  bool whole[2] = {false, false};
  for (uint32_t slot = 0; slot < 2; ++slot) {
    const uint32_t at = journal_slot_place(head->room, slot) + head->room;
    if (uint64_t{at} + JOURNAL_RECORD_SIZE > size) continue;
    uint32_t checksum = 0;
    if (!journal_decode_record(image + at, *head, slot, &records[slot], &checksum)) continue;
    const uint32_t saved_crc =
        crc32c_extend(0, image + at - records[slot].saved, records[slot].saved);
    whole[slot] = journal_record_checksum(saved_crc, image + at) == checksum;
  }
  const std::optional<uint32_t> slot = journal_pick_slot(records, whole);
  if (slot) {
    *record = records[*slot];
    *has_record = true;
  }
  return state;
}
