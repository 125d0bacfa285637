// Tests of the chunk store over a small far heap and a shaped EMS manager:
// where chunks go, what comes back, which managers are refused, the EMS
// allocation of each store, and the step-down of the work buffer.
#include "storage/chunk_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/ems.h"
#include "platform/ems_test_helper.h"
#include "platform/machine_test_helper.h"
#include "platform/memory.h"
#include "platform/memory_test_helper.h"
#include "tests/test_support.h"

namespace {

// Bytes of a chunk, different for every tag and position.
std::string pattern(uint32_t length, uint32_t tag) {
  std::string bytes(length, '\0');
  for (uint32_t i = 0; i < length; i++)
    bytes[i] = static_cast<char>((i * 31 + tag * 17 + i / 251) & 0xFF);
  return bytes;
}

class ChunkStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override {
    chunk_store_free();
    far_heap_request_log = nullptr;
    host_map_refusals_for_test = 0;
    reset();
  }
  static void reset() {
    machine_reset_for_test();
    far_heap_reset_for_test();
    emm_reset_for_test();
    ems_state = EmsState{};
  }
  // Leaves exactly bytes of the far heap's budget free.
  static void leave_free(uint64_t bytes) {
    machine_for_test().conventional_bytes = far_heap_used() + bytes;
    far_heap_reset_for_test();
  }
  // Opens a store with a work buffer of 1,000 bytes, after which exactly
  // conventional bytes of the budget are free for chunks.
  static void open_with(uint64_t conventional) {
    leave_free(far_block_cost(1000) + conventional);
    ASSERT_EQ(chunk_store_open(1000), 1000);
  }
  // Stores a chunk as the pipeline does.
  static ChunkRecord* append(const std::string& bytes) {
    return chunk_store_put(reinterpret_cast<const uint8_t*>(bytes.data()),
                           static_cast<uint16_t>(bytes.size()));
  }
  static std::string read_back(uint16_t index) {
    ChunkRecord* record = chunk_store_get(index);
    if (!record) return "<null>";
    return std::string(reinterpret_cast<const char*>(record->data), record->length);
  }
  static uint8_t* frame() { return emm_segment_address(emm_shape_for_test().frame_segment); }
  static uint16_t unallocated_pages() {
    uint16_t free_pages = 0;
    uint16_t total = 0;
    EXPECT_EQ(emm_get_page_counts(&free_pages, &total), EMM_OK);
    return free_pages;
  }
};

TEST_F(ChunkStoreTest, ConventionalThenEmsThenRefusedAndReadBackInOrder) {
  uint64_t heap_before = far_heap_used();
  emm_shape_for_test().total_pages = 8;
  // Room for two chunks of 1,000 bytes and a little more.
  open_with(2 * far_block_cost(1002) + 200);
  const std::vector<std::string> chunks = {
      pattern(1000, 1),   // conventional
      pattern(1000, 2),   // conventional
      pattern(65526, 3),  // too big for what is left: EMS, pages 0-3
      pattern(100, 4),    // would fit in conventional memory, but EMS has begun: page 4
      pattern(16385, 5),  // pages 5-6
      pattern(0, 6),      // no page at all
      pattern(16384, 7),  // page 7, the last
  };
  for (size_t i = 0; i < chunks.size(); i++) {
    ChunkRecord* record = append(chunks[i]);
    ASSERT_NE(record, nullptr) << i;
    EXPECT_EQ(record->ems_handle == 0, i < 2) << i;
    if (i >= 2) {
      EXPECT_EQ(record->data, frame()) << i;
    }
  }
  EXPECT_EQ(ems_state.pages_used, 8);
  EXPECT_EQ(append(pattern(1, 8)), nullptr);  // every page is used
  EXPECT_EQ(chunk_store.chunk_count, chunks.size());

  // Reading back walks forward and back again; each EMS chunk is remapped.
  for (int pass = 0; pass < 2; pass++) {
    for (uint16_t i = 1; i <= chunks.size(); i++) EXPECT_EQ(read_back(i), chunks[i - 1]) << i;
  }
  EXPECT_EQ(read_back(5), chunks[4]);
  EXPECT_EQ(read_back(3), chunks[2]);

  // The handle is named while the store holds it, and given back with it.
  char name[8];
  EXPECT_EQ(emm_get_handle_name(ems_state.handle, name), EMM_OK);
  EXPECT_EQ(std::string(name, 8), "ZIVRA107");
  EXPECT_EQ(unallocated_pages(), 0);
  chunk_store_free();
  EXPECT_EQ(ems_state.held, 0);
  EXPECT_EQ(unallocated_pages(), 8);
  EXPECT_EQ(far_heap_used(), heap_before);
  EXPECT_EQ(chunk_store.header, nullptr);
}

