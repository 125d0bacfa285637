// The journal of a rewrite in place: before a file is written over, the
// cleaned text that will follow its kept start is put on disk outside it,
// so that a run that dies in the middle of the rewrite loses nothing; the
// next run on the file finishes the rewrite from it.
#pragma once
#include <cstdint>

#include "storage/dos_files.h"

// Whether in-place rewrites are journalled, and whether the journal and the
// rewritten file are flushed to the disk (fdatasync) before they are relied
// on. Set by the build (ZIVRA_JOURNAL, ZIVRA_JOURNAL_SYNC).
extern const bool journal_in_use;
extern const bool journal_flushed;

// What the journal records besides the text: the option t stamp and the
// option a attributes that the rewrite gives the file at its end.
inline constexpr uint16_t JOURNAL_KEEP_TIME = 0x0001;        // stamp is set after the write
inline constexpr uint16_t JOURNAL_KEEP_ATTRIBUTES = 0x0002;  // attributes are set after it

// True when name (the last part of a path, code page 932) is a journal's:
// "~ZJ", 16 hexadecimal digits, ".ZVJ". Target searches pass such names over.
bool is_journal_name(const char* name);

// Looks for a journal that an earlier run left for the file in hand, beside
// it and in the work directory. REQUIRES: the input is open (INPUT_OPEN),
// current_file.read_identity holds its identity, the work buffer is held;
// attributes are the file's attributes now.
// - None, or one that is not this file's (another file's, another user's):
//   -1, nothing done.
// - One cut short (the run died while writing it, before the file was
//   touched): deleted; -1.
// - A complete one of this very file: the rewrite is finished from it (the
//   text written after the kept start, the file cut there, the stamp and
//   attributes it records given), the journal deleted, the line of
//   report_journal_finished written, current_file.read_identity taken anew;
//   -2. A failure once the file is touched ends the run with fatal_exit,
//   the journal kept and named in the fatal line.
// - A complete one that cannot be used (the file is shorter than the kept
//   start, or cannot be opened for writing): kept; the per-file error code
//   to refuse the file with.
int16_t journal_finish_left(uint8_t attributes);

// Writes the journal of the rewrite in place about to be made: the kept
// start of prefix bytes, then cleaned_length bytes of cleaned text (the store
// and the temporary file), with flags (JOURNAL_KEEP_*), stamp and
// attributes. Beside the file, else in the work directory; a new file of
// its owner alone that replaces nothing. -1: complete on disk (JOURNAL_EXISTS
// set: the release deletes it until journal_keep); otherwise the per-file
// error code (FILE_ERROR_OPEN_TEMP no journal could be made,
// FILE_ERROR_DISK_FULL_TEMP it could not be written whole). Ends the run
// with fatal_exit when a write fails outright, as for the temporary file.
int16_t journal_write(uint32_t prefix, uint32_t cleaned_length, uint16_t flags,
                      const FileStamp& stamp, uint16_t attributes);
// The rewrite is about to touch the file: from now on the journal outlives
// any failure (JOURNAL_EXISTS cleared).
void journal_keep();
// The file holds its whole cleaned text: the journal is deleted.
void journal_delete();
// Puts into fatal_note that the cleaned text of the file in hand is kept in
// its journal and that the next run on the file finishes the rewrite.
void journal_note();
