// The page allocator on a process-local region buffer: layout of a fresh
// page, the cell and heap paths, carving and coalescing, cell-offset checks,
// a randomized soak with invariant checks after every step, and the
// exhaustion stop in a child process.
#include "region/page_allocator.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "region/diagnostics.h"

namespace region {
namespace {

// Exercises the page allocator on a private heap buffer used as the region. Each test starts from
// a region the fixture has just formatted, and cases that allocate or damage pages format it
// again, so none sees blocks left by another. Allocations come back as head pointers; the helpers
// turn a head into its page, its offset there and its location code, which the tests compare with
// the expected layout. validateRegion or validatePage then checks the structure as a whole. The
// console texts and the exhaustion stop run in a forked child, whose error output the parent reads
// back.
struct FreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};

class PageAllocatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // aligned_alloc wants a size that is a multiple of the alignment; 262656 bytes are 16 * 16416.
    static_assert(kRegionSize % 16 == 0);
    region_.reset(static_cast<uint8_t*>(std::aligned_alloc(16, kRegionSize)));
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs on a null base_.
    ASSERT_NE(region_, nullptr);
    base_ = region_.get();
    formatRegion(base_);
  }

  uint8_t* page(int p) const { return base_ + kHeaderSize + p * kPageSize; }
  // The head must lie at or past the first page, because the 512-byte header is subtracted before
  // the division. A head 32 bytes into page 1 has region offset 33312, and (33312 - 512) / 32768
  // gives 1; pageOffset returns the remainder, 32.
  int pageOf(const uint8_t* head) const {
    return static_cast<int>((head - base_ - kHeaderSize) / kPageSize);
  }
  int pageOffset(const uint8_t* head) const {
    return static_cast<int>((head - base_ - kHeaderSize) % kPageSize);
  }
  // The location code is the second 16-bit word of the head. Below kFirstLinkedCode it selects a
  // segment whose cell holds the data itself; from there on it is the page offset of the data in
  // the heap.
  static uint16_t code(const uint8_t* head) {
    uint16_t v;
    std::memcpy(&v, head + 2, 2);
    return v;
  }
  static int16_t count(const uint8_t* head) {
    int16_t v;
    std::memcpy(&v, head, 2);
    return v;
  }
  void expectValid() const {
    std::string why;
    EXPECT_TRUE(validateRegion(base_, &why)) << why;
  }
  // The failure is not fatal, so a null head still reaches the caller. A test that reads through
  // the head at once should check it first, as SizesPickCellOrHeap does.
  uint8_t* mustAlloc(int32_t size) {
    uint8_t* head = regionAlloc(base_, size);
    EXPECT_NE(head, nullptr) << "size " << size;
    return head;
  }
  void mustFree(uint8_t* head) { EXPECT_TRUE(regionFree(base_, head)); }

  // Owns the buffer. Memory from aligned_alloc must go back through free, so the default delete
  // would be wrong here.
  std::unique_ptr<uint8_t, FreeDeleter> region_;
  uint8_t* base_ = nullptr;
};

TEST_F(PageAllocatorTest, FormatLaysOutFreshPages) {
  for (int i = 0; i < kRootSlots * kRootSlotSize; ++i) ASSERT_EQ(base_[i], 0) << i;
  for (int p = 0; p < kPageCount; ++p) {
    int16_t word;
    std::memcpy(&word, base_ + kFormatWordsOffset + 2 * p, 2);
    // 28664 is the 32768-byte page less the 4096 bytes before its heap and the 8-byte header of
    // its single free block.
    EXPECT_EQ(word, 28664);
  }
  // The eight format words take 16 bytes; the rest of the header still carries the fill byte.
  for (int i = kFormatWordsOffset + 16; i < kHeaderSize; ++i) ASSERT_EQ(base_[i], 0xCD) << i;

  for (int p = 0; p < kPageCount; ++p) {
    PageStats stats = pageStats(base_, p);
    // The counts tile the page from 32 up to the heap: 436 * 4 ends at 1776, 20 * 8 at 1936, 20 *
    // 12 at 2176, 30 * 24 at 2896 and 30 * 40 at 4096.
    EXPECT_EQ(stats.freeCells[0], 436);
    EXPECT_EQ(stats.freeCells[1], 20);
    EXPECT_EQ(stats.freeCells[2], 20);
    EXPECT_EQ(stats.freeCells[3], 30);
    EXPECT_EQ(stats.freeCells[4], 30);
    EXPECT_EQ(stats.blocks, 1);
    EXPECT_EQ(stats.freeHeapBytes, 28664);
    EXPECT_TRUE(isFreshPage(base_, p));
    int32_t id;
    std::memcpy(&id, page(p), 4);
    EXPECT_EQ(id, p);
    // Each list starts at the segment's lowest cell.
    int32_t head1;
    // List heads are 4 bytes each, so + 4 selects segment 1. They hold offsets from the start of
    // the region, not of the page: 2288 on page 0.
    std::memcpy(&head1, page(p) + kCellHeadsOffset + 4, 4);
    EXPECT_EQ(head1, kHeaderSize + p * kPageSize + 1776);
  }
  expectValid();
}