TEST_F(ChunkStoreTest, PagesAndBlocksTakenByAChunk) {
  struct Case {
    uint16_t length;
    uint16_t pages;
  };
  const Case cases[] = {
      {0, 0},      // an empty chunk: a 2-byte block, or no page and the frame's offset 0
      {16384, 1},  // exactly one page
      {16385, 2},  // one byte over
      {65526, 4},  // the largest chunk fills the frame
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::vector<uint32_t> log;
    far_heap_request_log = &log;
    open_with(far_block_cost(uint32_t{c.length} + 2));
    ASSERT_NE(append(pattern(c.length, 1)), nullptr);
    ChunkRecord* conventional = chunk_store_get(1);
    EXPECT_EQ(conventional->ems_handle, 0);
    EXPECT_EQ(log.back(), uint32_t{c.length} + 2);

    // The second one of the same size no longer fits: EMS.
    ChunkRecord* ems = append(pattern(c.length, 2));
    far_heap_request_log = nullptr;
    ASSERT_NE(ems, nullptr);
    EXPECT_NE(ems->ems_handle, 0);
    EXPECT_EQ(ems->ems_pages, c.pages);
    EXPECT_EQ(ems->data, frame());
    EXPECT_EQ(ems_state.pages_used, c.pages);
    EXPECT_EQ(read_back(1), pattern(c.length, 1));
    EXPECT_EQ(read_back(2), pattern(c.length, 2));
    chunk_store_free();
  }
}

// A chunk made in room appended for a whole chunk and settled at its
// length: the room past it goes back, so that the next chunk fits where it
// would after a chunk of that length (the memory a block of that length
// leaves; the page after its last page in EMS), and what comes back is the
// chunk.
TEST_F(ChunkStoreTest, SettledChunkGivesItsRoomBack) {
  emm_shape_for_test().total_pages = 4;
  // Room for one 65,526-byte chunk, or two of 30,000 bytes.
  open_with(far_block_cost(65528));
  ChunkRecord* room = chunk_store_append(65526);
  ASSERT_NE(room, nullptr);
  EXPECT_EQ(room->ems_handle, 0);
  const std::string first = pattern(30000, 1);
  std::memcpy(room->data, first.data(), first.size());
  chunk_store_settle(room, static_cast<uint16_t>(first.size()));
  ChunkRecord* second = append(pattern(30000, 2));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->ems_handle, 0) << "the room past the first chunk was not given back";

  // In EMS: the pages past the chunk's last one go back to the allocation.
  ChunkRecord* ems_room = chunk_store_append(65526);
  ASSERT_NE(ems_room, nullptr);
  ASSERT_NE(ems_room->ems_handle, 0);
  EXPECT_EQ(ems_state.pages_used, 4);
  const std::string third = pattern(16385, 3);
  std::memcpy(ems_room->data, third.data(), third.size());
  chunk_store_settle(ems_room, static_cast<uint16_t>(third.size()));
  EXPECT_EQ(ems_state.pages_used, 2);
  ASSERT_NE(append(pattern(32768, 4)), nullptr) << "pages past the third chunk not given back";
  EXPECT_EQ(ems_state.pages_used, 4);
  for (uint16_t i = 1; i <= 4; ++i) {
    const uint32_t lengths[] = {30000, 30000, 16385, 32768};
    EXPECT_EQ(read_back(i), pattern(lengths[i - 1], i)) << i;
  }
}

