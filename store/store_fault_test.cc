// The store under real concurrent processes, writers killed at random
// moments, a simultaneous first run, and database errors inside exports.
//
// The work runs in store_child processes on the test's instance root; the
// test process only reads the files afterwards with SQLite directly (it maps
// no region, so it works the same whether cases share a process or not).
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "port/test_child_process.h"
#include "port/test_root.h"
#include "region/settings.h"

namespace {

const std::string kChild = std::string(TAV_BIN_DIR) + "/store_child";

long long queryNumber(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  long long n = -1;
  sqlite3_stmt* q = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr) == SQLITE_OK &&
      sqlite3_step(q) == SQLITE_ROW) {
    n = sqlite3_column_int64(q, 0);
  }
  EXPECT_NE(q, nullptr) << sql << ": " << sqlite3_errmsg(db);
  sqlite3_finalize(q);
  sqlite3_close(db);
  return n;
}

std::string dataPath() { return ZuGetDataDirectory().str() + "/Clipstorea.dat"; }

// What one worker reported. Clip numbers are SQLite row ids, which come
// back after the highest clip is deleted, so a number can be saved again
// (by any worker) after a delete.
struct WorkerLog {
  std::multiset<int> saved;     // save returned this number
  std::multiset<int> deleting;  // delete of an own clip begun
  std::multiset<int> deleted;   // ... and finished
  bool done = false;
  std::string error;
};

void readInto(port::ChildProcess& child, WorkerLog& log, int stopAfterSaves = -1) {
  for (;;) {
    if (stopAfterSaves >= 0 && static_cast<int>(log.saved.size()) >= stopAfterSaves) return;
    std::string line = child.readLine();
    if (line.empty()) return;
    size_t blank = line.find(' ');
    std::string word = line.substr(0, blank);
    int n = blank == std::string::npos ? 0 : std::atoi(line.c_str() + blank + 1);
    if (word == "saved") {
      log.saved.insert(n);
    } else if (word == "deleting") {
      log.deleting.insert(n);
    } else if (word == "deleted") {
      log.deleted.insert(n);
    } else if (word == "done") {
      log.done = true;
    } else {
      log.error += line + "\n";
    }
  }
}

// Page counts equal the clips on each page, every clip has its page, and
// every clip a save reported is there unless a reported delete removed it.
// A killed worker may have finished one save or delete it did not report:
// `kills` such saves may add clips, and its last begun delete may have
// removed one.
void expectConsistent(const std::vector<WorkerLog>& logs, int kills = 0) {
  const std::string db = dataPath();
  EXPECT_EQ(queryNumber(db, "select count(*) from TavPage p where iiCount != (select count(*) "
                            "from TavClip c where c.iidPage = p.iidGlobal)"),
            0);
  EXPECT_EQ(queryNumber(db, "select count(*) from TavPage where iiCount <= 0"), 0);
  EXPECT_EQ(queryNumber(db, "select count(*) from TavClip c where not exists (select 1 from "
                            "TavPage p where p.iidGlobal = c.iidPage)"),
            0);
  EXPECT_EQ(queryNumber(db, "select count(*) from pragma_integrity_check where "
                            "integrity_check != 'ok'"),
            0);
  std::map<int, int> expected;  // reported saves minus reported deletes
  std::set<int> unfinishedDeletes;
  for (const WorkerLog& log : logs) {
    for (int id : log.saved) ++expected[id];
    for (int id : log.deleted) --expected[id];
    for (int id : log.deleting) {
      if (log.deleting.count(id) > log.deleted.count(id)) unfinishedDeletes.insert(id);
    }
  }
  long long sum = 0;
  for (const auto& [id, count] : expected) {
    int lower = count - static_cast<int>(unfinishedDeletes.count(id));
    EXPECT_TRUE(lower == 0 || lower == 1) << "clip " << id << " reported " << count;
    long long present =
        queryNumber(db, "select count(*) from TavClip where iiAuto=" + std::to_string(id));
    EXPECT_GE(present, lower) << "saved clip " << id << " lost";
    EXPECT_LE(present, count + (kills > 0 ? 1 : 0)) << "deleted clip " << id << " still there";
    sum += count;
  }
  long long total = queryNumber(db, "select count(*) from TavClip");
  EXPECT_GE(total, sum - static_cast<long long>(unfinishedDeletes.size()));
  EXPECT_LE(total, sum + kills);
}

class StoreProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    keeper_ = port::ChildProcess::start(kChild, {"keep"});
    ASSERT_EQ(keeper_.readLine(), "ready");
  }
  void TearDown() override {
    keeper_.closeStdin();
    keeper_.wait();
  }
  std::vector<port::ChildProcess> startWorkers(int n, unsigned seed, int ops,
                                               port::StartBarrier& barrier) {
    std::vector<port::ChildProcess> workers;
    for (int i = 0; i < n; ++i) {
      workers.push_back(port::ChildProcess::start(
          kChild, {"work", std::to_string(seed + i), std::to_string(ops), "3"}, &barrier));
    }
    return workers;
  }
  port::ScopedTestRoot root_;
  port::ChildProcess keeper_;
};