TEST_F(PageAllocatorTest, SizesPickCellOrHeap) {
  struct Case {
    int32_t size;
    uint16_t code;   // expected location code
    // For a heap block the head is a separate 4-byte handle cell, the first of which lies at 32,
    // so it is not next to the data.
    int pageOffset;  // of the head
    // Usable bytes: the cell less its 4-byte head, such as 40 - 4 = 36, or the len of the heap
    // block.
    int32_t capacity;
  };
  // On a fresh region each request is the first of its kind: the lowest
  // cell of its segment, or the top of page 0's heap.
  const Case cases[] = {
      {0, 16, 1776, 4},
      {4, 16, 1776, 4},
      {5, 20, 1936, 8},
      {8, 20, 1936, 8},
      {20, 24, 2176, 20},
      {36, 28, 2896, 36},
      {37, kPageSize - 40, 32, 40},
      {40, kPageSize - 40, 32, 40},
      {28664, 4104, 32, 28664},
  };
  // Size 36 is the last that fits a cell. 37 is rounded up to 40 and goes to the heap, where its
  // data fills the last 40 bytes of the page.
  for (const Case& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size));
    formatRegion(base_);
    uint8_t* head = mustAlloc(c.size);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(pageOf(head), 0);
    EXPECT_EQ(pageOffset(head), c.pageOffset);
    EXPECT_EQ(count(head), 0);
    EXPECT_EQ(code(head), c.code);
    EXPECT_EQ(capacityOf(base_, head), c.capacity);
    uint8_t* data = dataOf(base_, head);
    EXPECT_EQ(data, c.code < kFirstLinkedCode ? head + 4 : page(0) + c.code);
    EXPECT_TRUE(isCellOffset(static_cast<int32_t>(head - base_)));
    expectValid();
    mustFree(head);
    // The free must return the cell and, for a heap block, merge the space back, or the page would
    // differ from a formatted one.
    EXPECT_TRUE(isFreshPage(base_, 0));
  }
}

TEST_F(PageAllocatorTest, WholeHeapThenNextPage) {
  uint8_t* whole = mustAlloc(kMaxBlockLen);
  EXPECT_EQ(pageOf(whole), 0);
  // kMaxBlockLen is the len of a fresh page's one free block, so the request takes it whole and
  // leaves no remainder.
  EXPECT_EQ(pageStats(base_, 0).freeBlocks, 0);
  // 40 bytes exceed the largest cell's 36, so this needs heap space, and page 0 has none left.
  uint8_t* next = mustAlloc(40);
  EXPECT_EQ(pageOf(next), 1);
  // Small requests still find page 0's cells.
  EXPECT_EQ(pageOf(mustAlloc(4)), 0);
  // Beyond the largest block nothing can serve.
  EXPECT_EQ(regionAlloc(base_, kMaxBlockLen + 4), nullptr);
  EXPECT_EQ(regionAlloc(base_, -4), nullptr);
  expectValid();
}

