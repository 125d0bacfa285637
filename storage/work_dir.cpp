// The work directory, where a file's cleaned text spills when memory runs
// out, and the choice of a temporary name A.AA .. Z.ZZ that collides with
// nothing in it and is not the output.
#include "storage/work_dir.h"

#include "console/sjis.h"
#include "driver/settings.h"
#include "platform/system.h"
#include "storage/dos_files.h"
#include "storage/same_file.h"

namespace {

constexpr uint16_t WORK_DIR_MAX = 121;  // work directory bytes: 121 + "?.??" + terminator = 126

// True when the last byte of path is a real backslash, not the second byte
// of a double-byte character such as 表 (0x95 0x5C).
bool ends_in_backslash(const char* path) {
  const uint16_t length = text_length(path);
  if (length == 0) return false;
  const uint16_t last = static_cast<uint16_t>(length - 1);
  return path[last] == '\\' && byte_class_at(path, last) != 2;
}

}  // namespace

bool set_work_dir(uint16_t mode, const char* text) {
  if (mode == 0) {
    text_copy(run_settings.work_path, ".\\");
    return true;
  }
  if (mode == 1) {
    // An existing variable with an empty value is used, empty.
    text = env_value("TMP");
    if (text == nullptr) text = env_value("TEMP");
    if (text == nullptr) return false;
  }
  if (text == nullptr) return false;

  // Room for the 121-byte cut, or for a bare drive with its current
  // directory (3 bytes and up to 127), and the backslash appended.
  char path[WORK_DIR_MAX + 1 + 128 + 4];
  sjis_copy_bounded(path, text, WORK_DIR_MAX);
  // The host takes '/' as a separator too (TMP=/tmp/ is common): written as
  // backslashes, a final '/' is the trailing backslash and is not doubled.
  to_backslashes(path);

  if (text_length(path) == 2 && is_ascii_letter(static_cast<uint8_t>(path[0])) && path[1] == ':') {
    const uint8_t drive =
        static_cast<uint8_t>(to_upper_ascii(static_cast<uint8_t>(path[0])) - 0x40);
    char current[128];
    if (fs_current_dir(drive, current) == FS_FAIL) return false;
    text_append(path, "\\");
    text_append(path, current);
  }

  if (!ends_in_backslash(path)) {
    if (text_length(path) >= WORK_DIR_MAX) return false;
    text_append(path, "\\");
  }
  if (!dir_exists(path)) return false;
  text_copy(run_settings.work_path, path);
  return true;
}

bool dir_exists(const char* path) {
  char probe[PATH_BUFFER];
  if (text_length(path) + 3 > PATH_BUFFER - 1) return false;
  text_copy(probe, path);
  text_append(probe, "NUL");
  const uint16_t handle = fs_open(probe, 0);
  if (handle == FS_FAIL) return false;
  fs_close(handle);
  return true;
}

bool make_temp_name(char* buffer, const char* output_name) {
  const uint16_t length = text_length(buffer);
  if (length < 4) return false;
  const uint16_t p = static_cast<uint16_t>(length - 4);
  for (char c1 = 'A'; c1 <= 'Z'; ++c1) {
    for (char c2 = 'A'; c2 <= 'Z'; ++c2) {
      for (char c3 = 'A'; c3 <= 'Z'; ++c3) {
        buffer[p] = c1;
        buffer[p + 2] = c2;
        buffer[p + 3] = c3;
        if (fs_get_attr(buffer) != FS_FAIL) continue;  // something of that name exists
        // Skips the output's name before it exists, and any name DOS cannot
        // name canonically.
        if (same_file(buffer, output_name)) continue;
        return true;
      }
    }
  }
  return false;
}
