// Helper program for the multi-process region tests.
//
//   region_attach_child write-slot SLOT TEXT   puts TEXT into a region string in root slot SLOT
//   region_attach_child read-slot SLOT         prints the text of root slot SLOT
//   region_attach_child hold-region-lock       takes the region lock, says "locked", waits
//   region_attach_child hold-record-lock       takes the record lock, says "locked", waits
//   region_attach_child corrupt-page P         under the region lock breaks page P, says "locked", waits
//   region_attach_child churn SLOT THREADS N   N rounds per thread of string work in root slot SLOT
//   region_attach_child exhaust LOG            allocates region buffers until the region is full
//   region_attach_child keep                   keeps the region mapped until stdin closes
//   region_attach_child check                  takes the region lock, validates every page, prints
//                                              "valid"/"damaged", "fresh"/"used", recoveries,
//                                              quarantined pages
//   region_attach_child alloc-avoids P N       makes N region buffers, prints "ok" when none is in page P
//
// Every command attaches the region of $TAVEXT_ROOT first.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "region/diagnostics.h"
#include "region/page_allocator.h"
#include "region/region_attach.h"
#include "region/zu_str.h"
#include "region/zu_var.h"

namespace {

ZuVar* rootSlot(int slot) {
  return reinterpret_cast<ZuVar*>(gZuModule.base + slot * region::kRootSlotSize);
}

void say(const char* text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
}

[[noreturn]] void waitForever() {
  for (;;) pause();
}

void churn(int slot, int threads, int rounds) {
  constexpr int kPerThread = 8;
  ZuVar* var = rootSlot(slot);
  {
    RecordLockGuard record(zuRecordLock());
    var->allocVar(kZuTypeStr, 0, threads * kPerThread);
  }
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([var, t, rounds] {
      std::mt19937 rng(static_cast<unsigned>(getpid() * 131 + t));
      auto* mine = static_cast<ZuStr*>(var->elemAt(t * kPerThread));
      for (int i = 0; i < rounds; ++i) {
        ZuStr& s = mine[rng() % kPerThread];
        switch (rng() % 4) {
          case 0: {
            std::string text(1 + rng() % 300, static_cast<char>('a' + rng() % 26));
            s.assign(text.c_str());
            break;
          }
          case 1:
            s = mine[rng() % kPerThread];  // shares within the region
            break;
          case 2:
            s.append("+tail");
            break;
          default:
            s.clear();
            break;
        }
      }
      for (int k = 0; k < kPerThread; ++k) mine[k].clear();
    });
  }
  for (auto& w : workers) w.join();
  RecordLockGuard record(zuRecordLock());
  var->release(var->count);
  *var = ZuVar();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string command = argv[1];
  char c;
  while (read(3, &c, 1) > 0) {  // the tests' start barrier, when there is one
  }
  attachRegion();

  if (command == "write-slot" && argc == 4) {
    RecordLockGuard record(zuRecordLock());
    ZuVar* var = rootSlot(std::atoi(argv[2]));
    var->allocVar(kZuTypeStr, 0, 1);
    static_cast<ZuStr*>(var->elemAt(0))->assign(argv[3]);
    std::printf("%d\n", var->iiAddr);
    std::fflush(stdout);
    return 0;
  }
  if (command == "read-slot" && argc == 3) {
    RecordLockGuard record(zuRecordLock());
    ZuVar* var = rootSlot(std::atoi(argv[2]));
    if (var->iiAddr == 0) return 1;
    std::printf("%d %s\n", var->iiAddr, static_cast<ZuStr*>(var->elemAt(0))->str().c_str());
    return 0;
  }
  if (command == "hold-region-lock") {
    zuMem()->lock().acquire();
    say("locked");
    waitForever();
  }
  if (command == "hold-record-lock") {
    zuRecordLock()->acquire();
    say("locked");
    waitForever();
  }
  if (command == "corrupt-page" && argc == 3) {
    zuMem()->lock().acquire();
    int page = std::atoi(argv[2]);
    // A half-finished update: the free-blocks list points into the middle of
    // nowhere.
    uint8_t* p = gZuModule.base + region::kHeaderSize + page * region::kPageSize;
    int16_t bogus = 4101;
    std::memcpy(p + region::kFreeBlocksOffset, &bogus, 2);
    say("locked");
    waitForever();
  }
  if (command == "churn" && argc == 5) {
    churn(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    say("done");
    return 0;
  }
  if (command == "exhaust" && argc == 3) {
    // The dump goes to the diagnostic sink, here bound to the file named.
    int fd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, 2) < 0) return 3;
    openConsole();
    // Allocations near a region object come from the region; this ends the
    // process once no page can serve one.
    for (;;) zuMem()->alloc(20000, rootSlot(1));
  }
  if (command == "keep") {
    say("ready");
    char c;
    while (read(0, &c, 1) > 0) {
    }
    return 0;
  }
  if (command == "check") {
    ReentrantGuard guard(zuMem()->lock());
    bool valid = true, fresh = true;
    std::string quarantined;
    for (int p = 0; p < region::kPageCount; ++p) {
      if (region::isQuarantined(gZuModule.base, p)) {
        quarantined += " " + std::to_string(p);
        continue;
      }
      valid = region::validatePage(gZuModule.base, p, nullptr) && valid;
      fresh = region::isFreshPage(gZuModule.base, p) && fresh;
    }
    RecoveryReport report = lastRecoveryReport();
    std::printf("%s %s recoveries=%d quarantined=%s\n", valid ? "valid" : "damaged",
                fresh ? "fresh" : "used", report.recoveries, quarantined.c_str());
    return 0;
  }
  if (command == "alloc-avoids" && argc == 4) {
    int page = std::atoi(argv[2]);
    int n = std::atoi(argv[3]);
    bool avoided = true;
    for (int i = 0; i < n; ++i) {
      auto* head = static_cast<uint8_t*>(zuMem()->alloc(3000, rootSlot(1)));
      int at = static_cast<int>(head - gZuModule.base - region::kHeaderSize) / region::kPageSize;
      if (at == page) avoided = false;
    }
    say(avoided ? "ok" : "used-quarantined-page");
    return 0;
  }
  return 2;
}