TEST_F(PageAllocatorTest, FallsBackWhenSegmentsRunOut) {
  // Empty segment 1: a 4-byte request goes to segment 2.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(code(mustAlloc(4)), 16);
  // This uses the first of segment 2's 20 cells, which is why the next loop asks for 19.
  EXPECT_EQ(code(mustAlloc(4)), 20);
  // Empty segments 2-4 as well: it goes to the heap with a handle cell.
  for (int i = 0; i < 19; ++i) EXPECT_EQ(code(mustAlloc(8)), 20);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(code(mustAlloc(20)), 24);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(code(mustAlloc(36)), 28);
  uint8_t* head = mustAlloc(4);
  // Heap space on page 0 is preferred to the free cells of page 1.
  EXPECT_EQ(pageOf(head), 0);
  EXPECT_EQ(pageOffset(head), 32);
  EXPECT_GE(code(head), kFirstLinkedCode);
  EXPECT_EQ(capacityOf(base_, head), 4);
  // A 0-byte request in the same state still gets a block that can hold a
  // free-list node once freed.
  uint8_t* zero = mustAlloc(0);
  EXPECT_EQ(capacityOf(base_, zero), 4);
  mustFree(zero);
  expectValid();
}

TEST_F(PageAllocatorTest, FreeingThreeAdjacentBlocksInAnyOrderMerges) {
  const int32_t sizes[3] = {40, 80, 120};
  // next_permutation returns false after the last order, so all six are visited only when the
  // start is sorted.
  std::array<int, 3> order = {0, 1, 2};
  int permutations = 0;
  do {
    SCOPED_TRACE("order " + std::to_string(order[0]) + std::to_string(order[1]) +
                 std::to_string(order[2]));
    formatRegion(base_);
    uint8_t* blocks[3];
    for (int i = 0; i < 3; ++i) blocks[i] = mustAlloc(sizes[i]);
    // A guard takes the rest of the heap whole, so the three have used
    // neighbours on both sides.
    const int32_t rest = kMaxBlockLen - (40 + 8) - (80 + 8) - (120 + 8);
    // Each block costs its size plus an 8-byte header, so 28664 - 48 - 88 - 128 = 28400 is exactly
    // what is left.
    uint8_t* guard = mustAlloc(rest);
    EXPECT_EQ(capacityOf(base_, guard), rest);
    EXPECT_EQ(pageStats(base_, 0).freeBlocks, 0);

    for (int i : order) {
      mustFree(blocks[i]);
      expectValid();
    }
    PageStats stats = pageStats(base_, 0);
    EXPECT_EQ(stats.freeBlocks, 1);
    // Merging three blocks into one gives back two headers: 240 + 2 * 8 = 256.
    EXPECT_EQ(stats.largestFreeBlock, 40 + 80 + 120 + 16);
    mustFree(guard);
    EXPECT_TRUE(isFreshPage(base_, 0));
    ++permutations;
  } while (std::next_permutation(order.begin(), order.end()));
  EXPECT_EQ(permutations, 6);
}

TEST_F(PageAllocatorTest, ExactFitTakenWholeOtherwiseSplit) {
  struct Case {
    int32_t freeLen;  // the only free block of page 0
    int32_t request;
    int expectedPage;
    int32_t capacity;
    int32_t leftover;  // len of the free block afterwards, 0 = none
  };
  // A split needs 8 bytes for the new header and something left to describe. 56 - 44 - 8 leaves 4,
  // so the block is split; 56 - 48 - 8 leaves 0, so the caller gets all 56 bytes.
  const Case cases[] = {
      // Requests of 40 bytes and more, so that no cell can serve them.
      {56, 56, 0, 56, 0},  // len == size
      {56, 48, 0, 56, 0},  // len == size + 8: taken whole
      {56, 44, 0, 44, 4},  // len == size + 12: split, 4 bytes stay free
      {56, 40, 0, 40, 8},  // len == size + 16: split
      {56, 60, 1, 60, 0},  // too small: page 1 serves
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("free " + std::to_string(c.freeLen) + " request " + std::to_string(c.request));
    formatRegion(base_);
    uint8_t* top = mustAlloc(c.freeLen);
    // With freeLen 56 this asks for 28600, the exact remainder. Freeing top then leaves one free
    // block with no free neighbour to merge with.
    mustAlloc(kMaxBlockLen - c.freeLen - 8);  // rest of the heap, whole
    mustFree(top);
    ASSERT_EQ(pageStats(base_, 0).largestFreeBlock, c.freeLen);

    uint8_t* head = mustAlloc(c.request);
    EXPECT_EQ(pageOf(head), c.expectedPage);
    EXPECT_EQ(capacityOf(base_, head), c.capacity);
    // When page 1 serves the request, page 0 keeps its free block, so leftover does not apply.
    if (c.expectedPage == 0) {
      PageStats stats = pageStats(base_, 0);
      EXPECT_EQ(stats.largestFreeBlock, c.leftover);
      EXPECT_EQ(stats.freeBlocks, c.leftover ? 1 : 0);
      // The allocation sits at the top of the old block either way.
      EXPECT_EQ(dataOf(base_, head) + capacityOf(base_, head), page(0) + kPageSize);
    }
    expectValid();
  }
}

