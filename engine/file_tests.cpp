// The tests the pipeline makes before it reads a file: the binary probe of
// the first 500 bytes and the name the result is written to (the same-file
// test is in storage/same_file.cpp).
#include "engine/file_tests.h"

#include "console/sjis.h"
#include "records/current_file.h"
#include "records/run_settings.h"
#include "storage/dos_files.h"

namespace {

// The control bytes that plain text never holds, as a count and its bytes.
// Tab, LF, form feed, CR, the end-of-file mark 0x1A, ESC and 0x05, 0x07,
// 0x08 are left out: text may hold them.
struct ByteSet {
  uint16_t count;     // bytes in the set
  uint8_t bytes[23];  // the members
};
constexpr ByteSet binary_bytes = {
    23, {0x00, 0x01, 0x02, 0x03, 0x04, 0x06, 0x0B, 0x0E, 0x0F, 0x10, 0x11, 0x12,
         0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1C, 0x1D, 0x1E, 0x1F}};

constexpr uint16_t PROBE_SIZE = 500;  // bytes of a file the probe looks at

// The members of binary_bytes, all below 0x20, as the bits of a word: the
// probe tests each byte with one shift instead of a walk of the set.
constexpr uint32_t binary_byte_bits() {
  uint32_t bits = 0;
  for (uint16_t i = 0; i < binary_bytes.count; ++i) bits |= uint32_t{1} << binary_bytes.bytes[i];
  return bits;
}
constexpr uint32_t BINARY_BYTE_BITS = binary_byte_bits();

bool is_binary_byte(uint8_t b) {
  return b < 0x20 && ((BINARY_BYTE_BITS >> b) & 1) != 0;
}

// Index where the last part of name begins: after its last separator ('\'
// that is not the second byte of a double-byte character, or '/'), or after
// a drive "X:", else 0.
uint16_t name_part_start(const char* name) {
  uint16_t start = 0;
  if (is_ascii_letter(static_cast<uint8_t>(name[0])) && name[1] == ':') start = 2;
  for (uint16_t i = start; name[i] != 0; ++i) {
    if (name[i] == '/' || (name[i] == '\\' && byte_class_at(name, i) != ByteClass::SECOND)) {
      start = static_cast<uint16_t>(i + 1);
    }
  }
  return start;
}

// Index of the '.' where the extension of name's last part begins, or the
// length of name when the last part has none. A '.' that opens the last part
// (a hidden name such as ".profile") begins no extension; '.' is never a
// byte of a double-byte character.
uint16_t extension_start(const char* name) {
  uint16_t start = name_part_start(name);
  uint16_t i = start;
  if (name[i] == '.') ++i;
  while (name[i] != 0 && name[i] != '.') ++i;
  return i;
}

// True when the got bytes of probe (FS_FAIL: a read that failed) hold a
// byte of binary_bytes.
bool probe_holds_binary(const uint8_t* probe, uint16_t got) {
  if (got == FS_FAIL) return false;
  for (uint16_t i = 0; i < got; ++i) {
    if (is_binary_byte(probe[i])) return true;
  }
  return false;
}

}  // namespace

bool is_binary_file(const char* path) {
  uint16_t handle = fs_open(path, 0);
  if (handle == FS_FAIL) return false;
  uint8_t probe[PROBE_SIZE];
  uint16_t got = fs_read(handle, probe, PROBE_SIZE);
  fs_close(handle);
  return probe_holds_binary(probe, got);
}

bool is_binary_input(uint16_t handle) {
  uint8_t probe[PROBE_SIZE];
  return probe_holds_binary(probe, fs_read_at(handle, probe, PROBE_SIZE, 0));
}

bool is_binary_start(const uint8_t* bytes, uint32_t count) {
  return probe_holds_binary(bytes, static_cast<uint16_t>(count < PROBE_SIZE ? count : PROBE_SIZE));
}

bool build_output_name() {
  char* out = run_settings.output_name;
  const char* path = current_file.path;
  const uint16_t limit = PATH_BUFFER - 1;  // bytes of a name, terminator not counted
  const uint16_t extension_length = text_length(run_settings.extension);

  if (!(run_state & OUT_ELSEWHERE)) {
    // Rewritten in place: the output is the input itself.
    if (path == nullptr || text_length(path) > limit) return false;
    text_copy(out, path);
    return true;
  }
  if (run_settings.flags & OUTPUT_NAMED) {
    // Option o's name is in the buffer; option e adds its extension only to
    // a name whose last part has none.
    if (!(run_settings.flags & NEW_EXTENSION)) return true;
    const uint16_t length = text_length(out);
    if (out[extension_start(out)] == '.') return true;
    if (length + extension_length > limit) return false;
    text_append(out, run_settings.extension);
    return true;
  }
  // Option e: the input's path with the extension of its file name replaced.
  // Only the last part is looked at, so a '.' in a directory name never
  // moves the output into another directory. A file found by a symbolic
  // link gets its output beside the link, named after it: where the user
  // looked, never in the directory the link leads to.
  if (current_file.link_path[0] != 0) path = current_file.link_path;
  if (path == nullptr) return false;
  const uint16_t keep = extension_start(path);
  if (keep + extension_length > limit) return false;
  for (uint16_t i = 0; i < keep; ++i) out[i] = path[i];
  out[keep] = 0;
  text_append(out, run_settings.extension);
  return true;
}
