// Two modules in one process: this test program (with its own copy of the
// region and store code) and libClipstore.so. Each keeps its own module
// state; both work on the one ZuMem the first module made.
#include <gtest/gtest.h>

#include <string>

#include "bridge/store_entries.h"
#include "port/test_root.h"
#include "region/region_attach.h"
#include "store/value_cipher.h"

namespace {

TEST(ModuleState, SeparateModulesShareOneZuMem) {
  port::ScopedTestRoot root;
  attachRegion();
  port::Status bound = bindStoreLibrary(std::string(TAV_BIN_DIR) + "/libClipstore.so");
  ASSERT_TRUE(bound.ok()) << bound.message();
  const StoreEntries& store = storeEntries();

  ASSERT_EQ(store.wdInit(zuMem(), zuRecordLock()), 1);

  // The library registered its record types in the shared type table.
  EXPECT_EQ(zuMem()->type(kZuTypeTavClip).size, 52);
  // Its store is unlocked; this module's copy of the store never started.
  EXPECT_EQ(store.wdLogin(nullptr, 9), 1);
  EXPECT_FALSE(valueCipher().keySet());

  int clip = store.wdClipSave(0, "", "", "http://m/", "", "", "kw", 1, "text from B");
  ASSERT_GT(clip, 0);
  int32_t liveBefore = zuMem()->localBuffers().liveCount();
  {
    // A string of this module, grown by the library's code, read and freed
    // here: both use the one table of process-heap buffers.
    ZuStr out("review: ");
    store.wdReviewLoad(0, clip, out);
    EXPECT_EQ(out.str(), "review: text%20from%20B");
  }
  EXPECT_EQ(zuMem()->localBuffers().liveCount(), liveBefore);
  store.wdClear();
}

}  // namespace
