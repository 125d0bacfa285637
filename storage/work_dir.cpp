// The work directory, where a file's cleaned text spills when memory runs
// out, and the choice of a temporary name A.AA .. Z.ZZ that collides with
// nothing in it and is not the output.
#include "storage/work_dir.h"

#include "console/sjis.h"
#include "platform/system.h"
#include "records/run_settings.h"
#include "storage/dos_files.h"
#include "storage/same_file.h"

namespace {

constexpr uint16_t WORK_DIR_MAX = 121;   // work directory bytes: 121 + "?.??" + terminator = 126
constexpr uint16_t CANONICAL_MAX = 127;  // longest canonical name DOS gives
// The default work directory when neither TMP, TEMP nor the current
// directory can hold a temporary name: the host's /tmp.
constexpr const char* FALLBACK_WORK_DIR = "C:\\TMP\\";

// True when the last byte of path is a real backslash, not the second byte
// of a double-byte character such as 表 (0x95 0x5C).
bool ends_in_backslash(const char* path) {
  const uint16_t length = text_length(path);
  if (length == 0) return false;
  const uint16_t last = static_cast<uint16_t>(length - 1);
  return path[last] == '\\' && byte_class_at(path, last) != ByteClass::SECOND;
}

// True when every temporary name under the directory path (ending in a
// backslash) has a canonical name, which DOS gives up to 127 bytes long: the
// directory's canonical name leaves room for the 4 bytes of a name. Where
// none fits, the name search would count every name as taken.
bool temp_names_fit(const char* path) {
  char canonical[CANONICAL_MAX + 1];
  if (fs_true_name(canonical, path) == FS_FAIL) return false;
  return text_length(canonical) + 4 <= CANONICAL_MAX;
}

// Temporary names A.AA .. Z.ZZ, numbered from 0 in the order they are tried.
constexpr uint16_t NAME_COUNT = 26 * 26 * 26;

// Writes temporary names into buffer at p, from name number first on, and
// returns the number of the first that names nothing and is not the output
// name, or NAME_COUNT when none is free (the buffer then holds Z.ZZ, or is
// untouched when first is NAME_COUNT).
uint16_t next_free_name(char* buffer, uint16_t p, uint16_t first, const char* output_name) {
  for (uint16_t number = first; number < NAME_COUNT; ++number) {
    buffer[p] = static_cast<char>('A' + number / (26 * 26));
    buffer[p + 2] = static_cast<char>('A' + number / 26 % 26);
    buffer[p + 3] = static_cast<char>('A' + number % 26);
    if (fs_get_attr(buffer) != FS_FAIL) continue;  // something of that name exists
    // Skips the output's name before it exists, and any name DOS cannot
    // name canonically.
    if (same_file(buffer, output_name)) continue;
    return number;
  }
  return NAME_COUNT;
}

}  // namespace

bool set_work_dir(uint16_t mode, const char* text) {
  if (mode == 0) {
    if (!temp_names_fit(".\\")) return false;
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
  if (!temp_names_fit(path)) return false;
  text_copy(run_settings.work_path, path);
  return true;
}

void set_default_work_dir() {
  text_copy(run_settings.work_path, ".\\");
  if (set_work_dir(1, "")) return;
  if (set_work_dir(0, "")) return;
  set_work_dir(2, FALLBACK_WORK_DIR);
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
  return next_free_name(buffer, static_cast<uint16_t>(length - 4), 0, output_name) < NAME_COUNT;
}

uint16_t create_temp_file(char* buffer, const char* output_name) {
  const uint16_t length = text_length(buffer);
  if (length < 4) return TEMP_NO_NAME;
  const uint16_t p = static_cast<uint16_t>(length - 4);
  for (uint16_t number = next_free_name(buffer, p, 0, output_name); number < NAME_COUNT;
       number = next_free_name(buffer, p, static_cast<uint16_t>(number + 1), output_name)) {
    // Created only if the name is free at this very moment: a name another
    // run took since the search, or a link, is passed over, never followed.
    const uint16_t handle = fs_create_private_new(buffer);
    if (handle != FS_EXISTS) return handle;
  }
  return TEMP_NO_NAME;
}
