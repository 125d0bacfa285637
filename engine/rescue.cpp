// The rescue of a failed rewrite in place: the whole cleaned text saved to a
// file that replaces nothing, and its name for the fatal line.
#include "engine/rescue.h"

#include <cstdio>
#include <cstring>

#include "console/messages.h"
#include "console/sjis.h"
#include "engine/cleaned_text.h"
#include "records/current_file.h"
#include "records/run_settings.h"
#include "storage/dos_files.h"

namespace {

// Highest number tried for a rescue file's extension (R01 .. R99).
constexpr int RESCUE_TRIES = 99;

// Tries to create the rescue file in directory (a path ending in a separator)
// under stem and the extensions R01 .. R99; the first name that does not
// exist yet is taken. Writes the whole cleaned text there through the output
// handle (the unchanged prefix read back from the input, which still holds
// it). True with name holding the rescue file's name when every byte was
// written; a rescue file written short is deleted.
bool rescue_into(const char* directory, const char* stem, char* name) {
  uint16_t dir_length = text_length(directory);
  if (dir_length + 4 + 1 > PATH_BUFFER - 1) return false;
  char* end = text_copy(name, directory) + dir_length;
  // The stem is cut (never inside a double-byte character) to fit the buffer.
  sjis_copy_bounded(end, stem, static_cast<uint16_t>(PATH_BUFFER - 1 - dir_length - 4));
  end += text_length(end);
  for (int number = 1; number <= RESCUE_TRIES; ++number) {
    std::snprintf(end, 5, ".R%02d", number);
    uint16_t handle = fs_create_private(name);
    if (handle == FS_FAIL) {
      if (fs_get_attr(name) != FS_FAIL) continue;  // taken: try the next number
      return false;                                // the directory cannot take a file
    }
    current_file.output_handle = handle;
    run_state |= OUTPUT_OPEN;
    const WriteResult result = write_cleaned_text();
    fs_close(handle);
    run_state &= static_cast<uint16_t>(~OUTPUT_OPEN);
    if (result == WriteResult::DONE) return true;
    fs_delete(name);
    return false;
  }
  return false;
}

}  // namespace

void rescue_cleaned_text() {
  // The failed output's handle is given up first: the rescue file takes its
  // place in the record while it is written.
  if (run_state & OUTPUT_OPEN) {
    fs_close(current_file.output_handle);
    run_state &= static_cast<uint16_t>(~OUTPUT_OPEN);
  }
  char directory[PATH_BUFFER];
  char stem[PATH_BUFFER];
  char name[PATH_BUFFER];
  // The input's name without its extension.
  sjis_copy_bounded(directory, current_file.path, PATH_BUFFER - 1);
  to_slashes(directory);
  char* slash = std::strrchr(directory, '/');
  text_copy(stem, slash ? slash + 1 : directory);
  char* dot = std::strchr(stem, '.');
  if (dot && dot != stem) *dot = 0;
  if (stem[0] == 0 || stem[0] == '.') text_copy(stem, "ZIVRA");

  // The work directory, without the temporary file's name while spilling.
  text_copy(directory, run_settings.work_path);
  if (run_state & SPILLING) cut_file_name(directory, nullptr);
  bool saved = rescue_into(directory, stem, name);
  if (!saved) {
    // Beside the input: its path up to its last separator (none: the
    // current directory).
    sjis_copy_bounded(directory, current_file.path, PATH_BUFFER - 1);
    to_slashes(directory);
    char* last = std::strrchr(directory, '/');
    if (last) {
      last[1] = 0;
    } else {
      directory[0] = 0;
    }
    to_backslashes(directory);
    saved = rescue_into(directory, stem, name);
  }
  if (!saved) {
    if (run_state & TEMP_EXISTS) {
      // The temporary file holds cleaned text that is nowhere else now: it
      // is kept (the release does not delete it) and named.
      run_state &= static_cast<uint16_t>(~TEMP_EXISTS);
      set_fatal_note(NOTE_END_KEPT, current_file.path, run_settings.work_path);
      return;
    }
    set_fatal_note(NOTE_NOT_SAVED, current_file.path, "");
    return;
  }
  // The rescue file by its full name, whatever the work directory looked like.
  char shown[128];
  if (fs_true_name(shown, name) == FS_FAIL) text_copy(shown, name);
  set_fatal_note(NOTE_SAVED, current_file.path, shown);
}
