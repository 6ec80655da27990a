// Browser records: made for every browser window that starts, removed when
// it goes; hand-over of the search texts queued for new windows.
#include <algorithm>
#include <mutex>
#include <vector>

#include "region/diagnostics.h"
#include "region/record_owners.h"
#include "region/root_record.h"
#include "region/zu_browser.h"
#include "region/zu_global.h"
#include "region/zu_time.h"
#include "store/clipstore.h"
#include "store/parked_lists.h"
#include "store/store_state.h"

namespace {

// The handles this process's wdBrowserInit returned.
std::mutex gHandlesMutex;
std::vector<int32_t> gHandles;

}  // namespace

std::vector<int32_t> storeBrowserHandles() {
  std::lock_guard<std::mutex> guard(gHandlesMutex);
  return gHandles;
}

int wdBrowserInit(int aiAgent, const char* szFullUrl) {
  RecordLockGuard record(storeRecordLock());
  ZuNamedSync* lock = storeRecordLock();
  ZuGlobal* root = getRoot(lock ? lock->slot() : 0);
  if (root == nullptr) return 0;
  // The records of processes that ended without clearing them go first:
  // their room is what the new one needs.
  freeOrphanedBrowserRecords(root);

  ZuBrowser blank;
  blank.URL = szFullUrl;
  int32_t handle = root->browsers.findFirst(&blank);  // a free record: TID 0
  if (handle == 0) handle = root->browsers.append(&blank);
  if (handle == 0) return 0;
  // Unmarked, the record would count as orphaned and be freed under its
  // user's hands.
  if (!markRecordOwned(handle)) {
    root->browsers.remove(handle);
    return 0;
  }
  auto* browser = static_cast<ZuBrowser*>(root->browsers.elementOf(handle));
  browser->TID = currentThreadId();
  browser->AGENT = aiAgent;

  int slot = aiAgent / 10000 - 1;
  if (slot == 0 || slot == 1) {
    if (root->KEYWORDs[slot].iiLen == 0) {
      browser->SEARCH = root->nextSEARCH[slot];
      browser->KEYWORD = root->nextKEYWORD[slot];
      browser->ELT = root->nextELT[slot];
      root->nextSEARCH[slot].clear();
      root->nextKEYWORD[slot].clear();
      root->nextELT[slot].clear();
    } else {
      auto takeFirst = [](ZuStrArray& queue, ZuStr& into) {
        if (queue.iiLen == 0) {
          into.clear();
          return;
        }
        into = queue[0];
        queue.popFront();
      };
      takeFirst(root->SEARCHs[slot], browser->SEARCH);
      takeFirst(root->KEYWORDs[slot], browser->KEYWORD);
      takeFirst(root->ELTs[slot], browser->ELT);
    }
  }
  if (aiAgent == kAgentIe) {
    root->lastBROWSER = handle;
    root->lastTIME = static_cast<int32_t>(ZuTime::now().host());
  }
  {
    std::lock_guard<std::mutex> guard(gHandlesMutex);
    gHandles.push_back(handle);
  }
  logMessage(
      "\nClipstore::wdBrowserInit!!!, ret(%d), aiAgent(%d), szFullUrl(%s), szSearch(%s), "
      "szKeyword(%s), gpWebTav->KEYWORDs[liOffset].getLen(%d)",
      handle, aiAgent, szFullUrl ? szFullUrl : "(null)", browser->SEARCH.str().c_str(),
      browser->KEYWORD.str().c_str(),
      (slot == 0 || slot == 1) ? root->KEYWORDs[slot].iiLen : 0);
  return handle;
}

int wdBrowserClear(int aiBrowserId) {
  logMessage("\nClipstore::wdBrowserClear, aiBrowserId(%d)", aiBrowserId);
  RecordLockGuard record(storeRecordLock());
  if (ZuBrowser* browser = storeBrowserRecord(aiBrowserId)) {
    dropParkedList(browser);
    ZuNamedSync* lock = storeRecordLock();
    getRoot(lock ? lock->slot() : 0)->browsers.remove(aiBrowserId);
    unmarkRecordOwned(aiBrowserId);
  }
  std::lock_guard<std::mutex> guard(gHandlesMutex);
  gHandles.erase(std::remove(gHandles.begin(), gHandles.end(), aiBrowserId), gHandles.end());
  return 0;
}
