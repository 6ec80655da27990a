// DefScriptDispatchFunc over a real store in a fresh instance root.
#include "bridge/script_dispatch.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bridge/bridge_host.h"
#include "bridge/compiled_store_entries.h"
#include "port/test_root.h"
#include "region/region_attach.h"
#include "region/root_record.h"
#include "region/settings.h"
#include "store/login.h"

namespace {

// Passes no user pointer and copies the answer out whole, so a test can tell an unknown name
// (empty) from a command without a value (one element) and from a failure (three).
std::vector<std::string> run(std::initializer_list<std::string> words) {
  ZuStrArray input;
  for (const std::string& w : words) input.append(ZuStr(w));
  ZuStrArray out = DefScriptDispatchFunc(nullptr, input);
  std::vector<std::string> result;
  for (int32_t i = 0; i < out.iiLen; ++i) result.push_back(out[i].str());
  return result;
}

// Gives element 1 only when the answer has exactly two elements. Otherwise the text names the
// count, such as "<1 elements>", so a comparison fails readably, and std::stoi throws on the
// leading "<".
std::string value(std::initializer_list<std::string> words) {
  auto r = run(words);
  return r.size() == 2 ? r[1] : "<" + std::to_string(r.size()) + " elements>";
}

// The time that the bridge sees through testClock. SetUp does not reset it, so a test that depends
// on the time sets it first.
int32_t gClock = 1000;
int32_t testClock() { return gClock; }
std::vector<std::string> gStarted;
// Records the start instead of making it. An argument list of any length but one is noted as " ?",
// which makes the comparison with the expected text fail.
int recordStart(const std::string& program, const std::vector<std::string>& argv) {
  gStarted.push_back(program + (argv.size() == 1 ? " " + argv[0] : " ?"));
  return 1;
}

class DispatchTest : public ::testing::Test {
 protected:
  // The order matters: the region must be attached before its memory and lock are handed to
  // wdInit, and the table bound before wdInit is called through it. A new BridgeHost drops what an
  // earlier case changed, such as agentBase.
  void SetUp() override {
    attachRegion();
    bindCompiledStore();
    ASSERT_EQ(storeEntries().wdInit(zuMem(), zuRecordLock()), 1);
    bridgeHost() = BridgeHost();
    bridgeHost().now = testClock;
    bridgeHost().spawn = recordStart;
    gStarted.clear();
  }
  // The records go first, while the store is still initialised, because wdBrowserClear is itself a
  // command. The guard then stays held through logout and wdClear.
  void TearDown() override {
    // Browser records live in the region, which outlives a test case when
    // the cases share one process: remove what this case made.
    for (int32_t id : made_) run({"wdBrowserClear", std::to_string(id)});
    RecordLockGuard lock(zuRecordLock());
    if (ZuGlobal* g = getRoot(0)) {
      g->lastBROWSER = 0;
      // Index 0 belongs to the default host and index 1 to the Firefox host, so both are emptied
      // whichever host the case played.
      for (int k = 0; k < 2; ++k) {
        g->ACTIVE[k] = 0;
        g->nextSEARCH[k].clear(), g->nextKEYWORD[k].clear(), g->nextELT[k].clear();
      }
    }
    logout();
    wdClear();
  }
  // Remembers the number so that TearDown can clear the record. A failed wdBrowserInit makes
  // std::stoi throw, which ends the test.
  int32_t newBrowser() {
    int32_t id = std::stoi(value({"wdBrowserInit"}));
    made_.push_back(id);
    return id;
  }
  std::string dataFile(const char* name) { return ZuGetDataDirectory().str() + "/" + name; }