TEST_F(StoreProcessTest, ConcurrentWritersKeepPagesAndClipsConsistent) {
  port::StartBarrier barrier;
  std::vector<port::ChildProcess> workers = startWorkers(3, 11, 150, barrier);
  barrier.open();
  std::vector<WorkerLog> logs(workers.size());
  for (size_t i = 0; i < workers.size(); ++i) {
    readInto(workers[i], logs[i]);
    EXPECT_TRUE(logs[i].done) << logs[i].error;
    EXPECT_TRUE(port::exitedWith(workers[i].wait(), 0));
  }
  expectConsistent(logs);
  EXPECT_GT(queryNumber(dataPath(), "select count(*) from TavClip"), 0);
}

TEST_F(StoreProcessTest, AWriterKilledAtRandomMomentsLeavesConsistentFiles) {
  std::mt19937 rng(20240601);
  std::vector<WorkerLog> logs;
  for (unsigned round = 0; round < 4; ++round) {
    port::StartBarrier barrier;
    std::vector<port::ChildProcess> workers = startWorkers(3, 100 + 10 * round, 80, barrier);
    barrier.open();
    // Worker 0 dies after a random number of saves, a moment later.
    WorkerLog victim;
    readInto(workers[0], victim, 3 + static_cast<int>(rng() % 25));
    usleep(static_cast<useconds_t>(rng() % 3000));
    workers[0].kill(SIGKILL);
    readInto(workers[0], victim);  // lines it wrote before it died
    workers[0].wait();
    logs.push_back(victim);
    for (size_t i = 1; i < workers.size(); ++i) {
      WorkerLog log;
      readInto(workers[i], log);
      EXPECT_TRUE(log.done) << "round " << round << ": " << log.error;
      EXPECT_TRUE(port::exitedWith(workers[i].wait(), 0));
      logs.push_back(log);
    }
    SCOPED_TRACE("round " + std::to_string(round));
    expectConsistent(logs, static_cast<int>(round) + 1);
  }
}

TEST_F(StoreProcessTest, ADatabaseErrorInsideAnExportLeavesNoLockHeld) {
  port::ChildProcess failing = port::ChildProcess::start(kChild, {"fail-inside-exports"});
  std::vector<std::string> lines;
  for (std::string line = failing.readLine(); !line.empty() && line != "ready";
       line = failing.readLine()) {
    lines.push_back(line);
  }
  const char* exports[] = {"wdClipSave",  "wdClipDelete", "wdClipModify",
                           "wdClipLoad",  "wdPageClipLoad", "wdSearchGet",
                           "wdConfigSet", "wdConfigGet",  "wdLogin"};
  std::vector<std::string> expected;
  for (const char* name : exports) {
    expected.push_back(std::string("caught ") + name);
    expected.push_back(std::string("free ") + name);
  }
  expected.push_back("clips 1");  // the failed save and delete were undone
  EXPECT_EQ(lines, expected);
  // Another process, while the failing one still runs, takes the record
  // lock, the region lock and the data file's write lock.
  port::ChildProcess taker = port::ChildProcess::start(kChild, {"take-locks"});
  std::string taken = taker.readLine();
  EXPECT_EQ(taken.rfind("taken ", 0), 0u) << taken;
  EXPECT_GT(std::atoi(taken.c_str() + 6), 0);
  EXPECT_TRUE(port::exitedWith(taker.wait(), 0));
  failing.closeStdin();
  EXPECT_TRUE(port::exitedWith(failing.wait(), 0));
}

// Two processes making the first run on one empty directory at once end
// with one data key that both use.
TEST(StoreFirstRunTest, TwoProcessesOnAnEmptyDirectoryMakeOneDataKey) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    port::ScopedTestRoot root;
    port::StartBarrier barrier;
    port::ChildProcess a = port::ChildProcess::start(kChild, {"first-run", "alpha"}, &barrier);
    port::ChildProcess b = port::ChildProcess::start(kChild, {"first-run", "beta"}, &barrier);
    barrier.open();
    ASSERT_EQ(a.readLine(), "init 1");
    ASSERT_EQ(b.readLine(), "init 1");
    std::string savedA = a.readLine(), savedB = b.readLine();
    ASSERT_EQ(savedA.rfind("saved ", 0), 0u) << savedA;
    ASSERT_EQ(savedB.rfind("saved ", 0), 0u) << savedB;
    // Both have saved: each now reads both clips with its own copy of the key.
    a.closeStdin();
    b.closeStdin();
    for (port::ChildProcess* child : {&a, &b}) {
      std::set<std::string> reviews{child->readLine(), child->readLine()};
      EXPECT_EQ(reviews, (std::set<std::string>{"review alpha", "review beta"}));
    }
    EXPECT_TRUE(port::exitedWith(a.wait(), 0));
    EXPECT_TRUE(port::exitedWith(b.wait(), 0));
    std::string config = ZuGetDataDirectory().str() + "/wbConfig.dat";
    EXPECT_EQ(queryNumber(config, "select count(*) from AppConfig"), 2);
    EXPECT_EQ(queryNumber(config, "select count(*) from AppConfig where iiAuto=1 and "
                                  "isName='Settings' and length(isVal)=32"),
              1);
    EXPECT_EQ(queryNumber(config, "select count(*) from AppConfig where iiAuto=2 and "
                                  "isName='Dat' and length(isVal)=16"),
              1);
  }
}

}  // namespace