TEST_F(ChunkStoreTest, UnusableManagerLeavesConventionalMemoryAlone) {
  struct Case {
    const char* what;
    void (*shape)(EmmShape&);
  };
  const Case cases[] = {
      {"no manager", [](EmmShape& s) { s.present = 0; }},
      {"version 3.2", [](EmmShape& s) { s.version = 0x32; }},
      {"3 mappable pages", [](EmmShape& s) { s.mappable_count = 3; }},
      {"5 mappable pages",
       [](EmmShape& s) {
         s.mappable_count = 5;
         s.mappable[4] = EmmMappablePage{0xF000, 4};
       }},
      {"pages out of order", [](EmmShape& s) { std::swap(s.mappable[1], s.mappable[2]); }},
      {"pages not contiguous", [](EmmShape& s) { s.mappable[3].segment = 0xF000; }},
      {"physical numbers wrong", [](EmmShape& s) { s.mappable[2].physical_page = 3; }},
      {"status fails", [](EmmShape& s) { s.fail_function = 0x40; }},
      {"frame unknown", [](EmmShape& s) { s.fail_function = 0x41; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    c.shape(emm_shape_for_test());
    open_with(far_block_cost(10));
    EXPECT_NE(append(pattern(8, 1)), nullptr);
    EXPECT_EQ(append(pattern(8, 2)), nullptr);
    EXPECT_EQ(ems_state.present, 0);
    EXPECT_EQ(emm_calls_for_test(0x43), 0u);  // nothing allocated
    EXPECT_EQ(chunk_store.chunk_count, 1);
    EXPECT_EQ(read_back(1), pattern(8, 1));
    chunk_store_free();
  }
}

TEST_F(ChunkStoreTest, TooFewPagesRefuseTheChunkAndTheHandleIsGivenBack) {
  emm_shape_for_test().total_pages = 2;
  open_with(0);
  EXPECT_EQ(append(pattern(65526, 1)), nullptr);  // needs 4 of 2
  EXPECT_EQ(ems_state.held, 1);
  EXPECT_EQ(ems_state.pages_reserved, 2);
  EXPECT_EQ(unallocated_pages(), 0);
  EXPECT_EQ(chunk_store.chunk_count, 0);
  chunk_store_free();
  EXPECT_EQ(ems_state.held, 0);
  EXPECT_EQ(unallocated_pages(), 2);

  // The next file allocates again, and a chunk that fits goes in.
  open_with(0);
  ASSERT_NE(append(pattern(32768, 2)), nullptr);
  EXPECT_EQ(read_back(1), pattern(32768, 2));
  EXPECT_EQ(emm_calls_for_test(0x43), 2u);
}

TEST_F(ChunkStoreTest, NoFreePageRefusesTheChunk) {
  emm_shape_for_test().total_pages = 3;
  uint16_t other = 0;  // another program holds every page
  ASSERT_EQ(emm_allocate_pages(3, &other), EMM_OK);
  open_with(0);
  EXPECT_EQ(append(pattern(0, 1)), nullptr);
  EXPECT_EQ(ems_state.held, 0);
  EXPECT_EQ(emm_calls_for_test(0x43), 2u);  // the other program's and the store's
  chunk_store_free();
  EXPECT_EQ(emm_calls_for_test(0x45), 0u);  // nothing of the store's to give back
}

TEST_F(ChunkStoreTest, FailedDetectionIsRepeatedSuccessfulOneIsNot) {
  emm_shape_for_test().fail_function = 0x46;  // the version cannot be read
  for (uint32_t file = 1; file <= 2; file++) {
    open_with(0);
    EXPECT_EQ(append(pattern(10, file)), nullptr);
    EXPECT_EQ(emm_calls_for_test(0x46), file);
    chunk_store_free();
  }
  emm_shape_for_test().fail_function = 0;
  for (uint32_t file = 3; file <= 4; file++) {
    open_with(0);
    EXPECT_NE(append(pattern(10, file)), nullptr);
    EXPECT_EQ(ems_state.present, 1);
    EXPECT_EQ(emm_calls_for_test(0x46), 3u);        // detected by the third file only
    EXPECT_EQ(emm_calls_for_test(0x43), file - 2);  // but each file allocates
    chunk_store_free();
  }
}

TEST_F(ChunkStoreTest, NameRefusedStillHoldsTheAllocation) {
  emm_shape_for_test().fail_function = 0x53;
  open_with(0);
  ASSERT_NE(append(pattern(100, 1)), nullptr);
  EXPECT_EQ(read_back(1), pattern(100, 1));
}

TEST_F(ChunkStoreTest, GetOutsideTheChunksOrWithAFailedMappingGivesNull) {
  open_with(far_block_cost(12));
  ASSERT_NE(append(pattern(10, 1)), nullptr);
  ASSERT_NE(append(pattern(20000, 2)), nullptr);  // EMS
  EXPECT_EQ(chunk_store_get(0), nullptr);
  EXPECT_EQ(chunk_store_get(3), nullptr);
  EXPECT_EQ(read_back(2), pattern(20000, 2));

  EmmShape& shape = emm_shape_for_test();
  shape.fail_function = 0x44;
  shape.fail_after = 1;  // the second page of the chunk fails
  EXPECT_EQ(chunk_store_get(2), nullptr);
  EXPECT_EQ(read_back(1), pattern(10, 1));  // conventional chunks need no mapping
  shape.fail_function = 0;
  EXPECT_EQ(read_back(2), pattern(20000, 2));
}

TEST_F(ChunkStoreTest, FailedMappingRefusesTheAppendAndChangesNothing) {
  open_with(0);
  ASSERT_NE(append(pattern(16384, 1)), nullptr);
  emm_shape_for_test().fail_function = 0x44;
  EXPECT_EQ(append(pattern(100, 2)), nullptr);
  EXPECT_EQ(chunk_store.chunk_count, 1);
  EXPECT_EQ(ems_state.pages_used, 1);
  emm_shape_for_test().fail_function = 0;
  ASSERT_NE(append(pattern(100, 3)), nullptr);
  EXPECT_EQ(chunk_store_get(2)->ems_pages, 1);
  EXPECT_EQ(read_back(1), pattern(16384, 1));
  EXPECT_EQ(read_back(2), pattern(100, 3));
}

TEST_F(ChunkStoreTest, OpenStepsDownUntilABlockIsGiven) {
  struct Case {
    uint16_t requested;
    uint32_t free_bytes;  // of the budget
    uint16_t obtained;
    uint32_t first_try;
    uint32_t last_try;
    size_t tries;
  };
  const Case cases[] = {
      {20, 0, 0, 20, 20, 1},                                   // 4 is below the 16-byte step
      {15, 0, 0, 15, 1, 15},                                   // below 16 the step is 1
      {65531, 0, 0, 65531, 27, 4095},                          // down by 16 to the last size >= 16
      {65531, far_block_cost(65515), 65515, 65531, 65515, 2},  // the second size fits
      {0, 1000, 0, 0, 0, 0},                                   // nothing to try
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested);
    uint64_t heap_before = far_heap_used();
    std::vector<uint32_t> log;
    far_heap_request_log = &log;
    leave_free(c.free_bytes);  // the header record comes from the near heap
    EXPECT_EQ(chunk_store_open(c.requested), c.obtained);
    far_heap_request_log = nullptr;
    ASSERT_EQ(log.size(), c.tries);
    if (c.tries) {
      EXPECT_EQ(log.front(), c.first_try);
      EXPECT_EQ(log.back(), c.last_try);
    }
    for (size_t i = 1; i < log.size(); i++) {
      ASSERT_EQ(log[i - 1] - log[i], c.requested >= 16 ? 16u : 1u) << i;
    }
    if (c.obtained) {
      EXPECT_EQ(chunk_store.work_buffer_size, c.obtained);
      EXPECT_NE(chunk_store.header, nullptr);
      EXPECT_EQ(chunk_store.chunk_count, 0);
      std::memset(chunk_store.work_buffer, 0x5A, c.obtained);
    } else {
      EXPECT_EQ(chunk_store.header, nullptr);
      EXPECT_EQ(far_heap_used(), heap_before);
    }
    chunk_store_free();
    EXPECT_EQ(far_heap_used(), heap_before);
  }
}

TEST_F(ChunkStoreTest, ChunkNumbersDoNotWrap) {
  open_with(uint64_t{CHUNK_STORE_MAX_CHUNKS} * far_block_cost(2));
  for (uint32_t i = 1; i <= CHUNK_STORE_MAX_CHUNKS; i++) {
    ChunkRecord* record = chunk_store_append(0);
    ASSERT_NE(record, nullptr) << i;
    record->length = static_cast<uint16_t>(i & 1);
  }
  // One more is refused, even with EMS there, rather than numbered 0 or 65,535.
  EXPECT_EQ(chunk_store_append(0), nullptr);
  EXPECT_EQ(chunk_store.chunk_count, CHUNK_STORE_MAX_CHUNKS);
  EXPECT_EQ(ems_state.held, 0);
  // The pipeline's 16-bit walk over the chunks ends and meets every one.
  uint32_t seen = 0;
  uint32_t odd = 0;
  for (uint16_t index = 1; index <= chunk_store.chunk_count; ++index) {
    ChunkRecord* record = chunk_store_get(index);
    ASSERT_NE(record, nullptr) << index;
    odd += record->length;
    seen++;
  }
  EXPECT_EQ(seen, CHUNK_STORE_MAX_CHUNKS);
  EXPECT_EQ(odd, CHUNK_STORE_MAX_CHUNKS / 2u);
  EXPECT_EQ(chunk_store_get(CHUNK_STORE_MAX_CHUNKS)->next, nullptr);
}

TEST_F(ChunkStoreTest, OneMegabyteWithoutEmsRefusesOnceUsedAndFreeGivesItBack) {
  machine_for_test().ems_present = 0;
  emm_reset_for_test();
  uint64_t heap_before = far_heap_used();
  leave_free(1024 * 1024);
  uint16_t counts[2] = {};
  for (int file = 0; file < 2; file++) {
    ASSERT_EQ(chunk_store_open(65531), 65531);
    while (append(pattern(65526, chunk_store.chunk_count))) {
    }
    counts[file] = chunk_store.chunk_count;
    EXPECT_LE(far_heap_used() - heap_before, 1024u * 1024);
    EXPECT_GT(far_heap_used() - heap_before + far_block_cost(65528), 1024u * 1024);
    for (uint16_t i = 1; i <= chunk_store.chunk_count; i++) {
      ASSERT_EQ(read_back(i), pattern(65526, i - 1u)) << i;
    }
    chunk_store_free();
    EXPECT_EQ(far_heap_used(), heap_before);
  }
  EXPECT_EQ(counts[0], 14);  // 15 blocks of 64 KB fill 1 MB, one of them the work buffer
  EXPECT_EQ(counts[1], counts[0]);
}

// Memory that the host refuses ends conventional memory as the budget's end
// does: the store goes on in EMS; and where the host refuses the EMS pages
// too, the manager is full and the chunk is refused, for the temporary file.
TEST_F(ChunkStoreTest, HostRefusalGoesOnToEmsThenTheTemporaryFile) {
  emm_shape_for_test().total_pages = 8;
  // One refusal: the far heap's next arena; many: the EMS pages as well.
  for (int32_t refusals : {1, 1000}) {
    SCOPED_TRACE(refusals);
    const uint64_t heap_before = far_heap_used();
    const uint32_t allocations_before = emm_calls_for_test(0x43);
    ASSERT_EQ(chunk_store_open(1000), 1000);
    host_map_refusals_for_test = refusals;
    std::vector<std::string> chunks;
    // An arena of the far heap holds fewer than 128 chunks of 64 KB.
    while (chunks.size() < 200) {
      chunks.push_back(pattern(65526, static_cast<uint32_t>(chunks.size())));
      ChunkRecord* record = append(chunks.back());
      if (!record) {
        chunks.pop_back();
        break;
      }
      if (record->ems_handle != 0) break;
    }
    ASSERT_LT(chunks.size(), 200u) << "the host was never asked for memory";
    EXPECT_EQ(host_map_refusals_for_test, refusals == 1 ? 0 : refusals - 2);
    EXPECT_LT(far_heap_used(), far_heap_budget() / 2);  // far from the budget's end
    EXPECT_EQ(emm_calls_for_test(0x43), allocations_before + 1);
    if (refusals == 1) {
      // EMS took over: two chunks of 4 pages fill its 8 pages.
      EXPECT_EQ(ems_state.held, 1);
      chunks.push_back(pattern(65526, 500));
      ASSERT_NE(append(chunks.back()), nullptr);
      EXPECT_EQ(ems_state.pages_used, 8);
    } else {
      EXPECT_EQ(ems_state.held, 0);
    }
    EXPECT_EQ(append(pattern(65526, 501)), nullptr);
    host_map_refusals_for_test = 0;
    ASSERT_EQ(chunk_store.chunk_count, chunks.size());
    for (uint16_t i = 1; i <= chunks.size(); i++) ASSERT_EQ(read_back(i), chunks[i - 1u]) << i;
    chunk_store_free();
    EXPECT_EQ(far_heap_used(), heap_before);
  }
}

// The peak resident size (VmHWM) in KB of process pid; 0 when unknown.
long peak_resident_kb(pid_t pid) {
  std::FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  long kb = 0;
  char line[128];
  while (status && std::fgets(line, sizeof line, status)) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
  }
  if (status) std::fclose(status);
  return kb;
}

