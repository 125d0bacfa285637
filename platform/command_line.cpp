// The host's command line (see command_line.h): arguments converted as the
// file service converts host names, absolute paths told from options by what
// exists on the host, and the plain answers written to standard output.
#include "platform/command_line.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"

namespace {

// The arguments as the program receives them, kept for the whole process.
std::vector<std::string> px_dos_arguments;
std::vector<char*> px_dos_argv;

// Length of the UTF-8 character at text[i] when it is well formed and not a
// control character (C1, U+0080 to U+009F); 0 otherwise.
size_t px_printable_utf8(const unsigned char* text, size_t i) {
  const unsigned char b = text[i];
  size_t n = 0;
  uint32_t code = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
    code = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    code = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    code = b & 0x07;
  } else {
    return 0;
  }
  for (size_t k = 1; k < n; ++k) {
    if ((text[i + k] & 0xC0) != 0x80) return 0;  // also stops at the terminator
    code = (code << 6) | (text[i + k] & 0x3F);
  }
  const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  if (code <= 0x9F) return 0;
  return n;
}

// The argument as it may be shown on a line: printable ASCII and well-formed
// UTF-8 as they are, a tab as \t, every other byte as \xNN; cut (at a whole
// character, marked "...") so that it stays within limit bytes.
std::string px_shown_argument(const char* argument, size_t limit) {
  const unsigned char* text = reinterpret_cast<const unsigned char*>(argument);
  std::string shown;
  for (size_t i = 0; text[i] != 0;) {
    std::string piece;
    size_t n = 1;
    if (text[i] == '\t') {
      piece = "\\t";
    } else if (text[i] >= 0x20 && text[i] < 0x7F && text[i] != '\\') {
      piece.assign(1, static_cast<char>(text[i]));
    } else if (text[i] == '\\') {
      piece = "\\\\";
    } else if ((n = px_printable_utf8(text, i)) != 0) {
      piece.assign(argument + i, n);
    } else {
      n = 1;
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", text[i]);
      piece = hex;
    }
    if (shown.size() + piece.size() + 3 > limit) {
      shown += "...";
      break;
    }
    shown += piece;
    i += n;
  }
  return shown;
}

bool px_holds_blank(const char* argument) {
  return std::strchr(argument, ' ') != nullptr || std::strchr(argument, '\t') != nullptr;
}

// Writes count bytes to standard output, going on after a signal.
bool px_write_output(const char* bytes, size_t count) {
  while (count > 0) {
    ssize_t done = write(STDOUT_FILENO, bytes, count);
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += done;
    count -= static_cast<size_t>(done);
  }
  return true;
}

}  // namespace

size_t host_text_to_dos(const char* host, size_t length, char* dos) {
  const std::string converted = files_dos_name(std::string(host, length));
  // The converter never lengthens a text; should it ever, the text's own
  // bytes are the safe form.
  if (converted.size() > length) {
    std::memcpy(dos, host, length);
    return length;
  }
  std::memcpy(dos, converted.data(), converted.size());
  return converted.size();
}

