// The release of the file in hand: the one place where what the RunState
// bits say is held (records/current_file.h) is let go.
#pragma once

// Closes, frees and deletes exactly what the RunState bits say is held, in
// the fixed order (closes before deletes; the temporary file deleted before
// its name is cut off the work path), then clears the file bits. Never fails.
void release_file_resources();
