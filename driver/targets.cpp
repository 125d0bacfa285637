// Target expansion: one target token searched, every file found handed to
// the file pipeline with its canonical path and 12-column display name.
#include "driver/targets.h"

#include <cstdlib>
#include <cstring>

#include "console/messages.h"
#include "console/pc98_console.h"
#include "console/sjis.h"
#include "engine/file_release.h"
#include "engine/filter.h"
#include "engine/journal.h"
#include "engine/pipeline.h"
#include "records/current_file.h"
#include "records/run_settings.h"
#include "storage/dos_files.h"

namespace {

// Files of every kind but directories and the volume label.
constexpr uint16_t SEARCH_MASK = ATTR_READ_ONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE;

// The display name: 8 columns of name and 4 of extension. A double-byte
// character that begins on the last byte of a part takes that part one byte
// further, and half-width characters take 2 bytes for 1 column, so the
// longest layout is 12 + 6 bytes and a terminator.
char display_name[24];

// Copies bytes of text to out until stop, the terminator or max_bytes bytes
// (a double-byte character whole, so it may take one byte more), then pads
// with blanks to columns columns. Returns the end of what was written.
char* lay_out_part(const char* text, char stop, uint16_t max_bytes, uint16_t columns, char* out) {
  const uint8_t* in = reinterpret_cast<const uint8_t*>(text);
  uint16_t copied = 0;
  uint16_t used = 0;
  while (in[copied] != 0 && in[copied] != static_cast<uint8_t>(stop) && copied < max_bytes) {
    uint8_t first = in[copied];
    if (is_lead_byte(first) && is_trail_byte(in[copied + 1])) {
      uint16_t code = static_cast<uint16_t>(first * 256 + in[copied + 1]);
      // The PC-98 shows 0x8540 .. 0x869E in one column, other double-byte
      // characters in two.
      used = static_cast<uint16_t>(used + ((code >= 0x8540 && code <= 0x869E) ? 1 : 2));
      *out++ = static_cast<char>(first);
      *out++ = static_cast<char>(in[copied + 1]);
      copied = static_cast<uint16_t>(copied + 2);
    } else {
      ++used;
      *out++ = static_cast<char>(first);
      ++copied;
    }
  }
  for (; used < columns; ++used) *out++ = ' ';
  return out;
}

// Room for a directory's canonical name (127 bytes at most), the separator
// added after it and the terminator.
constexpr uint16_t DIRECTORY_BUFFER = 130;
// The longest canonical name.
constexpr uint16_t CANONICAL_MAX = 127;

// The canonical name of the pattern's directory, with its final separator,
// into directory (DIRECTORY_BUFFER bytes); returns its length. The directory
// is named by the pattern's own directory part (up to its last separator, or
// its drive; "." when it has none), never by the whole pattern: a symbolic
// link at the pattern's last part names a file elsewhere, not the directory
// the search looked in. Without a canonical name, that directory part as
// written.
uint16_t directory_part(const char* pattern, char* directory) {
  char written[PATH_BUFFER];
  sjis_copy_bounded(written, pattern, PATH_BUFFER - 1);
  to_slashes(written);
  const char* last = std::strrchr(written, '/');
  uint16_t length = 0;
  if (last) {
    length = static_cast<uint16_t>(last - written + 1);
  } else if (is_ascii_letter(static_cast<uint8_t>(written[0])) && written[1] == ':') {
    length = 2;
  }
  const uint16_t last_part = text_length(written + length);
  written[length] = 0;
  if (fs_true_name(directory, length == 0 ? "." : written) != FS_FAIL) {
    to_slashes(directory);
    uint16_t canonical = text_length(directory);
    if (canonical > 0 && directory[canonical - 1] != '/') {
      directory[canonical++] = '/';
      directory[canonical] = 0;
    }
    // A canonical name too long for the pattern's last part: the pattern as
    // written still names its files.
    if (canonical + last_part <= CANONICAL_MAX) return canonical;
  }
  text_copy(directory, written);
  return length;
}

// New heap string: the first length bytes of directory and the found name,
// in capitals with backslashes. Null when the heap refuses.
char* join_path(const char* directory, uint16_t length, const char* found_name) {
  size_t name_length = std::strlen(found_name);
  char* path = static_cast<char*>(std::malloc(length + name_length + 1));
  if (!path) return nullptr;
  std::memcpy(path, directory, length);
  std::memcpy(path + length, found_name, name_length + 1);
  to_backslashes(path);
  sjis_upper(path);
  return path;
}

// A file found by a symbolic link is the file the link names: its path
// becomes that file's canonical name (which is read, and rewritten in
// place), and the link's own path is kept for option e's output name. A
// link that the rule of shared directories does not follow, or that leads
// nowhere now, gets its error line. link: the record's FIND_* value. True
// when the file goes on to the pipeline.
bool take_link(uint8_t link) {
  current_file.link_path[0] = 0;
  if (link == FIND_PLAIN) return true;
  char real[DIRECTORY_BUFFER];
  if (link == FIND_LINK_REFUSED || fs_true_name(real, current_file.path) == FS_FAIL) {
    const bool refused = link == FIND_LINK_REFUSED || fs_link_refused();
    report_file_error(refused ? FileError::SHARED_LINK : FileError::OPEN, nullptr);
    return false;
  }
  // The link's path is kept whole or the file is not taken: a path that long
  // opens nothing anyway.
  if (text_length(current_file.path) >= sizeof current_file.link_path) {
    report_file_error(FileError::OPEN, nullptr);
    return false;
  }
  char* path = static_cast<char*>(std::malloc(text_length(real) + 1));
  if (!path) fatal_exit(Fatal::WORK_MEMORY);
  text_copy(path, real);
  text_copy(current_file.link_path, current_file.path);
  std::free(current_file.path);
  current_file.path = path;
  return true;
}

// The name of the file in hand in the log form of the console: its shell
// path, cut at the front ("..." and the rest) to a length that a head or
// result line of the progress display holds whole.
constexpr uint16_t LOG_NAME_MAX = 160;
char log_name[LOG_NAME_MAX + 1];

// The directory part of the pattern as the user wrote it, for the shell
// paths of its files: up to its last separator ('/' for '\\'), or its drive;
// an absolute path that lies below the current directory made relative to
// it. Into shown (PATH_BUFFER bytes); returns the length of the pattern's
// directory part in pattern (what the found names replace).
uint16_t shell_directory(const char* pattern, char* shown) {
  char written[PATH_BUFFER];
  sjis_copy_bounded(written, pattern, PATH_BUFFER - 1);
  to_slashes(written);
  const char* last = std::strrchr(written, '/');
  uint16_t length = 0;
  if (last) {
    length = static_cast<uint16_t>(last - written + 1);
  } else if (is_ascii_letter(static_cast<uint8_t>(written[0])) && written[1] == ':') {
    length = 2;
  }
  written[length] = 0;
  text_copy(shown, written);
  // An absolute path ("C:/..." or "/...") that begins with the canonical
  // name of the current directory and a separator: the rest of it.
  const bool drive = (written[0] == 'C' || written[0] == 'c') && written[1] == ':';
  if (!(drive && written[2] == '/') && written[0] != '/') return length;
  char current[DIRECTORY_BUFFER];
  if (fs_true_name(current, ".") == FS_FAIL) return length;
  uint16_t current_length = text_length(current);
  if (current_length == 0) return length;
  if (current[current_length - 1] != '\\') {
    current[current_length++] = '\\';
    current[current_length] = 0;
  }
  char folded[PATH_BUFFER + 2] = "C:";
  text_copy(folded + (drive ? 0 : 2), written);
  to_backslashes(folded);
  sjis_upper(folded);
  const uint16_t added = drive ? 0 : 2;
  if (std::strncmp(folded, current, current_length) == 0) {
    text_copy(shown, written + (current_length - added));
  }
  return length;
}

// The shell path of the file in hand: shown (the directory part of
// shell_directory) and name, into CurrentFile's shell_path; in the log form,
// also its display name.
void take_shell_path(const char* shown, const char* name) {
  char* shell = current_file.shell_path;
  sjis_copy_bounded(shell, shown, SHELL_PATH_BUFFER - 1);
  const uint16_t used = text_length(shell);
  sjis_copy_bounded(shell + used, name, static_cast<uint16_t>(SHELL_PATH_BUFFER - 1 - used));
  if (!console_is_log()) return;
  const uint16_t length = text_length(shell);
  if (length <= LOG_NAME_MAX) {
    text_copy(log_name, shell);
  } else {
    // The end of the path names the file: "..." and as much of it as fits,
    // from the first whole character.
    uint16_t from = static_cast<uint16_t>(length - (LOG_NAME_MAX - 3));
    while (from < length && byte_class_at(shell, from) == ByteClass::SECOND) ++from;
    text_copy(log_name, "...");
    text_copy(log_name + 3, shell + from);
  }
  current_file.display_name = sjis_make_visible(log_name);
}

}  // namespace

