// Tests of release_file_resources: after each state a file can be left in,
// the release leaves no handle open, no memory held and no temporary or
// incomplete output file behind, and a second release does nothing.
#include "engine/file_release.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/memory.h"
#include "records/current_file.h"
#include "records/run_settings.h"
#include "storage/chunk_store.h"
#include "storage/dos_files.h"
#include "tests/test_support.h"

namespace {

// The DOS form of a host directory: backslashes, then one at the end.
std::string dos_dir(const std::string& host) {
  std::string dos = host;
  for (char& c : dos) {
    if (c == '/') c = '\\';
  }
  return dos + "\\";
}

// Takes, for real, what the file bits of held say, as the pipeline would:
// the path string, the store, the input open, the temporary file A.AA named
// in the work path, and the output file OUT.TXT.
void take(uint16_t held, const ScratchDir& dir) {
  const std::string input = dir.file("IN.TXT");
  if (held & NAME_HELD) {
    current_file.path = static_cast<char*>(std::malloc(input.size() + 1));
    std::memcpy(current_file.path, input.c_str(), input.size() + 1);
  }
  if (held & BUFFER_HELD) {
    ASSERT_NE(chunk_store_open(4096), 0);
  }
  if (held & INPUT_OPEN) {
    current_file.input_handle = fs_open(input.c_str(), 0);
    ASSERT_NE(current_file.input_handle, FS_FAIL);
  }
  if (held & SPILLING) std::strcat(run_settings.work_path, "A.AA");
  if (held & TEMP_OPEN) {
    current_file.temp_handle = fs_create_private(run_settings.work_path);
    ASSERT_NE(current_file.temp_handle, FS_FAIL);
    ASSERT_EQ(fs_write(current_file.temp_handle, "spilled", 7), 7);
  }
  if (held & OUTPUT_OPEN) {
    current_file.output_handle = fs_create_new(run_settings.output_name);
    ASSERT_NE(current_file.output_handle, FS_FAIL);
    ASSERT_EQ(fs_write(current_file.output_handle, "clean", 5), 5);
  }
  run_state = static_cast<uint16_t>(run_state | held);
}

TEST(CurrentFile, ReleaseLeavesNothingBehind) {
  struct Case {
    const char* what;
    uint16_t held;       // file bits taken before the release
    bool stranger_temp;  // A.AA exists already, made by someone else
    bool output_stays;   // OUT.TXT is still there afterwards
  };
  const Case cases[] = {
      // Refused by the binary probe: only the path string is held.
      {"path only", NAME_HELD, false, false},
      // Read into the store, nothing spilled yet.
      {"store and input", NAME_HELD | BUFFER_HELD | INPUT_OPEN, false, false},
      // A fatal error while spilling: handles, store and temporary file.
      {"spilling", NAME_HELD | BUFFER_HELD | SPILLING | INPUT_OPEN | TEMP_OPEN | TEMP_EXISTS, false,
       false},
      // "disk full? [out]" after a short write to another file.
      {"incomplete output",
       OUT_ELSEWHERE | NAME_HELD | BUFFER_HELD | SPILLING | INPUT_OPEN | TEMP_OPEN | TEMP_EXISTS |
           OUTPUT_OPEN | OUTPUT_PARTIAL,
       false, false},
      // The output was written whole but is still open: it stays.
      {"complete output open", OUT_ELSEWHERE | NAME_HELD | BUFFER_HELD | OUTPUT_OPEN, false, true},
      // The temporary file could not be created: the name that another file
      // already has is cut off the work path, that file is not deleted.
      {"temporary not created", NAME_HELD | BUFFER_HELD | SPILLING, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    write_file(dir.file("IN.TXT"), "input text\r\n");
    if (c.stranger_temp) write_file(dir.file("A.AA"), "not ours");
    const std::string work = dos_dir(dir.path);
    std::strcpy(run_settings.work_path, work.c_str());
    std::strcpy(run_settings.output_name, dir.file("OUT.TXT").c_str());
    current_file = CurrentFile{};
    run_state = TARGET_SEEN | ARGS_HELD;
    const int descriptors = open_descriptor_count();
    const uint64_t heap_used = far_heap_used();

    take(c.held, dir);
    release_file_resources();

    EXPECT_EQ(run_state, TARGET_SEEN | ARGS_HELD);
    EXPECT_EQ(open_descriptor_count(), descriptors);
    EXPECT_EQ(far_heap_used(), heap_used);
    EXPECT_EQ(chunk_store.work_buffer, nullptr);
    EXPECT_EQ(ems_state.held, 0);
    EXPECT_EQ(current_file.path, nullptr);
    EXPECT_STREQ(run_settings.work_path, work.c_str());
    EXPECT_EQ(read_file(dir.file("IN.TXT")), "input text\r\n");
    EXPECT_EQ(file_exists(dir.file("A.AA")), c.stranger_temp);
    EXPECT_EQ(file_exists(dir.file("OUT.TXT")), c.output_stays);
    if (c.output_stays) {
      EXPECT_EQ(read_file(dir.file("OUT.TXT")), "clean");
    }

    // Again, with files present under both names the bits named: nothing
    // may be closed, freed or deleted a second time.
    write_file(dir.file("OUT.TXT"), "later");
    write_file(dir.file("A.AA"), "later");
    release_file_resources();
    EXPECT_EQ(run_state, TARGET_SEEN | ARGS_HELD);
    EXPECT_EQ(open_descriptor_count(), descriptors);
    EXPECT_STREQ(run_settings.work_path, work.c_str());
    EXPECT_TRUE(file_exists(dir.file("OUT.TXT")));
    EXPECT_TRUE(file_exists(dir.file("A.AA")));
  }
  run_state = 0;
}

}  // namespace
