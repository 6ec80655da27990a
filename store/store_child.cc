// Helper program for the store's multi-process tests. Every command opens
// the store of $TAVEXT_ROOT (region, record lock, wdInit) after the tests'
// start barrier on fd 3, when there is one, and prints one line per event
// on standard output, flushed at once.
//
//   store_child keep                  holds the region until stdin closes
//   store_child work SEED OPS PAGES   OPS random saves, changes and deletes of
//                                     clips on PAGES pages; prints "saved N",
//                                     "deleting N" / "deleted N" for its own
//                                     clips, "error TEXT" on a database error,
//                                     "done" at the end
//   store_child first-run NAME        prints "init FLAG", saves a clip whose
//                                     review is NAME, prints "saved N"; when
//                                     stdin closes prints "review TEXT" for
//                                     the clips 1 and 2
//   store_child fail-inside-exports   forces a database error inside each of
//                                     several exports ("caught NAME" or
//                                     "missed NAME"), checks the locks from
//                                     another thread after each ("free NAME" or
//                                     "stuck NAME"), prints "ready" and waits
//                                     for stdin to close
//   store_child take-locks            from a second thread takes the record
//                                     lock, the region lock and the crypto lock
//                                     and saves a clip: "taken N", or "stuck"
//                                     when that does not finish in 10 s
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "region/region_attach.h"
#include "region/zu_browser.h"
#include "region/settings.h"
#include "store/clipstore.h"
#include "store/sqlite_exception.h"
#include "store/value_cipher.h"

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void openStore() {
  attachRegion();
  int flag = wdInit(zuMem(), zuRecordLock());
  if (flag != 1) {
    say("init " + std::to_string(flag));
    std::exit(4);
  }
}

std::string pageUrl(int page) { return "http://page.example/" + std::to_string(page); }

int work(unsigned seed, int ops, int pages) {
  openStore();
  std::mt19937 rng(seed);
  std::vector<int> mine;
  int browser = wdBrowserInit(kAgentIe, nullptr);
  try {
    for (int i = 0; i < ops; ++i) {
      unsigned r = rng() % 100;
      if (r < 50 || mine.empty()) {
        std::string url = pageUrl(static_cast<int>(rng() % static_cast<unsigned>(pages)));
        int id = wdClipSave(browser, "org", "site", url.c_str(), "icon", "title", "keyword",
                            static_cast<int>(rng() % 10), "review");
        if (id <= 0) {
          say("save failed");
          return 1;
        }
        mine.push_back(id);
        say("saved " + std::to_string(id));
      } else if (r < 65) {
        // Any clip, also another process's or a deleted one.
        int id = static_cast<int>(rng() % static_cast<unsigned>(mine.back() + 1));
        wdClipModify(browser, id, static_cast<int>(rng() % 10), (r & 1) ? "changed" : nullptr);
      } else if (r < 75) {
        // A list parked across the next writes, as a panel leaves one.
        ZuStr out;
        wdClipLoad(browser, nullptr, "site", nullptr, nullptr, nullptr, static_cast<int>(r & 1),
                   out);
      } else {
        size_t at = rng() % mine.size();
        int id = mine[at];
        mine.erase(mine.begin() + static_cast<long>(at));
        say("deleting " + std::to_string(id));
        wdClipDelete(0, id);
        say("deleted " + std::to_string(id));
      }
    }
  } catch (const CppSQLite3Exception& e) {
    say(std::string("error ") + e.errorMessage());
    return 1;
  }
  wdBrowserClear(browser);
  wdClear();
  say("done");
  return 0;
}

int firstRun(const char* name) {
  openStore();
  say("init 1");
  int id = wdClipSave(0, "", "", (std::string("http://first.example/") + name).c_str(), "", "",
                      "k", 1, name);
  say("saved " + std::to_string(id));
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  // Stdin closed: the other process has saved too.
  for (int clip = 1; clip <= 2; ++clip) {
    ZuStr review;
    wdReviewLoad(0, clip, review);
    say("review " + review.str());
  }
  wdClear();
  return 0;
}

