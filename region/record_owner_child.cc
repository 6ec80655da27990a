// Helper program for the tests of browser-record owners.
//
//   record_owner_child keep               keeps the region mapped until stdin closes
//   record_owner_child make URL           makes a browser record owned by this process
//                                         (its main thread), prints its id, waits for
//                                         stdin to close, ends without clearing it
//   record_owner_child make-in-thread URL as make, but a second thread makes the record
//                                         and ends; the process stays
//   record_owner_child make-as TID URL    as make, with TID written into the record
//   record_owner_child hold               takes the record lock, says "locked", waits
//   record_owner_child unlink-last        under the record lock, points the browser
//                                         list's iiLast nowhere, says "locked", waits
//   record_owner_child list               takes the record lock and prints the URLs of
//                                         the browser list, then "recoveries=N"
//   record_owner_child sweep              frees the orphaned records, prints how many,
//                                         then lists as above
//
// Every command attaches the region of $TAVEXT_ROOT first. Records are made
// here as the store's wdBrowserInit makes them: appended, then marked.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "region/record_owners.h"
#include "region/region_attach.h"
#include "region/root_record.h"

namespace {

void say(const std::string& text) {
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

void waitForStdinEof() {
  char c;
  while (read(0, &c, 1) > 0) {
  }
}

[[noreturn]] void waitForever() {
  for (;;) pause();
}

int32_t makeRecord(int32_t tid, const char* url) {
  RecordLockGuard record(zuRecordLock());
  ZuGlobal* root = getRoot(zuRecordLock());
  ZuBrowser browser;
  browser.URL = url;
  int32_t id = root->browsers.append(&browser);
  if (id == 0 || !markRecordOwned(id)) return 0;
  auto* made = static_cast<ZuBrowser*>(root->browsers.elementOf(id));
  made->TID = tid;
  made->AGENT = kAgentIe;
  return id;
}

void list() {
  RecordLockGuard record(zuRecordLock());
  ZuGlobal* root = getRoot(zuRecordLock());
  std::string urls;
  for (int32_t n = root->browsers.iiFirst; n != 0; n = root->browsers.nextOf(n)) {
    urls += static_cast<ZuBrowser*>(root->browsers.elementOf(n))->URL.str() + " ";
  }
  say(urls);
  say("recoveries=" + std::to_string(lastRecoveryReport().recoveries));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string command = argv[1];
  attachRegion();

  if (command == "keep") {
    say("ready");
    waitForStdinEof();
    return 0;
  }
  if (command == "make" && argc == 3) {
    say(std::to_string(makeRecord(currentThreadId(), argv[2])));
    waitForStdinEof();
    return 0;
  }
  if (command == "make-in-thread" && argc == 3) {
    int32_t id = 0;
    std::thread([&] { id = makeRecord(currentThreadId(), argv[2]); }).join();
    say(std::to_string(id));
    waitForStdinEof();
    return 0;
  }
  if (command == "make-as" && argc == 4) {
    say(std::to_string(makeRecord(std::atoi(argv[2]), argv[3])));
    waitForStdinEof();
    return 0;
  }
  if (command == "hold") {
    zuRecordLock()->acquire();
    say("locked");
    waitForever();
  }
  if (command == "unlink-last") {
    zuRecordLock()->acquire();
    getRoot(zuRecordLock())->browsers.iiLast = 4;  // a half-made link
    say("locked");
    waitForever();
  }
  if (command == "list") {
    list();
    return 0;
  }
  if (command == "sweep") {
    {
      RecordLockGuard record(zuRecordLock());
      say("freed=" + std::to_string(freeOrphanedBrowserRecords(getRoot(zuRecordLock()))));
    }
    list();
    return 0;
  }
  return 2;
}