// Runs the zivra program in dir with args and the environment changes env
// ("NAME=value" sets, "NAME" unsets), standard streams on /dev/null. Returns
// its exit code (-1 when it did not exit) and the peak resident size of the
// program itself, read when it is about to exit (the child is traced for
// that moment; a child's rusage would count the copy of this process it
// began as). peak_kb is 0 when the host does not allow the tracing.
struct MeasuredRun {
  int exit_code;  // exit code, or -1
  long peak_kb;   // largest resident set of the program, 0: not known
};
MeasuredRun run_measured(const std::string& dir, const std::vector<std::string>& args,
                         const std::vector<std::string>& env) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    apply_environment(env);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);  // stops at the exec when allowed
    std::vector<char*> argv = {const_cast<char*>(ZIVRA_BINARY)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(ZIVRA_BINARY, argv.data());
    _exit(127);
  }
  if (pid < 0) return MeasuredRun{-1, 0};
  MeasuredRun run{-1, 0};
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return run;
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
      return run;
    }
    if (!WIFSTOPPED(status)) continue;
    int signal = WSTOPSIG(status);
    int deliver = 0;
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      run.peak_kb = peak_resident_kb(pid);  // the program's memory is still there
    } else if (signal == SIGTRAP && run.peak_kb == 0) {
      // The stop after the exec: from now on, stop once more before exiting.
      ptrace(PTRACE_SETOPTIONS, pid, nullptr,
             reinterpret_cast<void*>(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL));
    } else {
      deliver = signal;
    }
    ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(deliver)));
  }
}

