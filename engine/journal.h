// The journal of a rewrite in place: while a file is written over, a file
// outside it says where the rewrite can start again and holds the bytes of
// the file that a new start needs and the rewrite overwrites, so that a run
// that dies in the middle of the rewrite loses nothing; the next run on the
// file finishes the rewrite from it.
//
// What it guarantees:
// - A run that dies at any point (a kill, a crash, a fatal error) leaves the
//   file with its old text, or with its whole cleaned text, or torn with a
//   journal from which the next run on the file finishes the rewrite; with
//   read-only given back where the run had cleared it.
// - A journal is applied only to the very state the dead run left: the same
//   file (device, inode and birth time), the cleaned text written so far
//   and the bytes still to be cleaned as the record's checksums say. A file
//   put back from a backup, edited or replaced since, and a file that took
//   the inode of a deleted one, are never written from it: "journal does not
//   match." and the journal stays for the user to settle.
// - One run at a time: a journal is locked by the run that makes it from
//   before it holds anything until it is deleted; a file whose journal
//   another run holds is "busy." and left alone.
// - Without the machine's flushing (the default) the journal guards against
//   a dying process, not a power loss: the host may lose written pages that
//   were never flushed. With flushing, the journal, the file and their
//   directory are made durable in the order a power loss needs.
// Its format is in journal_format.h, its places and lock in journal_place.h,
// its finishing pass in journal_finish.cpp.
#pragma once
#include <cstdint>
#include <optional>

#include "console/messages.h"
#include "engine/journal_format.h"
#include "engine/write_result.h"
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

// What became of a journal an earlier run left for the file in hand.
enum class LeftOutcome {
  NONE,            // there is none: the file is cleaned as usual
  READ_ONLY_BACK,  // none, but a dead run had cleared the file's read-only bit: set again
  FINISHED,        // the rewrite was finished from it: the file is done for this run
  ABORTED,         // the user typed Ctrl-C while it was finished: the journal stays
  REFUSED,         // the file is refused with error, untouched, the journal kept
  WAITS,           // (check run) a rewrite waits to be finished: nothing touched
};
struct LeftJournal {
  LeftOutcome outcome;  //
  FileError error;      // REFUSED: the per-file error code; unused otherwise
};

// Looks for a journal that an earlier run left for the file in hand and
// finishes the rewrite from it (journal_find_left has the places). A
// journal with a whole record whose checksums agree with the file is
// finished: the saved bytes put back, the text from its place on cleaned
// again with the options it records, written on, the file cut, its stamp
// and attributes given as it records, the journal deleted and the line of
// report_journal_finished written: FINISHED. A journal of this file with no
// whole record (the run died before it touched the text) gives the file its
// read-only bit back where that run had cleared it and is deleted: NONE. A
// failure once the file is touched ends the run with fatal_exit, the journal
// kept and named. REQUIRES: the input is open (INPUT_OPEN),
// current_file.read_identity holds its identity, the work buffer is held;
// attributes are the file's attributes now.
LeftJournal journal_finish_left(uint8_t attributes);
// The same look for a check run, which writes nothing: WAITS when a
// journal of this file holds a rewrite to finish that matches the file;
// REFUSED with the code the next run would refuse the file with: BUSY when
// another run holds the journal, JOURNAL_MISMATCH when it is damaged or of
// another state of the file, JOURNAL_OPEN when it cannot be read; NONE
// otherwise.
LeftJournal journal_look_left();

// Makes the journal of the rewrite in place about to be made: the kept
// start of prefix bytes of a file of original_size bytes, the options of the
// cleaning, flags (JOURNAL_KEEP_*, JOURNAL_READ_ONLY_CLEARED), stamp and the
// file's attributes, and room for its records, written whole, with the
// record before the first chunk. Beside the file, else in the user's own
// place (journal_make). None: made (JOURNAL_OPEN and JOURNAL_EXISTS set: the
// release deletes it until journal_keep); otherwise the per-file error code
// (FileError::JOURNAL_OPEN no journal could be made, FileError::JOURNAL_FULL
// none had room). Ends the run with fatal_exit when a write fails outright.
std::optional<FileError> journal_create(uint32_t prefix, uint32_t original_size, uint16_t flags,
                                        const FileStamp& stamp, uint16_t attributes);
// The rewrite is about to touch the file: from now on the journal outlives
// any failure (JOURNAL_EXISTS cleared).
void journal_keep();
// Writes the cleaned text to current_file.output_handle at its position,
// the end of the kept start: the file of original_size bytes, open on
// current_file.input_handle, cleaned again chunk by chunk from there as the
// pass that measured it did (the places of cleaned_place), each group of
// chunks after a record in the journal of where the rewrite can start again
// and of the bytes of the file it overwrites that a new start still needs;
// then a record that only the cut is left. No Ctrl-C stops it. DONE; SHORT a
// write wrote fewer bytes than asked; FAILED a read, write or flush failed,
// or the file no longer gives the chunks that were measured.
WriteResult journal_rewrite(uint32_t original_size);
// journal_rewrite for a file whose measuring pass kept no places (it only
// tested the file and stopped cleaning at the first change): each chunk's
// record is made as the chunk is cleaned, from the chunk as read, the first
// after run_before empty lines (those that end the kept start). DONE with
// *total the bytes of the cleaned file (the kept start included); SHORT and
// FAILED as journal_rewrite (FAILED also when the file no longer gives
// whole lines or holds a 0x00 byte). Used only where the journal is not
// flushed: a flushed record covers many chunks, which the places give.
WriteResult journal_rewrite_measuring(uint32_t original_size, uint16_t run_before, uint32_t* total);
// The file holds its whole cleaned text: the journal is deleted; a
// directory's journal is kept open instead, its records and its file
// cleared, for the next file whose journal goes to the same directory.
void journal_delete();
// The start of a run: the user's own place, where journals of files whose
// directories took none lie, looked at once for the run.
void journal_start_run();
// The end of the run: the directory's journal held from file to file, if
// any, closed and deleted (not when its name leads elsewhere now).
void journal_release_held();
// Puts into fatal_note that the rewrite of the file in hand can be finished
// from its journal and that the next run on the file finishes it.
void journal_note();
// True when name (the last part of a path) is a journal's or an index
// entry's: target searches pass such names over.
bool is_journal_name(const char* name);
