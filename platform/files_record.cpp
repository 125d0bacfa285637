// The host file service, its recording for tests: while a test records,
// every change the service makes on the disk is kept in order, so that a
// test can build what a disk would hold after a power loss at any point.
#include <sys/stat.h>

#include "platform/files_host.h"

bool px_recording = false;

namespace {

std::vector<FilesMutation> px_changes;

}  // namespace

void files_record_for_test(bool on) {
  if (on) px_changes.clear();
  px_recording = on;
}

const std::vector<FilesMutation>& files_recorded_for_test() {
  return px_changes;
}

void px_reset_recording_for_test() {
  px_recording = false;
  std::vector<FilesMutation>().swap(px_changes);
}

void px_record(FilesMutationKind kind, const struct stat& file, uint64_t value, uint64_t nanos,
               const void* data, size_t count) {
  FilesMutation change{kind,
                       static_cast<uint64_t>(file.st_dev),
                       static_cast<uint64_t>(file.st_ino),
                       0,
                       "",
                       value,
                       nanos,
                       ""};
  if (data) change.bytes.assign(static_cast<const char*>(data), count);
  px_changes.push_back(change);
}

void px_record_on_file(FilesMutationKind kind, int fd, uint64_t value, uint64_t nanos,
                       const void* data, size_t count) {
  struct stat st;
  if (fstat(fd, &st) != 0) st = {};
  px_record(kind, st, value, nanos, data, count);
}

void px_record_name(FilesMutationKind kind, const std::string& dir, const std::string& name,
                    const struct stat& file) {
  struct stat dir_stat;
  if (stat(dir.c_str(), &dir_stat) != 0) dir_stat = {};
  px_record(kind, file, kind == FILES_CHANGE_CREATE ? file.st_mode & 07777 : 0);
  px_changes.back().directory = static_cast<uint64_t>(dir_stat.st_ino);
  px_changes.back().name = name;
}
