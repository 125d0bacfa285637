// Keeping the cleaned text of a file rewritten in place: once the file has
// been cut, the text beyond its unchanged prefix lives only in the store and
// the temporary file, which the release gives up. When the rewrite fails, the
// whole cleaned text is saved to a rescue file that replaces nothing. Used
// where rewrites are not journalled (engine/journal.h); with the journal,
// the next run finishes the rewrite from it.
#pragma once

// A write failed while the file in hand was rewritten in place, after the
// file was cut. Closes the failed output (OUTPUT_OPEN cleared), then writes
// the whole cleaned text (write_cleaned_text) to a new file of its owner
// alone, named after the input with the extension R01 .. R99 (the first name
// that is free), in the work directory, else beside the input; a rescue file
// written short is deleted. Puts its full name, or the news that nothing
// could be saved, into fatal_note for the fatal line; when nothing could be
// saved, a temporary file is kept (TEMP_EXISTS cleared) and named, as it
// holds cleaned text that is nowhere else. The caller ends the run
// with fatal_exit. REQUIRES: the store and the temporary file still held.
void rescue_cleaned_text();