TEST_F(PageAllocatorTest, IsCellOffset) {
  struct Case {
    int32_t offset;
    bool expected;
  };
  // An offset counts from the start of the region and must name the first byte of a cell. 1784 is
  // 1776 + 8 and starts the second cell of segment 1, while 1780 falls inside the first. From page
  // offset 4096 on lies the heap, which has no cells.
  const Case cases[] = {
      {512 + 32, true},
      {512 + 36, true},
      {512 + 1772, true},
      {512 + 1776, true},
      {512 + 1784, true},
      {512 + 1936, true},
      {512 + 2176 + 24, true},
      {512 + 2896 + 40, true},
      {512 + 4096 - 40, true},
      {512 + 0, false},
      {512 + 12, false},
      {512 + 34, false},
      {512 + 1777, false},
      {512 + 1780, false},
      {512 + 1940, false},
      {512 + 4096, false},
      {512 + 4104, false},
      {512 + 20000, false},
      {512 + kPageSize - 4, false},
      {512 + kPageSize + 32, true},
      {512 + 7 * kPageSize + 1776, true},
      {512 + 7 * kPageSize + 4104, false},
      {0, false},
      {128, false},
      {511, false},
      {-4, false},
      {kRegionSize, false},
      {kRegionSize + 32, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isCellOffset(c.offset), c.expected) << "offset " << c.offset;
  }
}

TEST_F(PageAllocatorTest, FreeRefusesWhatItDidNotHandOut) {
  uint8_t* cell = mustAlloc(8);
  // Too big for a cell, so it takes the handle cell at page offset 32 and leaves the one at 36
  // free for the check below.
  uint8_t* linked = mustAlloc(100);
  uint8_t local[8] = {};
  EXPECT_FALSE(regionFree(base_, local));
  EXPECT_FALSE(regionFree(base_, base_ + 16));             // root slots
  // A block is freed through its head; the address of its data is not accepted in its place.
  EXPECT_FALSE(regionFree(base_, dataOf(base_, linked)));  // heap data
  EXPECT_FALSE(regionFree(base_, page(0) + 32 + 4));       // free handle cell
  mustFree(linked);
  // The first free returned the handle cell, so the same head no longer names a live allocation.
  EXPECT_FALSE(regionFree(base_, linked));  // twice
  expectValid();
  mustFree(cell);
  EXPECT_TRUE(isFreshPage(base_, 0));
}

