// The same-file test: the canonical names of two paths, compared byte for
// byte.
#include "storage/same_file.h"

#include <cstdint>

#include "storage/dos_files.h"

namespace {

constexpr uint16_t TRUE_NAME_SIZE = 128;  // a canonical name and its terminator

char first_true_name[TRUE_NAME_SIZE];   // canonical name of same_file's first path
char second_true_name[TRUE_NAME_SIZE];  // canonical name of same_file's second path

}  // namespace

bool same_file(const char* first, const char* second) {
  // A first name without a canonical name counts as the same file: callers
  // then keep away from it (the temporary-name search skips such a name).
  if (fs_true_name(first_true_name, first) == FS_FAIL) return true;
  if (fs_true_name(second_true_name, second) == FS_FAIL) return false;
  for (uint16_t i = 0;; ++i) {
    if (first_true_name[i] != second_true_name[i]) return false;
    if (first_true_name[i] == 0) return true;
  }
}
