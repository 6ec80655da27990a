// A region allocation that cannot be served, inside a RegionFullRaises scope:
// RegionFull is raised, the operation changes nothing (no buffer lost or
// half-made, the source of a copy intact, the region lock free), and the
// region still validates. Outside a scope the process ends, as before
// (region_multiprocess_test.cc, ExhaustionEndsTheProcessWithMinusOneAfterADump).
//
// This test process maps a region of its own root (each test case runs in a
// process of its own under ctest).
#include <gtest/gtest.h>

#include <string>

#include "port/test_root.h"
#include "region/page_allocator.h"
#include "region/region_attach.h"
#include "region/root_record.h"
#include "region/zu_str.h"
#include "region/zu_var.h"

namespace {

// Free heap bytes and free cells over all pages: equal before and after an
// operation means it gave back everything it took.
int64_t freeRoom(const uint8_t* base) {
  int64_t room = 0;
  for (int p = 0; p < region::kPageCount; ++p) {
    region::PageStats s = region::pageStats(base, p);
    room += s.freeHeapBytes + 8 * s.freeBlocks;
    for (int seg = 0; seg < region::kSegmentCount; ++seg) room += s.freeCells[seg];
  }
  return room;
}

TEST(RegionFullTest, AnAllocationThatCannotBeServedRaisesAndChangesNothing) {
  port::ScopedTestRoot root;
  ASSERT_TRUE(tryAttachRegion().ok());
  uint8_t* base = gZuModule.base;
  RecordLockGuard record(zuRecordLock());
  RegionFullRaises raises(zuMem());

  // Region objects: the root record with its browser list, 64 strings, an
  // array of strings and one more string, in root slots 0 to 3.
  ZuGlobal* globalRecord = getRoot(0);
  ASSERT_NE(globalRecord, nullptr);
  auto* slot = reinterpret_cast<ZuVar*>(base + region::kRootSlotSize);
  slot->allocVar(kZuTypeStr, 0, 64);
  auto* strings = static_cast<ZuStr*>(slot->elemAt(0));
  auto* slot2 = reinterpret_cast<ZuVar*>(base + 2 * region::kRootSlotSize);
  slot2->allocVar(kZuTypeStrArray, 0, 1);
  auto* array = static_cast<ZuStrArray*>(slot2->elemAt(0));
  auto* slot3 = reinterpret_cast<ZuVar*>(base + 3 * region::kRootSlotSize);
  slot3->allocVar(kZuTypeStr, 0, 1);
  ASSERT_EQ(array->append(ZuStr("in the array")), 1);

  // Fill the heap of every page with 20,000-byte texts.
  const std::string big(20000, 'b');
  int filled = 0;
  bool raised = false;
  for (; filled < 64 && !raised; ++filled) {
    try {
      strings[filled].assign(big.c_str());
    } catch (const RegionFull& e) {
      raised = true;
      EXPECT_NE(std::string(e.what()).find("shared region is full"), std::string::npos);
      // An assignment that failed leaves the empty text.
      EXPECT_TRUE(strings[filled].empty());
    }
  }
  ASSERT_TRUE(raised);
  EXPECT_GE(filled, 8);
  std::string why;
  ASSERT_TRUE(region::validateRegion(base, &why)) << why;
  const int64_t room = freeRoom(base);

  // A local text copied into the region: the copy fails, the local text and
  // its buffer are untouched (the copy must not take them over).
  ZuStr local{std::string_view(big)};
  ZuStr& target = *static_cast<ZuStr*>(slot3->elemAt(0));
  EXPECT_THROW(target = local, RegionFull);
  EXPECT_TRUE(target.empty());
  EXPECT_EQ(local.str(), big);
  EXPECT_EQ(local.refCount(), 1);
  EXPECT_EQ(freeRoom(base), room);

  // An array append whose element cannot be copied: length and contents kept.
  EXPECT_THROW(array->append(local), RegionFull);
  EXPECT_EQ(array->iiLen, 1);
  EXPECT_EQ((*array)[0].str(), "in the array");
  EXPECT_EQ(freeRoom(base), room);

  // A browser record whose address cannot be copied: its node goes back.
  ZuBrowser browser;
  browser.URL = local;
  EXPECT_THROW(globalRecord->browsers.append(&browser), RegionFull);
  EXPECT_EQ(globalRecord->browsers.iiFirst, 0);
  EXPECT_EQ(freeRoom(base), room);

  ASSERT_TRUE(region::validateRegion(base, &why)) << why;
  // The region lock was given back on every way out.
  EXPECT_EQ(zuMem()->lock().owner(), 0);

  // What was refused fits once room is made.
  for (int i = 0; i < filled; ++i) strings[i].clear();
  target = local;
  EXPECT_EQ(target.str(), big);
  EXPECT_EQ(array->append(ZuStr("second")), 2);
  EXPECT_NE(globalRecord->browsers.append(&browser), 0);
  ASSERT_TRUE(region::validateRegion(base, &why)) << why;
}

}  // namespace