// Line i of a long file as written (with blanks to clean away) or cleaned.
std::string numbered_line(uint32_t i, bool raw) {
  char line[64];
  int length = std::snprintf(line, sizeof line, "line %07u of the long file", i);
  return std::string(line, static_cast<size_t>(length)) + (raw ? " \t  \r\n" : "\r\n");
}

// Writes count numbered lines to path, a piece at a time.
void write_numbered_lines(const std::string& path, uint32_t count) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  for (uint32_t i = 0; i < count; i++) {
    std::string line = numbered_line(i, true);
    std::fwrite(line.data(), 1, line.size(), file);
  }
  std::fclose(file);
}

// Whether the file at path holds exactly count cleaned numbered lines.
bool holds_clean_lines(const std::string& path, uint32_t count) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  bool same = true;
  char buffer[64];
  for (uint32_t i = 0; i < count && same; i++) {
    std::string line = numbered_line(i, false);
    same = std::fread(buffer, 1, line.size(), file) == line.size() &&
           std::memcmp(buffer, line.data(), line.size()) == 0;
  }
  same = same && std::fgetc(file) == EOF;
  std::fclose(file);
  return same;
}

// With 1 MB of conventional memory and no EMS, a file many times that size
// spills to the temporary file, and the run's memory does not grow with it.
TEST(ChunkStore, RunWithOneMegabyteStaysInBoundedMemory) {
  ScratchDir dir;
  std::vector<std::string> env = {"ZIVRA", "TEMP", "TMP=" + dir.path,
                                  "ZIVRA_MACHINE=mem=1M,ems=off"};
#if defined(__SANITIZE_ADDRESS__)
  env.push_back("ASAN_OPTIONS=detect_leaks=0");  // the leak check refuses to run traced
#endif
  write_numbered_lines(dir.file("small.txt"), 20000);  // 0.7 MB: fits in the budget
  MeasuredRun small = run_measured(dir.path, {"small.txt"}, env);
  ASSERT_EQ(small.exit_code, 0);
  ASSERT_TRUE(holds_clean_lines(dir.file("small.txt"), 20000));

  write_numbered_lines(dir.file("large.txt"), 800000);  // 28 MB
  MeasuredRun large = run_measured(dir.path, {"large.txt"}, env);
  ASSERT_EQ(large.exit_code, 0);
  ASSERT_TRUE(holds_clean_lines(dir.file("large.txt"), 800000));
  for (const char* name : {"A.AA", "B.BB"}) EXPECT_FALSE(file_exists(dir.file(name))) << name;

  if (small.peak_kb == 0 || large.peak_kb == 0) GTEST_SKIP() << "cannot trace the program here";
  EXPECT_LE(large.peak_kb, small.peak_kb + 2048) << "small file: " << small.peak_kb << " KB";
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizers' memory is their own
  EXPECT_LE(large.peak_kb, 8 * 1024);
#endif
}

