// The encoding of the file in hand by option j: as the user says, or decided
// from the file's whole text in a pass of its own before the cleaning.
#include "engine/file_encoding.h"

#include <atomic>

#include "engine/encoding_guess.h"
#include "records/current_file.h"
#include "records/run_settings.h"
#include "storage/dos_files.h"

namespace {

// A file of this size or more is looked at where the host keeps its bytes
// (a view), without copying them into the work buffer.
constexpr uint32_t VIEW_FROM = 256u << 10;
constexpr uint32_t VIEW_WINDOW = 16u << 20;  // bytes of the file in view at once

// The text fed from views of the input, window by window.
struct ViewedText {
  EncodingGuess guess;
  uint32_t size;        // of the file
  uint32_t at;          // the next window starts here
  const uint8_t* view;  // the view in hand; null for none
  bool whole;           // every byte was fed
};

void look_at_text(void* context) {
  ViewedText& text = *static_cast<ViewedText*>(context);
  while (text.at < text.size) {
    const uint32_t left = text.size - text.at;
    const uint32_t length = left < VIEW_WINDOW ? left : VIEW_WINDOW;
    fs_end_view(text.view);
    text.view = fs_view(current_file.input_handle, text.at, length);
    if (!text.view) return;
    // A fault in the view goes straight back to the caller, which then
    // reads the file from its start.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    encoding_guess_bytes(&text.guess, text.view, length);
    text.at += length;
  }
  text.whole = true;
}

// The decision on the whole text of the open input of size bytes: from
// views of it, or read chunk by chunk into the room bytes at buffer when
// the host gives no view or a byte of one could not be had.
EncodingDecision decide_input(uint32_t size, uint8_t* buffer, uint16_t room) {
  if (size >= VIEW_FROM) {
    ViewedText text{};
    encoding_guess_start(&text.guess);
    text.size = size;
    const bool looked = fs_look_at_view(look_at_text, &text);
    fs_end_view(text.view);
    if (looked && text.whole) return encoding_guess_end(text.guess);
  }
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
  return take_encoding_decision(decide_input(size, buffer, room));
}

std::optional<FileError> take_encoding_decision(EncodingDecision decision) {
  switch (decision) {
    case EncodingDecision::ASCII:
    case EncodingDecision::SHIFT_JIS:
      current_file.encoding = FILE_SHIFT_JIS;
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