bool is_host_path_argument(const char* argument) {
  struct stat st;
  if (lstat(argument, &st) == 0) return true;
  const char* last = std::strrchr(argument, '/');
  // The part before the last '/': the root (or only slashes) does not count.
  size_t parent_length = static_cast<size_t>(last - argument);
  bool only_slashes = true;
  for (size_t i = 0; i < parent_length; ++i) {
    if (argument[i] != '/') only_slashes = false;
  }
  if (only_slashes) return false;
  const std::string parent(argument, parent_length);
  return stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int arguments_from_host(int argc, char** argv, char*** dos_argv, char* message, size_t size) {
  for (int a = 1; a < argc; ++a) {
    if (!px_holds_blank(argv[a])) continue;
    const std::string shown = px_shown_argument(argv[a], size > 140 ? size - 100 : 40);
    std::snprintf(message, size,
                  "argument \"%s\" holds a blank or a tab, which would split it into two "
                  "names; nothing was done",
                  shown.c_str());
    return ARGUMENTS_REFUSED;
  }
  px_dos_arguments.assign(argc > 0 ? 1 : 0, argc > 0 ? std::string(argv[0]) : std::string());
  for (int a = 1; a < argc; ++a) {
    const size_t length = std::strlen(argv[a]);
    std::string dos(length, '\0');
    dos.resize(host_text_to_dos(argv[a], length, dos.data()));
    if (argv[a][0] == '/' && is_host_path_argument(argv[a])) dos.insert(0, "C:");
    px_dos_arguments.push_back(dos);
  }
  px_dos_argv.clear();
  for (std::string& argument : px_dos_arguments) px_dos_argv.push_back(argument.data());
  px_dos_argv.push_back(nullptr);
  *dos_argv = px_dos_argv.data();
  return ARGUMENTS_READY;
}

void argument_to_host_path(int index) {
  std::string& argument = px_dos_arguments[static_cast<size_t>(index)];
  argument.insert(0, "C:");
  px_dos_argv[static_cast<size_t>(index)] = argument.data();
}

void split_line_message(const char* list, const char* line, char* message, size_t size) {
  // Room for the words of the line and both texts; each text gets at most a
  // third of what is left, the line the larger share.
  const size_t room = size > 200 ? size - 130 : 60;
  const std::string shown_list = px_shown_argument(files_host_name(list).c_str(), room / 3);
  const std::string shown_line = px_shown_argument(line, room - shown_list.size());
  std::snprintf(message, size,
                "line \"%s\" of response file \"%s\" names a file but holds a blank or a "
                "tab, which would split it into two names; nothing was done",
                shown_line.c_str(), shown_list.c_str());
}

bool output_write_plain(const char* text) {
  std::string plain;
  for (size_t i = 0; text[i] != 0; ++i) {
    if (text[i] == '\r') continue;
    if (text[i] == '\x1b' && text[i + 1] == '[') {
      // Parameter and intermediate bytes up to the final byte (0x40 to 0x7E).
      size_t end = i + 2;
      while (text[end] != 0 && !(text[end] >= 0x40 && text[end] <= 0x7E)) ++end;
      i = text[end] != 0 ? end : end - 1;
      continue;
    }
    plain += text[i];
  }
  return px_write_output(plain.data(), plain.size());
}

namespace {

// The host name that the DOS name part stands for in the host directory dir
// (empty: the current directory; else ending in '/'). A part's bytes may be
// its host name as they are (a name that is not code page 932, kept as its
// bytes) or the code page 932 form of a UTF-8 name: where both could be, the
// one that exists is it. A part written in another case than the host's
// name is the one name of dir that matches it without regard to case, as
// the file service finds it. Otherwise (no such name, or several) the part
// converted as files_host_name converts it.
std::string px_host_part(const std::string& dir, const std::string& part) {
  const std::string converted = files_host_name(part);
  if (part.empty() || part == "." || part == "..") return converted;
  struct stat st {};
  if (lstat((dir + converted).c_str(), &st) == 0) return converted;
  if (converted != part && lstat((dir + part).c_str(), &st) == 0) return part;
  DIR* listing = opendir(dir.empty() ? "." : dir.c_str());
  if (!listing) return converted;
  std::string found;
  int matches = 0;
  while (const struct dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string dos = files_dos_name(name);
    if (dos.size() != part.size()) continue;
    // ASCII letters compare in either case, the second byte of a
    // double-byte character as it is.
    bool same = true;
    bool second = false;
    for (size_t i = 0; i < dos.size() && same; ++i) {
      const uint8_t a = static_cast<uint8_t>(dos[i]);
      const uint8_t b = static_cast<uint8_t>(part[i]);
      const bool letter = !second && ((a | 0x20) >= 'a' && (a | 0x20) <= 'z');
      same = letter ? (a | 0x20) == (b | 0x20) : a == b;
      second = !second && ((a >= 0x81 && a <= 0x9F) || (a >= 0xE0 && a <= 0xFC));
    }
    if (same) {
      found = name;
      ++matches;
    }
  }
  closedir(listing);
  return matches == 1 ? found : converted;
}

}  // namespace

bool output_write_bytes(const char* bytes, size_t count) {
  return px_write_output(bytes, count);
}

size_t dos_path_to_host(const char* dos, char* host, size_t size) {
  std::string path(dos);
  if (path.size() >= 2 && (path[0] == 'C' || path[0] == 'c') && path[1] == ':') path.erase(0, 2);
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t end = start;
    // A '\\' may be the second byte of a double-byte character: those are
    // stepped over whole.
    while (end < path.size() && path[end] != '/' && path[end] != '\\') {
      const uint8_t b = static_cast<uint8_t>(path[end]);
      const bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
      end += lead && end + 1 < path.size() ? 2 : 1;
    }
    // A part's bytes may be its host name as they are (a name that is not
    // code page 932, kept as its bytes) or the code page 932 form of a UTF-8
    // name; where both could be, the one that exists on the host is it.
    out += px_host_part(out, path.substr(start, end - start));
    if (end == path.size()) break;
    out += '/';
    start = end + 1;
  }
  size_t length = out.size() < size ? out.size() : size - 1;
  // A cut keeps whole parts: it ends after the last separator that fits.
  if (length < out.size()) {
    const size_t slash = length == 0 ? std::string::npos : out.rfind('/', length - 1);
    length = slash == std::string::npos ? 0 : slash + 1;
  }
  std::memcpy(host, out.data(), length);
  host[length] = 0;
  return length;
}