  // Built before SetUp attaches the region, and destroyed only after TearDown has finished.
  port::ScopedTestRoot root_;
  std::vector<int32_t> made_;
};

TEST_F(DispatchTest, ResultShapesAndNames) {
  // No such clip was saved, yet the answer is the bare name: the command does not report whether
  // it deleted anything.
  EXPECT_EQ(run({"wdClipDelete", "12", "7"}), std::vector<std::string>{"wdClipDelete"});
  EXPECT_TRUE(run({"wdClipDeleteX", "12", "7"}).empty());
  EXPECT_TRUE(run({"wdcliploaD"}).empty());
  EXPECT_TRUE(run({"wdBrowserActivate", "5"}).empty());  // only the Firefox host knows it
  EXPECT_TRUE(run({}).empty());
  // Integers: a leading number, else 0.
  int clip = std::stoi(value({"wdClipSave", "0", "o", "s", "http://a/", "", "t", "kw", "12abc", "r"}));
  EXPECT_GT(clip, 0);
  EXPECT_EQ(value({"wdScheduleLoad", "0", std::to_string(clip)}).substr(0, 10), "TavPage.is");
  // The points were sent as "12abc" and come back as 12.
  EXPECT_NE(value({"wdScheduleLoad", "0", std::to_string(clip)}).find(" 12"), std::string::npos);
  EXPECT_EQ(value({"wdLogin", "", "9"}), "1");
}

TEST_F(DispatchTest, EmptyTextsReachTheStoreAsNull) {
  sqlite3* db;
  ASSERT_EQ(sqlite3_open(dataFile("wbConfig.dat").c_str(), &db), SQLITE_OK);
  // Counts through a second connection to the same file, so it sees what the store really wrote.
  auto rows = [db] {
    sqlite3_stmt* q;
    sqlite3_prepare_v2(db, "select count(*) from AppConfig", -1, &q, nullptr);
    sqlite3_step(q);
    int n = sqlite3_column_int(q, 0);
    sqlite3_finalize(q);
    return n;
  };
  int before = rows();
  EXPECT_EQ(run({"wdConfigGet", ""}), (std::vector<std::string>{"wdConfigGet", ""}));
  EXPECT_EQ(run({"wdConfigGet"}), (std::vector<std::string>{"wdConfigGet", ""}));
  EXPECT_EQ(rows(), before);  // a null path walks nothing; "" would have made a node
  run({"wdConfigSet", "a/b", "x"});
  // Blanks around the parts of a path do not count: " a / b " reaches the node written as "a/b".
  EXPECT_EQ(value({"wdConfigGet", " a / b "}), "x");
  sqlite3_close(db);

  // wdClipModify passes a null review; so does wdClipModify2 with an empty p3.
  std::string clip = value({"wdClipSave", "0", "", "", "http://m/", "", "", "k", "1", "kept"});
  run({"wdClipModify", "0", clip, "5", "ignored"});
  run({"wdClipModify2", "0", clip, "6", ""});
  EXPECT_EQ(value({"wdReviewLoad", "0", clip}), "kept");
  run({"wdClipModify2", "0", clip, "7", "new review"});
  // The review comes back percent-encoded, with the space as %20.
  EXPECT_EQ(value({"wdReviewLoad", "0", clip}), "new%20review");
}

TEST_F(DispatchTest, FieldCommandsAndSessionText) {
  int32_t a = newBrowser(), b = newBrowser();
  std::string ia = std::to_string(a), ib = std::to_string(b);
  // A number without a record gives the bare name, while a record whose address is still empty
  // gives a second, empty element.
  EXPECT_EQ(run({"wdUrlGet", "99999999"}), std::vector<std::string>{"wdUrlGet"});
  EXPECT_EQ(run({"wdUrlGet", "544"}), std::vector<std::string>{"wdUrlGet"});  // a cell, no record
  EXPECT_EQ(run({"wdUrlGet", ia}), (std::vector<std::string>{"wdUrlGet", ""}));
  run({"wdUrlSet", ia, "http://a/"});
  run({"wdUrlSet", ib, "http://b/"});
  run({"wdTitleSet", ib, "50% off, now"});
  run({"wdTextSet", ib, "selected"});
  EXPECT_EQ(value({"wdTitleGet", ib}), "50% off, now");
  EXPECT_EQ(value({"wdTextGet", ib}), "selected");
  // Per cent sign, blank and comma are encoded inside a field because blanks and commas separate
  // the parts. The pair "1 -1" gives each host's active record as a zero-based place in this list:
  // b is second, and Firefox has none. The selected text is not listed.
  EXPECT_EQ(value({"wdSessionGet"}),
            "iiAgent isUrl isIcon isTitle isSearch isKeyword isElt,10000 http://a/      10000 "
            "http://b/  50%25%20off%2C%20now   ,1 -1,10000");
  // With a gone, b moves from place 1 to place 0 in the pair.
  run({"wdUrlSet", ia, ""});  // an empty address leaves the record out of the list
  EXPECT_EQ(value({"wdSessionGet"}),
            "iiAgent isUrl isIcon isTitle isSearch isKeyword isElt,10000 http://b/  "
            "50%25%20off%2C%20now   ,0 -1,10000");
  run({"wdUrlSet", ib, ""});
  EXPECT_EQ(value({"wdSessionGet"}),
            "iiAgent isUrl isIcon isTitle isSearch isKeyword isElt,,-1 -1,10000");
}

TEST_F(DispatchTest, AppendSearch2MeetsTheWindowMadeWithinThreeSeconds) {
  struct Case {
    int32_t delay;
    bool handedToRecord;
  } cases[] = {{2, true}, {3, false}};
  // The limit is exclusive: after 2 seconds the texts go to the waiting record, after 3 they are
  // kept for a later window.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.delay);
    gClock = 1000;
    int32_t id = newBrowser();  // sets lastBROWSER and lastTIME (system clock)
    {
      RecordLockGuard lock(zuRecordLock());
      // Replaces the system time with the test's, so that the delay is exactly c.delay.
      getRoot(0)->lastTIME = gClock;
    }
    gClock += c.delay;
    run({"wdAppendSearch2", "find me", "kw", "elt"});
    std::string sid = std::to_string(id);
    EXPECT_EQ(value({"wdSearchGet", sid}), c.handedToRecord ? "find me" : "");
    RecordLockGuard lock(zuRecordLock());
    ZuGlobal* g = getRoot(0);
    EXPECT_EQ(g->nextSEARCH[0].str(), c.handedToRecord ? "" : "find me");
    EXPECT_EQ(g->nextTIME[0], c.handedToRecord ? 0 : gClock);
    // Cleared in both cases, so a new window is considered once only.
    EXPECT_EQ(g->lastBROWSER, 0);
  }
  // Either way the next call finds no window waiting and keeps the texts.
  run({"wdAppendSearch2", "later", "", ""});
  RecordLockGuard lock(zuRecordLock());
  // The second case left "find me" waiting; the new text takes its place and does not join it.
  EXPECT_EQ(getRoot(0)->nextSEARCH[0].str(), "later");
}

