// Tests of the expanded memory manager: what it reports, its statuses, that
// bytes written through the frame survive every mapping, lazy backing, handle
// names, and the shapes a test can give it.
#include "platform/ems.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/ems_test_helper.h"
#include "platform/machine_test_helper.h"
#include "platform/memory_test_helper.h"

namespace {

class Emm : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_reset_for_test();
    emm_reset_for_test();
  }
  void TearDown() override {
    host_map_refusals_for_test = 0;
    emm_reset_for_test();
    machine_reset_for_test();
  }
  uint8_t* frame_page(uint8_t physical) {
    return emm_segment_address(
        static_cast<uint16_t>(emm_shape_for_test().frame_segment + physical * EMM_PAGE_PARAGRAPHS));
  }
  // Fills the logical page shown at physical with bytes made from tag.
  void fill(uint8_t physical, uint8_t tag) {
    uint8_t* page = frame_page(physical);
    for (uint32_t i = 0; i < EMM_PAGE_BYTES; i++) page[i] = static_cast<uint8_t>(tag + i * 7);
  }
  // Whether the page shown at physical holds the bytes fill made from tag.
  bool holds(uint8_t physical, uint8_t tag) {
    const uint8_t* page = frame_page(physical);
    for (uint32_t i = 0; i < EMM_PAGE_BYTES; i++) {
      if (page[i] != static_cast<uint8_t>(tag + i * 7)) return false;
    }
    return true;
  }
  uint16_t allocate(uint16_t pages) {
    uint16_t handle = 0;
    EXPECT_EQ(emm_allocate_pages(pages, &handle), EMM_OK);
    return handle;
  }
  uint16_t unallocated() {
    uint16_t free_pages = 0;
    uint16_t total = 0;
    EXPECT_EQ(emm_get_page_counts(&free_pages, &total), EMM_OK);
    return free_pages;
  }
};

TEST_F(Emm, DefaultManagerIsLim40WithFourPagesAtTheFrame) {
  const uint8_t* device = emm_segment_address(emm_vector_segment());
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(device) + 10, 8), "EMMXXXX0");
  EXPECT_EQ(emm_get_status(), EMM_OK);
  uint8_t version = 0;
  EXPECT_EQ(emm_get_version(&version), EMM_OK);
  EXPECT_EQ(version, 0x40);
  uint16_t frame = 0;
  EXPECT_EQ(emm_get_page_frame(&frame), EMM_OK);
  uint16_t free_pages = 0;
  uint16_t total = 0;
  EXPECT_EQ(emm_get_page_counts(&free_pages, &total), EMM_OK);
  EXPECT_EQ(free_pages, 2048);
  EXPECT_EQ(total, 2048);
  uint16_t count = 0;
  EXPECT_EQ(emm_get_mappable_count(&count), EMM_OK);
  EXPECT_EQ(count, 4);
  EmmMappablePage pages[4] = {};
  EXPECT_EQ(emm_get_mappable_array(pages, 4, &count), EMM_OK);
  for (uint16_t i = 0; i < 4; i++) {
    EXPECT_EQ(pages[i].segment, frame + i * 0x400) << i;
    EXPECT_EQ(pages[i].physical_page, i) << i;
    // Physical page i is the frame's address plus i * 16 KB, inside one block.
    EXPECT_EQ(emm_segment_address(pages[i].segment), emm_segment_address(frame) + i * 16384) << i;
  }
  EXPECT_EQ(emm_segment_address(static_cast<uint16_t>(frame + 0x1000)), nullptr);
}

TEST_F(Emm, MachineSettingRemovesOrResizesTheManager) {
  machine_for_test().ems_pages = 16;
  emm_reset_for_test();
  EXPECT_EQ(unallocated(), 16);

  machine_for_test().ems_present = 0;
  emm_reset_for_test();
  const uint8_t* device = emm_segment_address(emm_vector_segment());
  ASSERT_NE(device, nullptr);
  EXPECT_NE(std::memcmp(device + 10, "EMMXXXX0", 8), 0);
  // Nothing answers: every function fails and leaves its outputs alone.
  uint16_t word = 0x1234;
  uint8_t byte = 0x12;
  EXPECT_EQ(emm_get_status(), EMM_INTERNAL_ERROR);
  EXPECT_EQ(emm_get_version(&byte), EMM_INTERNAL_ERROR);
  EXPECT_EQ(emm_get_page_frame(&word), EMM_INTERNAL_ERROR);
  EXPECT_EQ(emm_allocate_pages(1, &word), EMM_INTERNAL_ERROR);
  EXPECT_EQ(emm_get_mappable_count(&word), EMM_INTERNAL_ERROR);
  EXPECT_EQ(word, 0x1234);
  EXPECT_EQ(byte, 0x12);
}

