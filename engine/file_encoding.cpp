// The encoding of the file in hand by option j: as the user says, or decided
// from the file's whole text in a pass of its own before the cleaning.
#include "engine/file_encoding.h"

#include "engine/encoding_guess.h"
#include "records/current_file.h"
#include "records/run_settings.h"
#include "storage/dos_files.h"

namespace {

// The decision on the whole text of the open input of size bytes, read
// chunk by chunk into the room bytes at buffer.
EncodingDecision decide_input(uint32_t size, uint8_t* buffer, uint16_t room) {
  EncodingGuess guess;
  encoding_guess_start(&guess);
  for (uint32_t at = 0; at < size;) {
    const uint32_t left = size - at;
    const uint16_t most = static_cast<uint16_t>(left < room ? left : room);
    const uint16_t got = fs_read_at(current_file.input_handle, buffer, most, at);
    if (got == FS_FAIL) fatal_exit(Fatal::UNKNOWN);
    // A file cut shorter while in hand: its cleaning pass reads what is left.
    if (got == 0) break;
    encoding_guess_bytes(&guess, buffer, got);
    at += got;
  }
  return encoding_guess_end(guess);
}

}  // namespace

std::optional<FileError> settle_file_encoding(uint32_t size, uint8_t* buffer, uint16_t room) {
  current_file.encoding = FILE_SHIFT_JIS;
  switch (run_settings.text_encoding) {
    case TEXT_EUC:
      current_file.encoding = FILE_EUC_JP;
      return std::nullopt;
    case TEXT_UTF8:
      current_file.encoding = FILE_UTF_8;
      return std::nullopt;
    case TEXT_DECIDED:
      break;
    default:
      return std::nullopt;
  }
  switch (decide_input(size, buffer, room)) {
    case EncodingDecision::ASCII:
    case EncodingDecision::SHIFT_JIS:
      return std::nullopt;
    case EncodingDecision::EUC_JP:
      current_file.encoding = FILE_EUC_JP;
      return std::nullopt;
    case EncodingDecision::UTF_8:
      current_file.encoding = FILE_UTF_8;
      return std::nullopt;
    case EncodingDecision::BINARY:
      return FileError::BINARY;
    case EncodingDecision::UNDECIDED:
      break;
  }
  return FileError::ENCODING_UNDECIDED;
}

bool utf8_text_refused() {
  return run_settings.text_encoding == TEXT_SJIS_DEFAULT;
}
