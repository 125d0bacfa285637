// The journal of a rewrite in place: while a file is written over, a file
// outside it says where the rewrite can start again and holds the bytes of
// the file that a new start needs and the rewrite overwrites, so that a run
// that dies in the middle of the rewrite loses nothing; the next run on the
// file finishes the rewrite from it.
#pragma once
#include <cstdint>

#include "storage/dos_files.h"

// Whether in-place rewrites are journalled: set by the build (ZIVRA_JOURNAL,
// off only to measure what the journal costs).
extern const bool journal_in_use;
// True when the machine setting sync=on asks for rewrites that survive a
// power loss: the journal, the rewritten file and the journal's directory
// are then flushed to the disk before each is relied on, in this order:
// the journal whole, its directory (the journal made), before the file is
// touched; the saved bytes of a record, then the record, before the bytes
// it covers are written; those bytes before the next record; the file
// whole with its cut, stamp and attributes before its journal is cleared
// or deleted; the directory again once it is deleted.
bool journal_flushed();

// What the journal records besides the text: the option t stamp and the
// option a attributes that the rewrite gives the file at its end.
inline constexpr uint16_t JOURNAL_KEEP_TIME = 0x0001;        // stamp is set after the write
inline constexpr uint16_t JOURNAL_KEEP_ATTRIBUTES = 0x0002;  // attributes are set after it

// True when name (the last part of a path, code page 932) is a journal's:
// "~ZJ", 16 hexadecimal digits, ".ZVJ". Target searches pass such names over.
bool is_journal_name(const char* name);

// Looks for a journal that an earlier run left for the file in hand, beside
// it and in the work directory: the file's own, and the directory's when its
// header names this file. REQUIRES: the input is open (INPUT_OPEN),
// current_file.read_identity holds its identity, the work buffer is held;
// attributes are the file's attributes now.
// - None, or one that is not this file's (another file's, another user's):
//   -1, nothing done.
// - One without a complete record (the run died before it touched the
//   file): deleted; -1.
// - One of this very file with a complete record: the rewrite is finished
//   from it (the text from the record's place on cleaned again from the
//   file with the options the journal records, written on, the file cut
//   after it, the stamp and attributes it records given), the journal
//   deleted, the line of report_journal_finished written,
//   current_file.read_identity taken anew; -2. A failure once the file is
//   touched ends the run with fatal_exit, the journal kept and named in the
//   fatal line; a user abort (Ctrl-C) while it is finished keeps the journal
//   for the next run: -3.
// - One that cannot be used (the file no longer has the size the record
//   needs, or cannot be opened for writing): kept; the per-file error code
//   to refuse the file with.
int16_t journal_finish_left(uint8_t attributes);

// Makes the journal of the rewrite in place about to be made: the kept
// start of prefix bytes of a file of original_size bytes, the options of the
// cleaning, flags (JOURNAL_KEEP_*), stamp and attributes, and room for its
// records, written whole. Beside the file, else in the work directory: the
// directory's journal ("~ZJ0000000000000000.ZVJ", the one this run holds
// from the file before, or a new one), else, where that name is taken, the
// file's own; a new file of its owner alone that replaces nothing. -1: made (JOURNAL_OPEN and
// JOURNAL_EXISTS set: the release deletes it until journal_keep); otherwise
// the per-file error code (FILE_ERROR_OPEN_TEMP no journal could be made,
// FILE_ERROR_DISK_FULL_TEMP it could not be written whole). Ends the run
// with fatal_exit when a write fails outright, as for the temporary file.
int16_t journal_create(uint32_t prefix, uint32_t original_size, uint16_t flags,
                       const FileStamp& stamp, uint16_t attributes);
// The rewrite is about to touch the file: from now on the journal outlives
// any failure (JOURNAL_EXISTS cleared).
void journal_keep();
// Writes the cleaned text (the chunks put away, cleaned_chunk_bytes) to
// current_file.output_handle at its position, the end of the kept start,
// each chunk after a record in the journal of where the rewrite can start
// again and of the bytes of the file it overwrites that a new start still
// needs; then a record that only the cut is left. 0 done, 1 a write wrote
// fewer bytes than asked, 2 a read, write or flush failed.
uint16_t journal_rewrite();
// The file holds its whole cleaned text: the journal is closed and deleted;
// a directory's journal is kept open instead, its records cleared, for the
// next file whose journal goes to the same directory (journal_create takes it
// when its name still leads to it).
void journal_delete();
// The end of the run: the directory's journal held from file to file, if
// any, closed and deleted (not when its name leads elsewhere now).
void journal_release_held();
// Puts into fatal_note that the rewrite of the file in hand can be finished
// from its journal and that the next run on the file finishes it.
void journal_note();