// Runs `check` on another thread; false when it does not finish in 10 s (a
// lock still held would block it for ever).
bool finishesOnAnotherThread(std::function<void()> check) {
  std::packaged_task<void()> task(std::move(check));
  std::future<void> done = task.get_future();
  std::thread(std::move(task)).detach();
  return done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

void takeEveryLock() {
  {
    RecordLockGuard record(zuRecordLock());
  }
  zuMem()->lock().release(zuMem()->lock().acquire());
  if (wdLogin(nullptr, 9) != 1) say("locked store");
  valueCipher().encrypt("a text", 6);
}

// A raw connection to one of the store's files, for breaking and mending
// its schema under the store's feet.
void rawExec(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string path = ZuGetDataDirectory().str() + "/" + file;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK ||
      sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    say("raw failed " + sql + " " + sqlite3_errmsg(db));
    std::exit(5);
  }
  sqlite3_close(db);
}

int failInsideExports() {
  openStore();
  int browser = wdBrowserInit(kAgentIe, nullptr);
  int clip = wdClipSave(browser, "o", "s", "http://fail.example/", "i", "t", "k", 1, "r");
  const std::string data = "Clipstorea.dat", config = "wbConfig.dat";
  struct Step {
    const char* name;
    const std::string& file;
    const char* table;
    std::function<void()> op;
  };
  const Step steps[] = {
      {"wdClipSave", data, "TavPage",
       [&] { wdClipSave(browser, "o", "s", "http://fail.example/", "", "", "k", 2, "r"); }},
      {"wdClipDelete", data, "TavPage", [&] { wdClipDelete(browser, clip); }},
      {"wdClipModify", data, "TavClip", [&] { wdClipModify(browser, clip, 3, "x"); }},
      {"wdClipLoad", data, "TavPage",
       [&] {
         ZuStr out;
         wdClipLoad(browser, "k", "s", nullptr, nullptr, nullptr, 0, out);
       }},
      {"wdPageClipLoad", data, "TavClip",
       [&] {
         ZuStr out;
         wdPageClipLoad(browser, "http://fail.example/", out);
       }},
      {"wdSearchGet", data, "WebString",
       [&] {
         ZuStr out;
         wdSearchGet("p", out);
       }},
      {"wdConfigSet", config, "AppConfig", [&] { wdConfigSet("a/b", "v"); }},
      {"wdConfigGet", config, "AppConfig",
       [&] {
         ZuStr out;
         wdConfigGet("a/b", out);
       }},
      {"wdLogin", config, "AppConfig", [&] { wdLogin("password", 1); }},
  };
  for (const Step& step : steps) {
    std::string table = step.table;
    rawExec(step.file, "alter table " + table + " rename to " + table + "Gone;");
    try {
      step.op();
      say(std::string("missed ") + step.name);
    } catch (const CppSQLite3Exception&) {
      say(std::string("caught ") + step.name);
    }
    rawExec(step.file, "alter table " + table + "Gone rename to " + table + ";");
    if (wdLogin(nullptr, 9) == 0) wdLogin(nullptr, 0);  // after the failed wdLogin
    say((finishesOnAnotherThread(takeEveryLock) ? "free " : "stuck ") + std::string(step.name));
  }
  // The failed writes were undone: the clip and its page are as they were.
  ZuStr list;
  int rows = wdPageClipLoad(browser, "http://fail.example/", list);
  say("clips " + std::to_string(rows));
  say("ready");
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}

int takeLocks() {
  openStore();
  int id = 0;
  bool done = finishesOnAnotherThread([&id] {
    takeEveryLock();
    id = wdClipSave(0, "o", "s", "http://taker.example/", "", "", "k", 1, "r");
  });
  if (!done) {
    say("stuck");
    std::_Exit(3);  // the blocked thread cannot be joined
  }
  say("taken " + std::to_string(id));
  wdClear();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string command = argv[1];
  char c;
  while (read(3, &c, 1) > 0) {  // the tests' start barrier, when there is one
  }
  if (command == "keep") {
    attachRegion();
    say("ready");
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
  }
  if (command == "work" && argc == 5) {
    return work(static_cast<unsigned>(std::atoi(argv[2])), std::atoi(argv[3]), std::atoi(argv[4]));
  }
  if (command == "first-run" && argc == 3) return firstRun(argv[2]);
  if (command == "fail-inside-exports") return failInsideExports();
  if (command == "take-locks") return takeLocks();
  return 2;
}
