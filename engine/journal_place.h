// Where journals lie and how a run takes one: their names, the places they
// go to (beside the file, else the user's own state place), the lock that
// keeps one journal to one run, the index entries that let a run find a
// journal from any directory and through any name of the file, and the
// directory's journal that a run keeps from file to file. Used by the
// journal's writer and by its finishing pass.
//
// The directory's journal ("~ZJ0000000000000000.ZVJ") goes through these
// states, each held under its lock by one run:
//   made      created (a name that is taken is never replaced), locked, its
//             name checked to lead to it, its header written with a record;
//   kept      its records cleared and the header's file set to none, open
//             and locked between files: it promises nothing;
//   taken     made again for the next file of the same directory, when its
//             name still leads to it;
//   released  at the end of the run (or when another directory's is made):
//             closed, and deleted where its name still leads to it.
// A run that dies leaves it unlocked: a later run finds it, takes its lock
// and finishes the file its header names, or deletes it when it names none.
#pragma once
#include <cstdint>

#include "engine/journal_format.h"
#include "storage/dos_files.h"

// True when name (the last part of a path, code page 932) is a journal's or
// an index entry's: "~ZJ" or "~ZL", 16 hexadecimal digits, ".ZVJ" or ".ZVL".
// Target searches pass such names over.
bool is_journal_name(const char* name);

// A journal opened and locked by this run.
struct JournalHandle {
  uint16_t handle;     // open to read and write, locked
  char path[128];      // its name
  bool shared;         // the directory's journal
  bool in_user_place;  // in the user's own state place, not beside the file
  bool fresh;          // made by this call (not the directory's journal taken again)
};

// Makes the names of the directory of the file at path durable (a file made
// there or deleted stays so after a power loss). 0 / FS_FAIL.
uint16_t flush_directory_of(const char* path);

// What a look for a left journal of the file in hand found.
enum class LeftFound {
  NONE,     // none of this file's (journals of other files and empty ones left alone or removed)
  FOUND,    // a journal whose header names this file, open and locked in *found, head read
  BUSY,     // a journal that names this file is locked by another run
  UNREAD,   // a journal that may be this file's could not be read
  DAMAGED,  // the file's own journal cannot be read, or is that of an earlier file of its
            // inode: never used, kept
};
// Looks beside the file (current_file.path) and in the user's own place
// (listed once per run) for a journal whose header names the file of
// current_file.read_identity (device, inode and birth time). A journal
// with no header at all, or whose header names no file, is removed once
// locked where may_delete (not in a check run, which writes nothing).
// REQUIRES: read_identity holds the input's identity.
LeftFound journal_find_left(JournalHandle* found, JournalHead* head, bool may_delete);

// Makes and locks a new journal for the file in hand: beside it (the
// directory's journal where this run holds it or its name is free, else
// the file's own), else in the user's own place, in that order; each tried
// where the one before cannot be made. Writes nothing into it. True made;
// false when none could be made. skip_places:
// places not to try (where the journal did not fit before): 0 none, 1 the
// one beside the file.
bool journal_make(uint16_t skip_places, JournalHandle* made);
// Gives up a journal just made whose first write did not fit its disk:
// closed and deleted (a directory's journal of this run is kept instead).
void journal_unmake(const JournalHandle& made);
// The journal of the finished file is done with: a directory's journal is
// kept for the next file, its records and its file cleared by the caller
// first (keep true); any other closed and deleted, with its index entry.
void journal_done(const JournalHandle& made, bool keep);
// The start of a run: the user's own place looked at, once for the run
// (before any search of the targets begins).
void journal_start_run();
// The end of the run: the directory's journal kept from file to file, if
// any, closed and deleted (not when its name leads elsewhere now).
void journal_release_held();

// Where the file in hand has more than one name or its journal does not lie
// beside it, an index entry in the user's own place that leads to the
// journal (made before the file is touched, removed with the journal).
// True when none is needed or it was made.
bool journal_index_add(const JournalHandle& made);
void journal_index_remove();

// The directory beside the file in hand (its path up to its last separator).
void beside_directory(char* directory);