TEST_F(Emm, AllocationStatuses) {
  machine_for_test().ems_pages = 10;
  emm_reset_for_test();
  uint16_t first = allocate(6);
  EXPECT_NE(first, 0);  // 0 is the operating system's handle
  struct Case {
    uint16_t pages;
    uint8_t status;
  };
  const Case cases[] = {
      {0, EMM_ZERO_PAGES},        // nothing to allocate
      {11, EMM_MORE_THAN_TOTAL},  // more than the manager has
      {5, EMM_MORE_THAN_FREE},    // 4 of the 10 are free
  };
  for (const Case& c : cases) {
    uint16_t handle = 0xBEEF;
    EXPECT_EQ(emm_allocate_pages(c.pages, &handle), c.status) << c.pages;
    EXPECT_EQ(handle, 0xBEEF) << c.pages;
  }
  uint16_t second = allocate(4);
  EXPECT_NE(second, first);
  EXPECT_EQ(unallocated(), 0);
  EXPECT_EQ(emm_deallocate_pages(first), EMM_OK);
  EXPECT_EQ(unallocated(), 6);
  EXPECT_EQ(emm_deallocate_pages(first), EMM_INVALID_HANDLE);
  EXPECT_EQ(emm_deallocate_pages(second), EMM_OK);
  EXPECT_EQ(unallocated(), 10);
}

TEST_F(Emm, MappingStatuses) {
  uint16_t handle = allocate(3);
  struct Case {
    uint8_t physical;
    uint16_t logical;
    uint16_t handle;
    uint8_t status;
  };
  const Case cases[] = {
      {0, 2, handle, EMM_OK},                                         // the last page of the handle
      {3, EMM_UNMAP_PAGE, handle, EMM_OK},                            // unmapping
      {0, 3, handle, EMM_BAD_LOGICAL_PAGE},                           // beyond the handle's pages
      {4, 0, handle, EMM_BAD_PHYSICAL_PAGE},                          // beyond the frame
      {0, 0, static_cast<uint16_t>(handle + 1), EMM_INVALID_HANDLE},  // never allocated
      {0, 0, 300, EMM_INVALID_HANDLE},                                // beyond every handle
  };
  for (const Case& c : cases) {
    EXPECT_EQ(emm_map_handle_page(c.physical, c.logical, c.handle), c.status)
        << int{c.physical} << " " << c.logical << " " << c.handle;
  }
}

TEST_F(Emm, BytesWrittenThroughTheFrameSurviveEveryMapping) {
  uint16_t a = allocate(8);
  uint16_t b = allocate(2);
  // Write every page of both handles, four at a time, in frame order.
  for (uint16_t logical = 0; logical < 8; logical++) {
    uint8_t physical = static_cast<uint8_t>(logical % 4);
    ASSERT_EQ(emm_map_handle_page(physical, logical, a), EMM_OK);
    fill(physical, static_cast<uint8_t>(logical));
  }
  for (uint16_t logical = 0; logical < 2; logical++) {
    ASSERT_EQ(emm_map_handle_page(static_cast<uint8_t>(3 - logical), logical, b), EMM_OK);
    fill(static_cast<uint8_t>(3 - logical), static_cast<uint8_t>(100 + logical));
  }
  // Read them back at other physical pages and in another order.
  const uint16_t order[] = {7, 0, 5, 2, 6, 1, 4, 3};
  for (uint16_t n = 0; n < 8; n++) {
    uint8_t physical = static_cast<uint8_t>((n + 1) % 4);
    ASSERT_EQ(emm_map_handle_page(physical, order[n], a), EMM_OK);
    EXPECT_TRUE(holds(physical, static_cast<uint8_t>(order[n]))) << order[n];
  }
  // A page moved from one physical page to another keeps its bytes, also
  // those written at its new place.
  ASSERT_EQ(emm_map_handle_page(0, 1, b), EMM_OK);
  EXPECT_TRUE(holds(0, 101));
  ASSERT_EQ(emm_map_handle_page(2, 1, b), EMM_OK);
  EXPECT_TRUE(holds(2, 101));
  fill(2, 55);
  ASSERT_EQ(emm_map_handle_page(2, 0, b), EMM_OK);
  EXPECT_TRUE(holds(2, 100));
  ASSERT_EQ(emm_map_handle_page(1, 1, b), EMM_OK);
  EXPECT_TRUE(holds(1, 55));
  // Unmapping keeps the bytes too.
  ASSERT_EQ(emm_map_handle_page(1, EMM_UNMAP_PAGE, b), EMM_OK);
  ASSERT_EQ(emm_map_handle_page(3, 1, b), EMM_OK);
  EXPECT_TRUE(holds(3, 55));
}