TEST_F(DispatchTest, QueuedTextsGoToTheNextWindows) {
  run({"wdAppendSearch", "s1", "k1", "e1"});
  // The empty keyword must keep its place in the queue, so that the second window gets "" and not
  // a neighbour's keyword.
  run({"wdAppendSearch", "s2", "", "e2"});
  std::string first = std::to_string(newBrowser());
  std::string second = std::to_string(newBrowser());
  EXPECT_EQ(value({"wdSearchGet", first}), "s1");
  EXPECT_EQ(value({"wdKeywordGet", first}), "k1");
  EXPECT_EQ(value({"wdEltGet", second}), "e2");
  EXPECT_EQ(value({"wdKeywordGet", second}), "");
}

TEST_F(DispatchTest, BrowserStartFollowsInstallCfgAndWords) {
  setSetting("InstallCfg", "11");
  // Set directly, since "wdEnvSet" does not write settings that name programs.
  setSetting("BrowserFF", "my-firefox");
  struct Case {
    std::string words;
    std::vector<std::string> started;
  } cases[] = {
      {"-1 0", {"my-firefox null"}},
      {"", {"tavbrowser null", "my-firefox null"}},
      {"0 -5", {"tavbrowser null"}},
  };
  // The first number governs tavbrowser and the second Firefox; a negative one holds that browser
  // back, and a missing one counts as no objection. "-1 0" therefore starts only my-firefox.
  for (const auto& c : cases) {
    gStarted.clear();
    EXPECT_EQ(run({"wdBrowserStart", c.words}), std::vector<std::string>{"wdBrowserStart"});
    EXPECT_EQ(gStarted, c.started) << c.words;
  }
  setSetting("InstallCfg", "0");
  gStarted.clear();
  run({"wdBrowserStart", ""});
  EXPECT_TRUE(gStarted.empty());
}

