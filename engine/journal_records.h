// The journal of the file in hand as the writer and the finishing pass both
// use it: the journal open for it, the records written into it, and the
// copies through the cleaned area. Internal to the journal's units.
#pragma once
#include <cstdint>

#include "engine/journal.h"
#include "engine/journal_place.h"

// The journal open for the file in hand (JOURNAL_OPEN), its room and the
// number of its next record.
extern JournalHandle journal_in_hand;
extern uint32_t journal_room;
extern uint64_t next_record;

// Writes count bytes at data to handle at position, its own position
// unchanged (one call a piece, no seek); with position NO_POSITION at its
// own position, which moves on. A count of 0 writes nothing: a DOS write of
// 0 bytes would cut the file at its position.
inline constexpr uint32_t NO_POSITION = 0xFFFFFFFFu;
WriteResult journal_put_bytes(uint16_t handle, uint32_t position, const void* data, uint32_t count);
// Copies count bytes from position from of source to position to of target
// in pieces through the cleaned area; *crc (when not null) extended with
// them. to NO_POSITION: nothing written, the bytes only read (and summed).
WriteResult journal_copy_bytes(uint16_t source, uint32_t from, uint16_t target, uint32_t to,
                               uint32_t count, uint32_t* crc);
// Writes record into its slot of the journal in hand, its saved bytes just
// before it: from saved_bytes, in one write with the record where they fit a
// page; or, with saved_bytes null, copied from the input at the record's
// input place. Flushed when the build flushes the journal.
WriteResult journal_put_record(const JournalRecord& record, const uint8_t* saved_bytes);
// The end of a failure once the file has been touched: the journal is kept
// and named, the run ends.
[[noreturn]] void journal_fail_kept();
// Makes current_file's journal fields and RunState bits follow journal_in_hand.
void journal_record_open(const JournalHandle& journal);
