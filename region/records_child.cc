// Helper program for the list and record tests.
//
//   records_child show   opens the diagnostic sink on $TAVEXT_ROOT/show.log
//                        and shows an int list of two nodes, a browser
//                        record, a thread record and an empty root record.
//                        Standard output gets "name value" lines with the
//                        addresses and ids the show texts contain, so the
//                        test can build the expected text.
//
// Exit code 0 on success, 2 on a usage or set-up error.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "region/diagnostics.h"
#include "region/record_types.h"
#include "region/settings.h"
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string mode = argv[1];
  int rc = 2;
  if (mode == "show") rc = showMode();
  std::fflush(stdout);
  return rc;
}
