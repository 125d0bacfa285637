// Option j for the file in hand: the encoding its text is cleaned as, set in
// current_file.encoding before the text is read for cleaning.
#pragma once
#include <cstdint>
#include <optional>

#include "console/messages.h"
#include "engine/encoding_guess.h"

// Sets current_file.encoding as run_settings.text_encoding says: Shift-JIS
// for j0 and jS, EUC-JP for jE, UTF-8 for jU; for j1 the decision on the
// whole text of the open input (size bytes, read again from its start
// through the room bytes at buffer): Shift-JIS for pure ASCII. None when the
// file is to be cleaned; FileError::BINARY (a NUL byte, a UTF-16 byte-order
// mark) or FileError::ENCODING_UNDECIDED when it is to be refused untouched.
// A read that fails ends the run (Fatal::UNKNOWN).
std::optional<FileError> settle_file_encoding(uint32_t size, uint8_t* buffer, uint16_t room);
// Sets current_file.encoding by a decision on a whole text: Shift-JIS for
// pure ASCII. None when the text is to be cleaned; FileError::BINARY (a NUL
// byte, a UTF-16 byte-order mark) or FileError::ENCODING_UNDECIDED when it is
// to be refused untouched.
std::optional<FileError> take_encoding_decision(EncodingDecision decision);
// True when text that the UTF-8 test finds to be UTF-8 is refused: under j0
// only, where every file is Shift-JIS and UTF-8 text would be broken by it.
bool utf8_text_refused();
