// The same-file test: whether two names lead to one file, through DOS's
// canonical names. One of the engine's file tests before a file is read, it
// lives here in storage, below the engine, because the temporary-name search
// of the work directory needs it too; engine/file_tests.h offers it with the
// others.
#pragma once

// True when the two names lead to one file (also when the first has no
// canonical name); false when they differ or only the second has none.
bool same_file(const char* first, const char* second);
