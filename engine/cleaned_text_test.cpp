// Tests of the cleaned text kept in the store and the temporary file, over a
// small far heap and no EMS: what a pass that reads its text only once keeps
// (a file's pipeline now cleans it twice and keeps nothing). Where the text
// spills, how the temporary file is made, that it comes back whole and in
// order, and that the release deletes it.
#include "engine/cleaned_text.h"

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/file_release.h"
#include "gtest/gtest.h"
#include "platform/ems_test_helper.h"
#include "platform/machine_test_helper.h"
#include "platform/memory.h"
#include "platform/memory_test_helper.h"
#include "records/current_file.h"
#include "records/run_settings.h"
#include "storage/chunk_store.h"
#include "storage/dos_files.h"
#include "tests/test_support.h"

namespace {

// Bytes of a chunk, different for every tag and position.
std::string pattern(uint32_t length, uint32_t tag) {
  std::string bytes(length, '\0');
  for (uint32_t i = 0; i < length; i++) {
    bytes[i] = static_cast<char>((i * 7 + tag * 13 + i / 97) & 0xFF);
  }
  return bytes;
}

class CleanedTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset();
    saved_settings = run_settings;
    // Room for the work buffer and a few chunks, no EMS.
    machine_for_test().ems_present = 0;
    machine_for_test().conventional_bytes = far_heap_used() + 5 * far_block_cost(20000);
    far_heap_reset_for_test();
    run_state = 0;
    current_file = CurrentFile{};
    cleaned_places_start();
  }
  void TearDown() override {
    release_file_resources();
    run_settings = saved_settings;
    reset();
  }
  static void reset() {
    machine_reset_for_test();
    far_heap_reset_for_test();
    emm_reset_for_test();
    ems_state = EmsState{};
  }
  // Opens the store and sets the work directory to dir (a host path).
  void open(const std::string& dir) {
    ASSERT_EQ(chunk_store_open(20000), 20000);
    run_state |= BUFFER_HELD;
    current_file.chunk_size = 19995;
    std::snprintf(run_settings.work_path, sizeof run_settings.work_path, "%s/", dir.c_str());
    run_settings.output_name[0] = 0;
  }
  // Puts chunks of 15,000 bytes away until count are kept; false at the
  // first refusal, with its code in *error.
  bool put(std::vector<std::string>* chunks, size_t count, std::optional<FileError>* error) {
    while (chunks->size() < count) {
      chunks->push_back(pattern(15000, static_cast<uint32_t>(chunks->size())));
      const std::string& bytes = chunks->back();
      *error = store_cleaned_chunk(reinterpret_cast<const uint8_t*>(bytes.data()),
                                   static_cast<uint16_t>(bytes.size()), 15001, 0, 0);
      if (*error) return false;
    }
    return true;
  }
  RunSettings saved_settings{};
};

// Once the store refuses a chunk, it and the rest go to a temporary file of
// the work directory, new and readable by its owner alone; the text comes
// back whole and in order, and the release deletes the temporary file.
TEST_F(CleanedTextTest, SpillsToAPrivateTemporaryFileAndComesBackWhole) {
  ScratchDir dir;
  open(dir.path);
  std::vector<std::string> chunks;
  std::optional<FileError> error;
  ASSERT_TRUE(put(&chunks, 12, &error)) << static_cast<int>(*error);
  ASSERT_TRUE(run_state & SPILLING) << "the store took every chunk: nothing was proved";
  EXPECT_LT(chunk_store.chunk_count, chunks.size());
  const std::string temp = dir.file("A.AA");
  struct stat st {};
  ASSERT_EQ(stat(temp.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(cleaned_chunk_count(), chunks.size());
  EXPECT_EQ(cleaned_place(3).consumed, 15001);

  std::string whole;
  for (const std::string& chunk : chunks) whole += chunk;
  EXPECT_EQ(output_total_size(), whole.size());
  const std::string out_path = dir.file("OUT.TXT");
  const uint16_t out = fs_create_new(out_path.c_str());
  ASSERT_NE(out, FS_FAIL);
  EXPECT_EQ(write_output_to(out, 4096), WriteResult::DONE);
  fs_close(out);
  EXPECT_TRUE(read_file(out_path) == whole);
  // Read back chunk by chunk, in order, each once.
  for (uint32_t i = 1; i <= cleaned_chunk_count(); ++i) {
    const uint8_t* bytes = cleaned_chunk_bytes(i);
    ASSERT_NE(bytes, nullptr) << i;
    EXPECT_EQ(std::memcmp(bytes, chunks[i - 1].data(), chunks[i - 1].size()), 0) << i;
  }
  release_file_resources();
  EXPECT_FALSE(file_exists(temp));
  EXPECT_EQ(run_state & (SPILLING | TEMP_OPEN | TEMP_EXISTS), 0);
}

// A work directory on a full disk: the chunk that spills is refused as a
// full temporary disk, and the release deletes what was made.
TEST_F(CleanedTextTest, FullWorkDirectoryRefusesTheSpill) {
  ScratchDir dir;
  SmallDisk disk(dir.file("disk"), "64k");
  REQUIRE_MOUNTED(disk);
  fill_disk(disk.path);
  open(disk.path);
  std::vector<std::string> chunks;
  std::optional<FileError> error;
  EXPECT_FALSE(put(&chunks, 12, &error));
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(*error, FileError::DISK_FULL_TEMP);
  release_file_resources();
  EXPECT_EQ(names_in(disk.path), std::vector<std::string>{"FILLER"});
}

}  // namespace
