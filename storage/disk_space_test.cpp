// Tests of the disk space test: the cluster count on given free-space
// answers, the drive of a path, and the free space of a small tmpfs mounted
// by the test against that of the file system around it.
#include "storage/disk_space.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/machine_test_helper.h"
#include "storage/dos_files.h"
#include "tests/test_support.h"

// The fixture puts back what a test changes in this process.
class DiskSpace : public RestoresProcessState {};

namespace {

TEST_F(DiskSpace, ClustersFor) {
  struct Case {
    uint32_t cluster_size;
    uint32_t count;
    uint32_t clusters;
  };
  const Case cases[] = {
      {2048, 0, 0},                 // nothing needs no cluster
      {2048, 1, 1},                 // one byte takes a whole cluster
      {2048, 2048, 1},              // exactly one cluster
      {2048, 2049, 2},              // one byte into the next
      {2048, 20480, 10},            // ten whole clusters
      {2048, 20481, 11},            //
      {1, 0xFFFFFFFF, 0xFFFFFFFF},  // the largest count
      {0xFFFD0002, 0xFFFFFFFF, 2},  // the largest cluster DOS can report
      {32768, 0xFFFFFFFF, 131072},  // the remainder rounds up
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clusters_for(c.cluster_size, c.count), c.clusters)
        << c.cluster_size << " " << c.count;
  }
}

TEST_F(DiskSpace, FreeSpaceEnough) {
  const uint64_t beyond_32_bits = (uint64_t{1} << 32) + 5;
  struct Case {
    const char* what;
    DiskFree free;
    uint32_t existing;
    uint32_t needed;
    bool enough;
  };
  const Case cases[] = {
      // Clusters of 4 sectors of 512 bytes, 10 of them free.
      {"fits", {4, 512, 10}, 0, 20480, true},
      {"one byte over", {4, 512, 10}, 0, 20481, false},
      // An existing output of 1 byte holds a cluster that is credited.
      {"credit fits", {4, 512, 10}, 1, 22528, true},
      {"credit over", {4, 512, 10}, 1, 22529, false},
      // Nothing to write fits a full disk.
      {"needed 0", {4, 512, 0}, 0, 0, true},
      {"full disk", {4, 512, 0}, 0, 1, false},
      // DOS does not know the drive: the test does not stand in the way.
      {"invalid drive", {0xFFFF, 512, 0}, 0, 0xFFFFFFFF, true},
      // A free count beyond 32 bits is not cut to its low 5 clusters.
      {"beyond 4 GiB", {1, 512, beyond_32_bits}, 0, 0xFFFFFFFF, true},
      // The largest cluster product is counted without overflow.
      {"largest clusters", {0xFFFE, 0xFFFF, 1}, 0, 0xFFFFFFFF, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(free_space_enough(&c.free, c.existing, c.needed), c.enough) << c.what;
  }
}

TEST_F(DiskSpace, DriveOfPath) {
  ScratchDir scratch;
  machine_reset_for_test();
  machine_for_test().drive_dirs[0] = scratch.path;  // A: stands for a host directory
  struct Case {
    std::string path;
    uint8_t drive;
  };
  const Case cases[] = {
      {"C:\\OUT.TXT", 3},  // drive C
      {"OUT.TXT", 3},      // relative: the default drive C
      {"c:/OUT.TXT", 3},   // small letter, '/' separator
      {"A:\\OUT.TXT", 3},  // A: is a directory of the host's C:, as a substituted drive
      {"Q:\\OUT.TXT", 0},  // no canonical name: the default drive
  };
  for (const Case& c : cases) {
    EXPECT_EQ(drive_of_path(c.path.c_str()), c.drive) << c.path;
  }
  machine_reset_for_test();
}

// Runs in dir while it lives, then goes back.
struct InDirectory {
  explicit InDirectory(const std::string& dir) : previous(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~InDirectory() { std::filesystem::current_path(previous); }
  std::filesystem::path previous;  // the working directory before
};

TEST_F(DiskSpace, MeasuresTheFileSystemThatHoldsTheOutput) {
  ScratchDir scratch;
  SmallDisk disk(scratch.file("small"), "1m");
  if (!disk.mounted) GTEST_SKIP() << disk.reason;
  machine_reset_for_test();
  const uint32_t four_mib = 4u << 20;
  // The scratch directory's own file system must have room for the case to
  // tell the two apart.
  struct statvfs around {};
  ASSERT_EQ(statvfs(scratch.path.c_str(), &around), 0);
  if (uint64_t{around.f_bavail} * around.f_frsize < 2 * uint64_t{four_mib}) {
    GTEST_SKIP() << "the scratch directory's file system is nearly full";
  }

  const std::string on_small = disk.path + "/OUT.TXT";
  const std::string beside = scratch.file("OUT.TXT");
  EXPECT_TRUE(disk_space_enough(on_small.c_str(), 0, 64 * 1024));
  EXPECT_FALSE(disk_space_enough(on_small.c_str(), 0, four_mib));
  EXPECT_TRUE(disk_space_enough(beside.c_str(), 0, four_mib));

  // An existing output is credited: a file of 900 KiB on the 1 MiB disk
  // leaves less than 900 KiB free, yet a new 900 KiB text fits over it.
  write_file(on_small, std::string(900 * 1024, 'x'));
  EXPECT_FALSE(disk_space_enough((disk.path + "/OTHER.TXT").c_str(), 0, 900 * 1024));
  EXPECT_TRUE(disk_space_enough(on_small.c_str(), 900 * 1024, 900 * 1024));

  // A name DOS cannot give canonically is measured on the default drive,
  // whose current directory is now on the small disk.
  InDirectory here(disk.path);
  EXPECT_FALSE(disk_space_enough("Q:\\OUT.TXT", 0, four_mib));
  EXPECT_TRUE(disk_space_enough("Q:\\OUT.TXT", 0, 16 * 1024));
}

}  // namespace