TEST_F(PageAllocatorTest, ValidateNamesTheBrokenInvariant) {
  struct Case {
    const char* name;
    std::function<void(uint8_t* page)> damage;
    // A fragment of the message, so that the test does not depend on the numbers around it.
    const char* expected;
  };
  const Case cases[] = {
      {"free block not listed",
       [](uint8_t* pg) {
         // Clears both ends of the free-block list while the heap block keeps its free mark.
         int16_t zero = 0;
         std::memcpy(pg + kFreeBlocksOffset, &zero, 2);
         std::memcpy(pg + kFreeBlocksOffset + 2, &zero, 2);
       },
       "blocks marked free but 0 nodes"},
      {"lens do not tile the heap",
       [](uint8_t* pg) {
         // Four bytes less than 28664, so the only block stops short of the end of the page.
         int16_t len = 28660;
         std::memcpy(pg + kHeapOffset + 6, &len, 2);
       },
       "does not reach"},
      {"cell list cycle",
       [](uint8_t* pg) {
         // A free cell begins with the region offset of the next one, hence the added header size.
         int32_t self = kHeaderSize + 1776;  // first cell of segment 1 points at itself
         std::memcpy(pg + 1776, &self, 4);
       },
       "twice"},
      {"cell outside its segment",
       [](uint8_t* pg) {
         // 1780 lies inside the segment's range but in the middle of its first cell.
         int32_t off = kHeaderSize + 1780;
         std::memcpy(pg + kCellHeadsOffset + 4, &off, 4);
       },
       "not a cell of that segment"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    formatRegion(base_);
    c.damage(page(0));
    std::string why;
    EXPECT_FALSE(validatePage(base_, 0, &why));
    EXPECT_NE(why.find(c.expected), std::string::npos) << why;
    // The damage stays within page 0, so its neighbour must still pass. A null message pointer is
    // accepted.
    EXPECT_TRUE(validatePage(base_, 1, nullptr));
  }
}

TEST_F(PageAllocatorTest, RandomSoakKeepsInvariantsAndReturnsToFresh) {
  struct Live {
    uint8_t* head;
    uint8_t fill;
  };
  // The fixed seed makes a failing run repeatable.
  std::mt19937 rng(20240611);
  std::vector<Live> live;
  int served = 0;
  int refused = 0;
  // Draws 45% cell sizes (0 to 36), 40% of 40 to 439, 13% of 400 to 4399 and 2% from 4000 up to
  // kMaxBlockLen, so that cells, splits and nearly full pages all come up.
  auto sizeFor = [&]() -> int32_t {
    int kind = static_cast<int>(rng() % 100);
    if (kind < 45) return static_cast<int32_t>(rng() % 37);
    if (kind < 85) return 40 + static_cast<int32_t>(rng() % 400);
    if (kind < 98) return 400 + static_cast<int32_t>(rng() % 4000);
    return 4000 + static_cast<int32_t>(rng() % (kMaxBlockLen - 4000 + 1));
  };
  // Removes entry i by moving the last one into its place, so the order of live changes. The fill
  // is compared before regionFree, because a freed buffer may be reused for list links. An ASSERT
  // leaves just this lambda, so callers must test HasFatalFailure afterwards.
  auto freeAt = [&](size_t i) {
    Live victim = live[i];
    live[i] = live.back();
    live.pop_back();
    // Nobody else wrote into this buffer meanwhile.
    uint8_t* data = dataOf(base_, victim.head);
    int32_t capacity = capacityOf(base_, victim.head);
    for (int32_t k = 0; k < capacity; ++k) {
      ASSERT_EQ(data[k], victim.fill) << "byte " << k << " of a buffer was overwritten";
    }
    ASSERT_TRUE(regionFree(base_, victim.head));
    std::string why;
    ASSERT_TRUE(validatePage(base_, pageOf(victim.head), &why)) << why;
  };

  for (int step = 0; step < 20000; ++step) {
    // An empty list forces an allocation, which also keeps the modulo by live.size() below from
    // dividing by zero. At 400 live buffers the step always frees.
    bool doAlloc = live.empty() || (live.size() < 400 && rng() % 100 < 55);
    if (doAlloc) {
      int32_t size = sizeFor();
      uint8_t* head = regionAlloc(base_, size);
      if (head == nullptr) {
        ++refused;
      } else {
        ++served;
        // Sizes are rounded up to a multiple of 4: 5 needs at least 8, and 0 needs 0.
        ASSERT_GE(capacityOf(base_, head), (size + 3) & ~3);
        uint8_t fill = static_cast<uint8_t>(rng());
        // Fills the full capacity, not just the requested size, so that a capacity reaching into a
        // neighbour shows up as a changed byte there.
        std::memset(dataOf(base_, head), fill, capacityOf(base_, head));
        live.push_back({head, fill});
        std::string why;
        ASSERT_TRUE(validatePage(base_, pageOf(head), &why)) << why;
      }
    } else {
      freeAt(rng() % live.size());
      if (HasFatalFailure()) return;
    }
    // Each step checks the page it touched; the whole region is checked less often.
    if (step % 500 == 0) {
      std::string why;
      ASSERT_TRUE(validateRegion(base_, &why)) << "step " << step << ": " << why;
    }
  }
  while (!live.empty()) {
    freeAt(live.size() - 1);
    if (HasFatalFailure()) return;
  }
  // Guards against a soak that passes because most requests were refused.
  EXPECT_GT(served, 5000);
  for (int p = 0; p < kPageCount; ++p) EXPECT_TRUE(isFreshPage(base_, p)) << "page " << p;
  (void)refused;
}

TEST_F(PageAllocatorTest, ExhaustionAnswersNullptrWhenEverythingIsUsed) {
  for (int p = 0; p < kPageCount; ++p) EXPECT_EQ(pageOf(mustAlloc(kMaxBlockLen)), p);
  // 40 bytes fit no cell, and no page has heap space left.
  EXPECT_EQ(regionAlloc(base_, 40), nullptr);
  // The cells of segments 1-4 of every page still serve small requests.
  int cells = 0;
  while (regionAlloc(base_, 4) != nullptr) ++cells;
  // Heap blocks took their handles from segment 0, so the other segments are untouched: 8 * 100 =
  // 800 cells.
  EXPECT_EQ(cells, kPageCount * (20 + 20 + 30 + 30));
  expectValid();
}

// Runs body in a forked child whose standard error goes to a file; returns
// the exit status and what the child wrote there.
struct ChildResult {
  // Stays -1 when no temporary file could be made; WIFEXITED is false for that value, so the
  // caller's assertion fails.
  int status = -1;
  std::string stderrText;
};
// The child works on a copy of the parent's memory at the same addresses, so pointers it prints
// can be compared here, and its changes do not reach the fixture. The parent waits before it
// reads; a file can take a long dump in the meantime, where a full pipe would block the child.
ChildResult runInChild(const std::function<void()>& body) {
  char path[] = "/tmp/tav-page-allocator-XXXXXX";
  int fd = ::mkstemp(path);
  ChildResult result;
  if (fd < 0) return result;
  ::unlink(path);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fd, STDERR_FILENO);
    // If body returns, the child leaves with status 0 through _exit, without running the parent's
    // remaining tests or exit handlers.
    body();
    ::_exit(0);
  }
  ::waitpid(pid, &result.status, 0);
  std::string text;
  char buffer[65536];
  ::lseek(fd, 0, SEEK_SET);
  // The descriptor and its position are shared with the child, hence the rewind above. Each pass
  // appends just the n bytes it read.
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(fd);
  result.stderrText = text;
  return result;
}