const char* make_display_name(const char* found_name) {
  // The name part ends at the first '.'; the extension runs from that '.'
  // (a name without one gets 4 blanks).
  char* out = lay_out_part(found_name, '.', 8, 8, display_name);
  const char* dot = std::strchr(found_name, '.');
  out = lay_out_part(dot ? dot : "", 0, 4, 4, out);
  *out = 0;
  // A control byte of the found name would reach the console: it is shown
  // as a stand-in of one column. The layout keeps every double-byte
  // character whole and follows a byte of its own by a blank, the dot or the
  // end, so the characters seen here are those of the found name.
  return sjis_make_visible(display_name);
}

char* make_full_path(const char* pattern, const char* found_name) {
  char directory[DIRECTORY_BUFFER];
  uint16_t length = directory_part(pattern, directory);
  return join_path(directory, length, found_name);
}

FileOutcome expand_target(const char* token) {
  char pattern[PATH_BUFFER];
  sjis_copy_bounded(pattern, token, PATH_BUFFER - 1);
  // The names of the files as the user gave them: the pattern's directory
  // part as written.
  char shown[PATH_BUFFER];
  const uint16_t written_length = shell_directory(pattern, shown);
  FindRecord record{};
  if (fs_find_first(pattern, &record, SEARCH_MASK) == FS_FAIL) {
    // The pattern as the user sees it: backslashes and capitals; in a log,
    // as written.
    char name[PATH_BUFFER];
    text_copy(name, pattern);
    to_backslashes(name);
    sjis_upper(name);
    take_shell_path(shown, pattern + written_length);
    if (console_is_log()) sjis_copy_bounded(name, current_file.display_name, PATH_BUFFER - 1);
    // A directory reached through another user's link in a shared directory
    // is not searched: that is said, rather than that nothing matched.
    report_file_error(fs_link_refused() ? FileError::SHARED_LINK : FileError::NO_MATCH, name);
    run_settings.flags &= static_cast<uint16_t>(~OUTPUT_NAMED);
    return FileOutcome::RELEASED;
  }
  // Every file of one search lies in the same directory: its canonical name
  // is asked for once.
  char directory[DIRECTORY_BUFFER];
  uint16_t directory_length = directory_part(pattern, directory);
  do {
    // The journals of rewrites in place are the program's own files.
    if (is_journal_name(record.name)) continue;
    current_file.display_name = make_display_name(record.name);
    take_shell_path(shown, record.name);
    current_file.path = join_path(directory, directory_length, record.name);
    if (!current_file.path) fatal_exit(Fatal::WORK_MEMORY);
    run_state |= NAME_HELD;
    current_file.host_size = record.host_size;
    if (!take_link(record.link)) {
      release_file_resources();
    } else if (process_file(record.attribute, record.size) == FileOutcome::ABORTED) {
      return FileOutcome::ABORTED;
    }
    // Option o names the output of the first file of its target only.
    run_settings.flags &= static_cast<uint16_t>(~OUTPUT_NAMED);
  } while (fs_find_next(&record) != FS_FAIL);
  return FileOutcome::RELEASED;
}

FilterEnd expand_standard_input() {
  // Standard input is named "-" wherever a file's name is shown.
  current_file.display_name = make_display_name("-");
  current_file.path = static_cast<char*>(std::malloc(2));
  if (!current_file.path) fatal_exit(Fatal::WORK_MEMORY);
  text_copy(current_file.path, "-");
  run_state |= NAME_HELD;
  current_file.host_size = 0;
  current_file.link_path[0] = 0;
  const FilterEnd end = clean_standard_input();
  release_file_resources();
  return end;
}
