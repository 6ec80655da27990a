// The store's operations on real files in a fresh data directory.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "port/test_root.h"
#include "region/region_attach.h"
#include "region/settings.h"
#include "store/clipstore.h"
#include "store/login.h"

namespace {

class ClipStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    attachRegion();  // once per process; later cases keep the first region
    ASSERT_EQ(wdInit(zuMem(), zuRecordLock()), 1);
  }
  void TearDown() override {
    logout();  // the cipher outlives wdClear; the next case has other files
    wdClear();
  }
  std::string dataFile(const char* name) { return ZuGetDataDirectory().str() + "/" + name; }
  port::ScopedTestRoot root_;
};

TEST_F(ClipStoreTest, FreshDirectoryGetsBothFilesTablesIndicesAndKeyRows) {
  sqlite3* db;
  ASSERT_EQ(sqlite3_open(dataFile("Clipstorea.dat").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* q;
  sqlite3_prepare_v2(db,
                     "select type, count(*) from sqlite_master where name not like "
                     "'sqlite_autoindex%' group by type order by type",
                     -1, &q, nullptr);
  std::string got;
  while (sqlite3_step(q) == SQLITE_ROW) {
    got += reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
    got += "=" + std::to_string(sqlite3_column_int(q, 1)) + " ";
  }
  sqlite3_finalize(q);
  sqlite3_close(db);
  EXPECT_EQ(got, "index=6 table=4 ");
  ASSERT_EQ(sqlite3_open(dataFile("wbConfig.dat").c_str(), &db), SQLITE_OK);
  sqlite3_prepare_v2(db, "select iiAuto, isName, length(isVal) from AppConfig order by iiAuto", -1,
                     &q, nullptr);
  got.clear();
  while (sqlite3_step(q) == SQLITE_ROW) {
    got += std::to_string(sqlite3_column_int(q, 0)) + ":" +
           reinterpret_cast<const char*>(sqlite3_column_text(q, 1)) + ":" +
           std::to_string(sqlite3_column_int(q, 2)) + " ";
  }
  sqlite3_finalize(q);
  sqlite3_close(db);
  EXPECT_EQ(got, "1:Settings:32 2:Dat:16 ");
  EXPECT_EQ(getSetting("UserPass").str(), "");
  EXPECT_EQ(wdInit(zuMem(), zuRecordLock()), 1);
  EXPECT_EQ(wdInit(zuMem(), nullptr), -1);
}

TEST_F(ClipStoreTest, SaveListDelete) {
  int a = wdClipSave(0, "org", "site", "http://x/", "icon", "title", "50%/day", 3, "a b,c");
  int b = wdClipSave(0, "org", "site", "http://x/", "icon2", "title2", "k", 5, "");
  EXPECT_GT(a, 0);
  EXPECT_EQ(b, a + 1);
  ZuStr review;
  wdReviewLoad(0, a, review);
  EXPECT_EQ(review.str(), "a%20b%2Cc");
  ZuStr list;
  EXPECT_EQ(wdPageClipLoad(0, "http://x/", list), 2);
  EXPECT_NE(list.str().find("50%25%2Fday"), std::string::npos);
  wdClipDelete(0, a);
  wdClipDelete(0, b);
  ZuStr empty;
  EXPECT_EQ(wdPageClipLoad(0, "http://x/", empty), 0);
  EXPECT_EQ(empty.str(), "TavClip.iiAuto TavClip.itModified TavClip.isKeyword TavClip.iiPoint,");
}

TEST_F(ClipStoreTest, PasswordSetLockUnlockRemove) {
  int clip = wdClipSave(0, "", "", "http://p/", "", "", "kw", 1, "before");
  EXPECT_EQ(wdLogin("secret", 1), 1);
  EXPECT_EQ(getSetting("UserPass").str(), "1");
  EXPECT_EQ(wdLogin("", 1), 0);
  ZuStr none;
  wdReviewLoad(0, clip, none);
  EXPECT_EQ(none.str(), "");
  EXPECT_EQ(wdLogin("wrong", 0), 0);
  EXPECT_EQ(wdLogin("secret", 0), 1);
  ZuStr back;
  wdReviewLoad(0, clip, back);
  EXPECT_EQ(back.str(), "before");
  EXPECT_EQ(wdLogin("secret", 2), 1);
  EXPECT_EQ(getSetting("UserPass").str(), "0");
}

}  // namespace