TEST_F(PageAllocatorTest, ExhaustionStopDumpsAndExitsMinusOne) {
  for (int p = 0; p < kPageCount; ++p) mustAlloc(kMaxBlockLen);
  ChildResult child = runInChild([&] {
    openConsole();
    // Should the allocation succeed, the child would end with 0 and the status check below would
    // fail.
    if (regionAlloc(base_, 40) == nullptr) regionExhausted(base_);
  });
  ASSERT_TRUE(WIFEXITED(child.status));
  // An exit status keeps the low 8 bits, so -1 arrives as 255.
  EXPECT_EQ(WEXITSTATUS(child.status), 255);
  const std::string& out = child.stderrText;
  char header[128];
  // 262656 is the 512-byte header plus 8 pages of 32768 bytes.
  std::snprintf(header, sizeof header, "\n\nZuMem::show, ipBase(%lx), iiLen(262656)\n\n\n",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(base_)));
  EXPECT_NE(out.find(header), std::string::npos) << out.substr(0, 400);
  EXPECT_NE(out.find("\tZuMemPage_Seg_Array_Len_(4)_(8)_(12)_(24)_(40)\n"), std::string::npos);
  EXPECT_NE(out.find("\tZuMemPage_Seg_Array_Num_(436)_(20)_(20)_(30)_(30)\n"), std::string::npos);
  EXPECT_NE(out.find("\tZuMemPage_Seg_Array_Off_(1776)_(1936)_(2176)_(2896)_(4096)\n"),
            std::string::npos);
  // The last page appears, so the dump went through to the end.
  EXPECT_NE(out.find("ID(7)"), std::string::npos);
  // The whole heap of a page is one used block.
  EXPECT_NE(out.find("isEmpty(0), flag(20), len(28664)"), std::string::npos);
  EXPECT_NE(out.find("the shared region is exhausted"), std::string::npos);
  EXPECT_EQ(out.find("Empty_All mismatch"), std::string::npos);
}

