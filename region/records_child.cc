// Helper program for the list and record tests.
//
//   records_child show   opens the diagnostic sink on $TAVEXT_ROOT/show.log
//                        and shows an int list of two nodes, a browser
//                        record, a thread record and an empty root record.
//                        Standard output gets "name value" lines with the
//                        addresses and ids the show texts contain, so the
//                        test can build the expected text.
//
// The region modes attach the region of $TAVEXT_ROOT and work under the
// record lock; they print "name value" lines as well:
//
//   records_child write  gets the root (made on a fresh region), appends three
//                        browser records and registers a thread, prints the
//                        ids, then prints "ready 1" and keeps the region
//                        mapped until its standard input reaches end of file.
//   records_child read ID...
//                        gets the root, walks the browser list (ids, links,
//                        TIDs and URLs as another process sees them) and looks
//                        up each ID with findBrowser (the TID, or -1).
//   records_child churn  fills and empties region lists and copies them into
//                        local ones; prints the region's free space before
//                        and after and the process-heap buffer counts.
//
// Exit code 0 on success, 2 on a usage or set-up error.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "region/diagnostics.h"
#include "region/page_allocator.h"
#include "region/record_types.h"
#include "region/region_attach.h"
#include "region/root_record.h"
#include "region/settings.h"
#include "region/zu_data_head.h"
#include "region/zu_global.h"

