// What a write of the engine came to: the one result of every write of the
// cleaned text (to the output, a rescue file, the journal) and of the cut
// after it.
#pragma once

enum class WriteResult {
  DONE,    // every byte written
  SHORT,   // a write wrote fewer bytes than asked (the disk is full)
  FAILED,  // a read, write or flush failed
};