TEST_F(PageAllocatorTest, ExhaustionStopWithoutConsoleStillSaysWhy) {
  // No openConsole here: the reason must reach standard error without it.
  ChildResult child = runInChild([] { regionExhaustedExit(); });
  ASSERT_TRUE(WIFEXITED(child.status));
  EXPECT_EQ(WEXITSTATUS(child.status), 255);
  EXPECT_NE(child.stderrText.find("the shared region is exhausted"), std::string::npos);
}

TEST_F(PageAllocatorTest, ShowTextsOfAFreshPage) {
  ChildResult child = runInChild([&] {
    openConsole();
    showPage(base_, 0);
  });
  ASSERT_TRUE(WIFEXITED(child.status));
  const std::string& out = child.stderrText;
  auto a = [](const void* p) { return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)); };
  const uint8_t* pg = page(0);
  char expected[512];

  // Cell links print as region offsets: the first free cell, at page offset 32, points to the next
  // at 512 + 36.
  std::snprintf(expected, sizeof expected,
                "ZuMemPage::show, this(%lx), ID(0)\n\n\tListHead\n\nSegList(%lx)__(%lx, next(%x))",
                a(pg), a(pg + 12), a(pg + 32), 512 + 36);
  // rfind with position 0 can match at the start alone, so the output must begin with this text.
  EXPECT_EQ(out.rfind(expected, 0), 0u) << out.substr(0, 300);
  EXPECT_NE(out.find("_(First(544)_Count(436))\n\nSegList("), std::string::npos);
  EXPECT_NE(out.find("__(" +
                     [&] {
                       char t[32];
                       // The last of segment 4's 30 cells, at page offset 4056; its next is 0,
                       // which ends the list.
                       std::snprintf(t, sizeof t, "%lx", a(pg + 2896 + 29 * 40));
                       return std::string(t);
                     }() +
                     ", next(0))_(First(3408)_Count(30))\tlpListAll("),
            std::string::npos);
  // The heap's single block seen through the list of all blocks. Links here are page offsets, so a
  // 0 link prints the address of the page itself.
  std::snprintf(expected, sizeof expected,
                "\tlpListAll(%lx)\n\tlpAllNodeMem(%lx), isEmpty(32768), flag(8000), len(28664)"
                "\tZuList16Node::show, addr(4096_%lx), Prev(0_%lx), Next(0_%lx), \n",
                a(pg + 4), a(pg + 4096), a(pg + 4096), a(pg), a(pg));
  EXPECT_NE(out.find(expected), std::string::npos);
  // The same block seen through the list of free blocks. Its node lies at 4104, behind the 8-byte
  // block header, and the memory shown starts after the node's 4 bytes of links, where the fill
  // byte is still intact.
  std::snprintf(expected, sizeof expected,
                "\n\tlpListEmpty(%lx)\nZuList16::show, this(8_%lx), ipFirst(4104_%lx), "
                "ipLast(4104_%lx)\n\n\tZuList16Node::show, addr(4104_%lx), Prev(0_%lx), "
                "Next(0_%lx), showMem(%lx)(__ cd cd cd cd)\n\n\n\n\n",
                a(pg + 8), a(pg + 8), a(pg + 4104), a(pg + 4104), a(pg + 4104), a(pg), a(pg),
                a(pg + 4108));
  EXPECT_NE(out.find(expected), std::string::npos)
      << out.substr(out.size() > 400 ? out.size() - 400 : 0);
  EXPECT_EQ(out.find("mismatch"), std::string::npos);
}

}  // namespace
}  // namespace region