namespace {

unsigned long hexOf(const void* p) { return reinterpret_cast<unsigned long>(p); }

int showMode() {
  const char* root = std::getenv("TAVEXT_ROOT");
  if (root == nullptr) return 2;
  setSetting("DebugLog", (std::string(root) + "/show.log").c_str());
  openConsole();
  registerRecordTypes(zuMem());

  ZuListT list(kZuTypeInt);
  int32_t seven = 7, eight = 8;
  int32_t first = list.insertAfter(&seven, 0);
  int32_t second = list.insertAfter(&eight, list.iiLast);
  std::printf("list %lx\n", hexOf(&list));
  std::printf("first %d\nfirstHead %lx\nfirstData %lx\n", first, hexOf(zuHeadAt(first)),
              hexOf(zuDataOf(zuHeadAt(first))));
  std::printf("second %d\nsecondHead %lx\nsecondData %lx\n", second, hexOf(zuHeadAt(second)),
              hexOf(zuDataOf(zuHeadAt(second))));
  list.show();

  ZuBrowser browser;
  browser.TID = 5;
  browser.AGENT = kAgentIe;
  browser.URL = "http://example.org/";
  browser.KEYWORD = "kw";
  browser.PSTMT = 0x1f;
  showZuBrowser(browser);

  ZuThread thread;
  thread.TID = 12;
  std::printf("threadArray %lx\n", hexOf(&thread.strs));
  showZuThread(thread);

  ZuGlobal global;
  std::printf("global %lx\nbrowsers %lx\n", hexOf(&global), hexOf(&global.browsers));
  showZuGlobal(global);
  return 0;
}

long offsetOf(const void* p) { return static_cast<const uint8_t*>(p) - gZuModule.base; }

void attach() {
  attachRegion();
  registerRecordTypes(zuMem());
}

int writeMode() {
  {
    attach();
    RecordLockGuard lock(zuRecordLock());
    ZuGlobal* root = getRoot(zuRecordLock());
    if (root == nullptr) return 2;
    auto* slot = reinterpret_cast<ZuPtr*>(gZuModule.base);
    std::printf("root %ld\nslotAddr %d\nslotType %d\nslotHeadLen %d\nslotCount %d\n",
                offsetOf(root), slot->iiAddr, slot->iiType, slot->headLen, slot->count);
    std::printf("rootHead %d\nagain %d\n", zuAddrOfData(root), getRoot(0) == root ? 1 : 0);
    const char* urls[3] = {"http://one.example/",
                           "http://two.example/a/long/path/beyond/forty/characters",
                           "http://three.example/"};
    for (int i = 0; i < 3; ++i) {
      ZuBrowser b;
      b.TID = 11 * (i + 1);
      b.AGENT = kAgentIe;
      b.URL = urls[i];
      int32_t id = root->browsers.insertAfter(&b, root->browsers.iiLast);
      std::printf("browser%d %d\n", i, id);
      auto* stored = static_cast<ZuBrowser*>(root->browsers.elementOf(id));
      std::printf("url%dAddr %d\n", i, stored->URL.iiAddr);
    }
    std::printf("thread %d\n", registerThread(root, static_cast<int32_t>(currentThreadId()), true));
  }
  std::printf("ready 1\n");
  std::fflush(stdout);
  char c;
  while (::read(STDIN_FILENO, &c, 1) > 0) {
  }
  return 0;
}

int readMode(int argc, char** argv) {
  attach();
  RecordLockGuard lock(zuRecordLock());
  ZuGlobal* root = getRoot(zuRecordLock());
  if (root == nullptr) return 2;
  std::printf("root %ld\n", offsetOf(root));
  int i = 0;
  for (int32_t n = root->browsers.iiFirst; n != 0 && i < 100; n = root->browsers.nextOf(n), ++i) {
    auto* b = static_cast<ZuBrowser*>(root->browsers.elementOf(n));
    std::printf("node%d %d\nprev%d %d\nnext%d %d\ntid%d %d\nurl%d %s\n", i, n, i,
                root->browsers.prevOf(n), i, root->browsers.nextOf(n), i, b->TID, i,
                b->URL.str().c_str());
  }
  std::printf("nodes %d\nlast %d\n", i, root->browsers.iiLast);
  for (int k = 2; k < argc; ++k) {
    ZuBrowser* b = findBrowser(root, std::atoi(argv[k]));
    std::printf("find%d %d\n", k - 2, b ? b->TID : -1);
  }
  return 0;
}

// Free cells, blocks and free heap bytes of every page, as one text.
std::string freeSpace() {
  std::string s;
  for (int p = 0; p < region::kPageCount; ++p) {
    region::PageStats st = region::pageStats(gZuModule.base, p);
    for (int32_t c : st.freeCells) s += std::to_string(c) + ",";
    s += std::to_string(st.blocks) + "," + std::to_string(st.freeHeapBytes) + ";";
  }
  return s;
}

int churnMode() {
  attach();
  RecordLockGuard lock(zuRecordLock());
  ZuGlobal* root = getRoot(zuRecordLock());
  if (root == nullptr) return 2;
  std::string before = freeSpace();
  int32_t localBefore = zuMem()->localBuffers().liveCount();
  int32_t ids[40];
  for (int i = 0; i < 40; ++i) {
    ZuBrowser b;
    b.TID = i + 1;
    b.URL = std::string(static_cast<size_t>(i * 3), 'u').c_str();
    b.TITLE = "title";
    ids[i] = root->browsers.append(&b);
  }
  for (int i = 0; i < 40; i += 2) root->browsers.remove(ids[i]);
  registerThread(root, 7, false);
  registerThread(root, 7, true);
  std::printf("regionIdsPositive %d\n", ids[0] > 0 && ids[39] > 0 ? 1 : 0);
  {
    // Copies out of the region: local nodes and local texts that outlive
    // the region records.
    ZuGlobal local(*root);
    ZuListT browsers(root->browsers);
    std::printf("localIdsNegative %d\n", local.browsers.iiFirst < 0 && browsers.iiLast < 0 ? 1 : 0);
    root->browsers.clearAll();
    root->threads.clearAll();
    std::printf("regionListEmpty %d\n",
                root->browsers.iiFirst == 0 && root->browsers.iiLast == 0 ? 1 : 0);
    auto* last = static_cast<ZuBrowser*>(browsers.elementOf(browsers.iiLast));
    std::printf("copiedNodes %d\nlastTid %d\nlastUrlLen %d\nlocalUrl %d\n", browsers.size(),
                last->TID, last->URL.length(), last->URL.iiAddr < 0 ? 1 : 0);
  }
  std::printf("localLeft %d\n", zuMem()->localBuffers().liveCount() - localBefore);
  std::printf("regionRestored %d\n", freeSpace() == before ? 1 : 0);
  std::string why;
  std::printf("regionValid %d\n", region::validateRegion(gZuModule.base, &why) ? 1 : 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string mode = argv[1];
  int rc = 2;
  if (mode == "show") rc = showMode();
  if (mode == "write") rc = writeMode();
  if (mode == "read") rc = readMode(argc, argv);
  if (mode == "churn") rc = churnMode();
  std::fflush(stdout);
  return rc;
}