// Under an address-space limit (ulimit -v) that a big file's store outgrows,
// the host's refusals end conventional memory and EMS as their budgets would:
// the file is cleaned whole through the temporary file, which is then gone.
// The limit is the lowest of a few under which the program cleans a small file.
TEST(ChunkStore, RunUnderHostAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' shadow memory cannot run under ulimit -v";
#else
  ScratchDir dir;
  const std::vector<std::string> env = {"ZIVRA", "TEMP", "TMP=" + dir.path, "ZIVRA_MACHINE"};
  const std::string script = "ulimit -v \"$1\" && exec \"$0\" \"$2\"";
  auto run_limited = [&](uint32_t limit_kb, const std::string& name) {
    return run_command(dir.path, {"sh", "-c", script, ZIVRA_BINARY, std::to_string(limit_kb), name},
                       env);
  };
  uint32_t limit_kb = 0;
  for (uint32_t mb : {32u, 40u, 48u, 64u, 96u, 128u}) {
    write_numbered_lines(dir.file("small.txt"), 100);
    if (run_limited(mb * 1024, "small.txt").exit_code == 0 &&
        holds_clean_lines(dir.file("small.txt"), 100)) {
      limit_kb = mb * 1024;
      break;
    }
  }
  if (limit_kb == 0) GTEST_SKIP() << "the program does not start under any limit tried";
  // 32 MB more text than the whole limit.
  const uint32_t lines = (limit_kb * 1024u + (32u << 20)) / 36u;
  write_numbered_lines(dir.file("large.txt"), lines);
  const RunResult run = run_limited(limit_kb, "large.txt");
  EXPECT_EQ(run.exit_code, 0) << "limit " << limit_kb << " KB: " << run.stderr_bytes;
  EXPECT_TRUE(holds_clean_lines(dir.file("large.txt"), lines));
  for (const char* name : {"A.AA", "A.AB"}) EXPECT_FALSE(file_exists(dir.file(name))) << name;
#endif
}

}  // namespace
