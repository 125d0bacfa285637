// The journal's bytes: one table of where each field of its header and of
// its records lies, their encoding and the checks a reader makes before a
// journal is believed. Used by the writer, by the reader and by the fuzz
// target that feeds the reader arbitrary journals; touches no file.
//
// A journal is one file: a header, then two slots that the records take in
// turn, so that the record before stays whole while the next is written. A
// slot holds room bytes for saved bytes of the file, which end where its
// record begins, then the record (RECORD_SPACE bytes in all). Numbers are
// little-endian; offsets are those of the tables below.
#pragma once
#include <cstdint>
#include <optional>

#include "storage/dos_files.h"

// What the header records besides the text (flags).
inline constexpr uint16_t JOURNAL_KEEP_TIME = 0x0001;        // stamp is set after the write
inline constexpr uint16_t JOURNAL_KEEP_ATTRIBUTES = 0x0002;  // attributes are set after it
// The run clears the file's read-only bit for the rewrite (attributes holds
// the file's attributes before): any end but the whole rewrite sets it back.
inline constexpr uint16_t JOURNAL_READ_ONLY_CLEARED = 0x0004;
inline constexpr uint16_t JOURNAL_FLAGS_KNOWN =
    JOURNAL_KEEP_TIME | JOURNAL_KEEP_ATTRIBUTES | JOURNAL_READ_ONLY_CLEARED;
// The highest encoding a header may name (TextEncoding's UTF-8): a journal
// naming another was not written by this version, and is never believed.
inline constexpr uint16_t JOURNAL_ENCODING_LAST = 2;

// The kinds of record.
enum class RecordKind : uint16_t {
  CHUNK = 1,  // the cleaned text of the lines from the input place goes to the output place next
  CUT = 2,    // the whole text is written: only the cut after it is left
};

inline constexpr uint32_t JOURNAL_HEADER_SPACE = 256;  // the header, its name and its checksum
inline constexpr uint32_t JOURNAL_RECORD_SIZE = 60;
inline constexpr uint32_t JOURNAL_RECORD_SPACE = 64;  // a slot's room for its record
inline constexpr uint16_t JOURNAL_NAME_MAX = 127;     // bytes of the canonical name kept
// The most room a journal has: 32 chunks of the largest size.
inline constexpr uint32_t JOURNAL_MOST_ROOM = 32 * 0xFFFFu;

// The header: which file the journal belongs to and what its rewrite does.
struct JournalHead {
  uint64_t device;         // the file: host device
  uint64_t inode;          // host inode
  int64_t birth_seconds;   // its birth time (0 where the host keeps none)
  int64_t birth_nanos;     //
  uint32_t prefix;         // the kept start: bytes of the file the rewrite leaves as they are
  uint32_t original_size;  // the file's size when it was read
  FileStamp stamp;         // its time stamp then (option t gives it back)
  uint16_t flags;          // JOURNAL_* flags
  uint16_t attributes;     // its attributes before the run touched them
  uint16_t convert;        // 1: option z (full-width spaces turned into two spaces)
  uint16_t blank_limit;    // option l
  uint16_t encoding;       // the text's encoding: that of TextEncoding (0 Shift-JIS, also
                           // for pure ASCII; 1 EUC-JP; 2 UTF-8)
  uint32_t room;           // bytes of saved file text a slot holds
  uint16_t name_length;    // bytes of name: the file's canonical name, only a hint
  char name[JOURNAL_NAME_MAX + 1];
};

// A record: where the rewrite stands.
struct JournalRecord {
  uint64_t number;       // 1, 2, ...; its slot is number % 2
  RecordKind kind;       //
  uint16_t empty_run;    // empty lines that had stayed before the lines from the input place
  uint32_t output;       // where the cleaned text from the input place goes (CUT: its end)
  uint32_t input;        // where those lines begin in the file (CUT: as output)
  uint32_t saved;        // bytes of the file from input saved in the slot, before the record
  uint32_t span;         // bytes of the file from input that input_crc covers (CUT: 0)
  uint32_t written_crc;  // CRC-32C of the cleaned text from the kept start to output
  uint32_t input_crc;    // CRC-32C of the span's bytes as they were read
};

// Where slot (0 or 1) of a journal with room begins, where the record of
// number lies, and the journal's whole size.
uint32_t journal_slot_place(uint32_t room, uint32_t slot);
uint32_t journal_record_place(uint32_t room, uint64_t number);
uint32_t journal_size(uint32_t room);

// The header's bytes (JOURNAL_HEADER_SPACE of them, its checksum last).
void journal_encode_head(const JournalHead& head, uint8_t* bytes);

// What a reader makes of a journal's first bytes.
enum class HeadState {
  NONE,     // nothing was ever written whole: no bytes, or zeros only
  DAMAGED,  // a mark, but a checksum or a field that does not hold: never believed
  WHOLE,    // a whole header
  UNREAD,   // its bytes could not be read: nothing is known of it
};
// Reads the header from the count bytes at bytes (the journal's first
// bytes, at most JOURNAL_HEADER_SPACE). WHOLE fills head.
HeadState journal_decode_head(const uint8_t* bytes, uint32_t count, JournalHead* head);

// The record's bytes (JOURNAL_RECORD_SIZE); saved_crc is the CRC-32C of its
// saved bytes, which its checksum covers with the record.
void journal_encode_record(const JournalRecord& record, uint32_t saved_crc, uint8_t* bytes);
// Reads the record at bytes (JOURNAL_RECORD_SIZE) of slot of a journal with
// head: true when it is whole and its places fit the header; *checksum gets
// the checksum it carries, which the caller compares with
// journal_record_checksum once it has read the saved bytes.
bool journal_decode_record(const uint8_t* bytes, const JournalHead& head, uint32_t slot,
                           JournalRecord* record, uint32_t* checksum);
// The checksum a record's bytes at bytes must carry when its saved bytes
// have the CRC-32C saved_crc.
uint32_t journal_record_checksum(uint32_t saved_crc, const uint8_t* bytes);

// Which of the two slots holds the record to believe: the later of the
// whole ones (whole[i]: slot i's record and its saved bytes check out). None
// when neither does.
std::optional<uint32_t> journal_pick_slot(const JournalRecord records[2], const bool whole[2]);

// True when the count bytes of a header that is not WHOLE still hold, at
// the places every version of the header has them, the device and inode
// given: a damaged journal that may be that file's.
bool journal_head_may_name(const uint8_t* bytes, uint32_t count, uint64_t device, uint64_t inode);

// A journal wholly in memory (size bytes at image), read as a journal file
// is: WHOLE with a record to believe in *record; WHOLE with *has_record
// false when it has none; NONE or DAMAGED as journal_decode_head says.
HeadState journal_read_image(const uint8_t* image, uint32_t size, JournalHead* head,
                             JournalRecord* record, bool* has_record);