TEST_F(DispatchTest, SettingsAndDebugPrint) {
  run({"wdEnvSet", "PanelName", "v 1"});
  EXPECT_EQ(value({"wdEnvGet", "PanelName"}), "v 1");
  EXPECT_EQ(value({"wdEnvGet", "NeverWritten"}), "");
  // The text must be printed as it stands: taken as a format, %s and %n would use arguments that
  // were never passed.
  EXPECT_EQ(run({"wdDebugPrint", "%s%n%x"}), std::vector<std::string>{"wdDebugPrint"});
}

TEST_F(DispatchTest, ACommandFromTheLockOwnerRunsAndKeepsTheLock) {
  ZuNamedSync* sync = zuRecordLock();
  int token = sync->acquire();
  EXPECT_EQ(token, 1);
  EXPECT_EQ(value({"wdLogin", "", "9"}), "1");
  // The command took the lock a second time and released only its own hold.
  EXPECT_TRUE(sync->lock().heldByCurrentThread());
  sync->release(token);
  // Another thread can take it now.
  std::thread other([sync] {
    // Taken from another thread because the lock is re-entrant: the owner would succeed even if a
    // hold were left over.
    int t = sync->acquire();
    EXPECT_EQ(t, 1);
    sync->release(t);
  });
  other.join();
}

TEST_F(DispatchTest, DatabaseErrorsAnswerThreeElementsAndReleaseTheLock) {
  sqlite3* db;
  ASSERT_EQ(sqlite3_open(dataFile("Clipstorea.dat").c_str(), &db), SQLITE_OK);
  // Removes the table behind the store's back, so the next save raises a real database error.
  ASSERT_EQ(sqlite3_exec(db, "drop table TavClip;", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  auto r = run({"wdClipSave", "0", "", "", "http://e/", "", "", "kw", "1", ""});
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0], "wdClipSave");
  EXPECT_NE(r[1].find("SQLITE_ERROR"), std::string::npos);
  EXPECT_EQ(r[2], kCommandErrorMark);
  EXPECT_FALSE(zuRecordLock()->lock().heldByCurrentThread());
  std::thread other([] {
    int t = zuRecordLock()->acquire();
    EXPECT_EQ(t, 1);
    zuRecordLock()->release(t);
  });
  other.join();
}

TEST_F(DispatchTest, FirefoxHostVariant) {
  // This alone turns the bridge into the Firefox host: records are numbered from 20000, index 1 is
  // used, and wdBrowserActivate becomes a known command.
  bridgeHost().agentBase = 20000;
  int32_t id = newBrowser();
  std::string sid = std::to_string(id);
  run({"wdUrlSet", sid, "http://ff/"});
  EXPECT_EQ(run({"wdBrowserActivate", sid}), std::vector<std::string>{"wdBrowserActivate"});
  EXPECT_EQ(value({"wdSessionGet"}),
            "iiAgent isUrl isIcon isTitle isSearch isKeyword isElt,20000 http://ff/     ,-1 "
            "0,20000");
  run({"wdAppendSearch2", "ff search", "", ""});
  RecordLockGuard lock(zuRecordLock());
  ZuGlobal* g = getRoot(0);
  EXPECT_EQ(g->nextSEARCH[1].str(), "ff search");
  EXPECT_EQ(g->nextSEARCH[0].str(), "");
  // Runs while the guard is held, which the re-entrant lock allows. Setting a text also marks the
  // window active, even for 77, which this test never made.
  run({"wdTextSet", "77", "x"});
  EXPECT_EQ(g->ACTIVE[1], 77);
  EXPECT_EQ(g->ACTIVE[0], 0);
}

}  // namespace