TEST_F(Emm, PagesTakeHostMemoryOnlyWhenUsed) {
  uint16_t handle = allocate(2048);
  EXPECT_EQ(emm_backed_pages_for_test(), 0u);
  ASSERT_EQ(emm_map_handle_page(0, 0, handle), EMM_OK);
  ASSERT_EQ(emm_map_handle_page(0, 1, handle), EMM_OK);  // page 0 goes away from the frame
  EXPECT_EQ(emm_backed_pages_for_test(), 1u);
  ASSERT_EQ(emm_map_handle_page(0, 0, handle), EMM_OK);
  EXPECT_EQ(emm_backed_pages_for_test(), 2u);
  EXPECT_EQ(emm_deallocate_pages(handle), EMM_OK);
  EXPECT_EQ(emm_backed_pages_for_test(), 0u);
  EXPECT_EQ(unallocated(), 2048);
}

// The manager lives in host memory: a host that refuses memory for the pages
// makes it full (status 88h), nothing allocated; once the host gives again
// the pages are there, and from then on no mapping needs the host.
TEST_F(Emm, HostRefusalIsAFullManager) {
  host_map_refusals_for_test = 1;
  uint16_t handle = 77;
  EXPECT_EQ(emm_allocate_pages(4, &handle), EMM_MORE_THAN_FREE);
  EXPECT_EQ(handle, 77);
  EXPECT_EQ(unallocated(), 2048);
  handle = allocate(4);
  host_map_refusals_for_test = 1000;
  for (uint16_t logical = 0; logical < 4; logical++) {
    ASSERT_EQ(emm_map_handle_page(0, logical, handle), EMM_OK);
    fill(0, static_cast<uint8_t>(logical));
  }
  for (uint16_t logical = 0; logical < 4; logical++) {
    ASSERT_EQ(emm_map_handle_page(static_cast<uint8_t>(3 - logical), logical, handle), EMM_OK);
    EXPECT_TRUE(holds(static_cast<uint8_t>(3 - logical), static_cast<uint8_t>(logical)));
  }
  EXPECT_EQ(host_map_refusals_for_test, 1000);
}

TEST_F(Emm, HandleNames) {
  uint16_t first = allocate(1);
  uint16_t second = allocate(1);
  char name[8];
  EXPECT_EQ(emm_get_handle_name(first, name), EMM_OK);
  EXPECT_EQ(std::string(name, 8), std::string(8, '\0'));  // a new handle has none
  EXPECT_EQ(emm_set_handle_name(first, "ZIVRA107"), EMM_OK);
  EXPECT_EQ(emm_get_handle_name(first, name), EMM_OK);
  EXPECT_EQ(std::string(name, 8), "ZIVRA107");
  EXPECT_EQ(emm_set_handle_name(second, "ZIVRA107"), EMM_NAME_IN_USE);
  EXPECT_EQ(emm_set_handle_name(first, "ZIVRA107"), EMM_OK);  // its own name again
  EXPECT_EQ(emm_deallocate_pages(first), EMM_OK);
  EXPECT_EQ(emm_get_handle_name(first, name), EMM_INVALID_HANDLE);
  EXPECT_EQ(emm_set_handle_name(second, "ZIVRA107"), EMM_OK);  // free again
}

TEST_F(Emm, ShapedManager) {
  EmmShape& shape = emm_shape_for_test();
  shape.version = 0x32;
  shape.mappable_count = 5;
  shape.mappable[4] = EmmMappablePage{0xD000, 4};
  uint8_t version = 0;
  EXPECT_EQ(emm_get_version(&version), EMM_OK);
  EXPECT_EQ(version, 0x32);
  // The array is written only as far as the caller's room goes.
  EmmMappablePage pages[5] = {};
  pages[4] = EmmMappablePage{0x1111, 0x2222};
  uint16_t count = 0;
  EXPECT_EQ(emm_get_mappable_array(pages, 4, &count), EMM_OK);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(pages[3].segment, 0xEC00);
  EXPECT_EQ(pages[4].segment, 0x1111);

  // A function that fails after a number of calls, and keeps failing.
  uint16_t handle = allocate(4);
  shape.fail_function = 0x44;
  shape.fail_after = 2;
  shape.fail_status = 0x80;
  EXPECT_EQ(emm_map_handle_page(0, 0, handle), EMM_OK);
  EXPECT_EQ(emm_map_handle_page(1, 1, handle), EMM_OK);
  EXPECT_EQ(emm_map_handle_page(2, 2, handle), 0x80);
  EXPECT_EQ(emm_map_handle_page(2, 2, handle), 0x80);
  EXPECT_EQ(emm_calls_for_test(0x44), 4u);
  EXPECT_EQ(emm_get_status(), EMM_OK);  // other functions still answer
}

}  // namespace
