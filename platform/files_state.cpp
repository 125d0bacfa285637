// The host file service: the user's own place for the program's state files
// ($XDG_STATE_HOME/zivra, or ~/.local/state/zivra), where records that must
// be found from any directory are kept.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/files.h"
#include "platform/files_host.h"

namespace {

// The host directory of the place: the state directory the user's
// environment names (an absolute $XDG_STATE_HOME), else ~/.local/state, and
// zivra in it. Empty when there is no home.
std::string px_state_dir() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && state[0] == '/') return std::string(state) + "/zivra";
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') {
    const struct passwd* entry = getpwuid(geteuid());
    home = entry ? entry->pw_dir : nullptr;
  }
  if (!home || home[0] != '/') return std::string();
  return std::string(home) + "/.local/state/zivra";
}

// Makes every missing directory of host (owner only). 0 or the errno.
int px_make_dirs(const std::string& host) {
  for (size_t slash = host.find('/', 1);; slash = host.find('/', slash + 1)) {
    const std::string part = slash == std::string::npos ? host : host.substr(0, slash);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    if (slash == std::string::npos) return 0;
  }
}

}  // namespace

int32_t files_user_state_dir(char* path, uint16_t size, bool make) {
  const std::string host = px_state_dir();
  if (host.empty()) return px_fail(ENOENT);
  if (make) {
    int err = px_make_dirs(host);
    if (err != 0) return px_fail(err);
  }
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) return px_fail(errno);
  // The user's alone: another user's directory, one others may write, or a
  // link (which another could point anywhere) is no place for the records.
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    return px_fail(EACCES);
  }
  std::string dos = px_dos_path(host);
  if (dos.back() != '\\') dos += '\\';
  if (dos.size() > DOS_PATH_MAX || dos.size() + 1 > size) return px_fail(ENAMETOOLONG);
  std::memcpy(path, dos.c_str(), dos.size() + 1);
  return 0;
}
