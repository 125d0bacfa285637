// Tests of the host file service's views: the bytes a view gives, where the
// host gives none, and the guard that survives a file cut shorter under a
// look.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/files.h"
#include "platform/files_test_helper.h"
#include "tests/test_support.h"

namespace {

// A text of size bytes that differs at every offset from its neighbours'.
std::string numbered_bytes(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('A' + (i * 7 + i / 251) % 26);
  return text;
}

uint16_t open_read(const std::string& path) {
  const int32_t handle = files_open(path.c_str(), 0);
  EXPECT_GT(handle, 0) << path;
  return static_cast<uint16_t>(handle);
}

TEST(FilesViews, GiveTheBytesAtAnyPosition) {
  ScratchDir dir;
  const std::string text = numbered_bytes(3 * 4096 + 123);
  write_file(dir.file("f"), text);
  const uint16_t handle = open_read(dir.file("f"));
  struct Case {
    uint32_t position;
    uint32_t length;
  } cases[] = {{0, 1}, {0, 3 * 4096 + 123}, {1, 4095}, {4095, 2}, {4096, 4096}, {5000, 7411}};
  for (const Case& c : cases) {
    const uint8_t* view = files_view(handle, c.position, c.length);
    ASSERT_NE(view, nullptr) << c.position;
    EXPECT_EQ(std::memcmp(view, text.data() + c.position, c.length), 0) << c.position;
    files_end_view(view);
  }
  // The view stays valid after its handle is closed.
  const uint8_t* view = files_view(handle, 10, 100);
  ASSERT_NE(view, nullptr);
  files_close(handle);
  EXPECT_EQ(std::memcmp(view, text.data() + 10, 100), 0);
  files_end_view(view);
}

TEST(FilesViews, NoneWhereTheHostHasNone) {
  ScratchDir dir;
  write_file(dir.file("f"), "some text\r\n");
  const uint16_t handle = open_read(dir.file("f"));
  EXPECT_EQ(files_view(handle, 0, 0), nullptr) << "nothing to view";
  EXPECT_EQ(files_view(0, 0, 4), nullptr) << "a handle that is not open";
  // One view at a time.
  const uint8_t* view = files_view(handle, 0, 4);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(files_view(handle, 4, 4), nullptr);
  files_end_view(view);
  // The test seam: the host refuses the view, and the caller reads instead.
  files_reset_for_test();
  files_fault_for_test() = FilesFault{FILES_VIEW, 0, ENOMEM, 0};
  EXPECT_EQ(files_view(handle, 0, 4), nullptr);
  files_reset_for_test();
  files_close(handle);
}

// A look over a view that another process cuts shorter.
struct CutLook {
  const uint8_t* view;
  std::string path;
  uint32_t cut_to;   // the file's new size
  uint32_t touched;  // bytes of the view taken so far
  uint32_t sum;      // of those bytes
};

void look_past_a_cut(void* context) {
  CutLook& look = *static_cast<CutLook*>(context);
  if (truncate(look.path.c_str(), look.cut_to) != 0) std::abort();
  for (uint32_t i = 0; i < 4 * 4096; ++i) {
    look.sum += look.view[i];
    look.touched = i + 1;
  }
}

void look_at_nothing(void* context) {
  ++*static_cast<int*>(context);
}

TEST(FilesViews, LookSurvivesAFileCutShorter) {
  ScratchDir dir;
  const std::string text = numbered_bytes(4 * 4096);
  for (int round = 0; round < 2; ++round) {  // again: the guard is as it was
    write_file(dir.file("f"), text);
    const uint16_t handle = open_read(dir.file("f"));
    CutLook look{files_view(handle, 0, 4 * 4096), dir.file("f"), 4096 + 10, 0, 0};
    ASSERT_NE(look.view, nullptr);
    EXPECT_FALSE(files_look_at_view(look_past_a_cut, &look)) << round;
    // Stopped at the first page past the cut; what it did before stays.
    EXPECT_EQ(look.touched, 2u * 4096u) << round;
    files_end_view(look.view);
    files_close(handle);
  }
  int looks = 0;
  EXPECT_TRUE(files_look_at_view(look_at_nothing, &looks));
  EXPECT_EQ(looks, 1);
}

// A SIGBUS that is not a byte of a view ends the process as it would have.
void raise_bus(void*) {
  raise(SIGBUS);
}

void look_that_raises(void*) {
  signal(SIGBUS, SIG_DFL);  // the disposition the process had (a sanitizer has its own)
  files_look_at_view(raise_bus, nullptr);
  std::exit(0);
}

TEST(FilesViews, OtherFaultsAreNotTaken) {
  RunResult run = run_in_child(look_that_raises, nullptr);
  EXPECT_EQ(run.exit_code, 128 + SIGBUS);
}

}  // namespace
