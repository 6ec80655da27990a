// Fuzzes DefScriptDispatchFunc over a scratch store: any command list must
// get a defined answer, leave the record lock free and the region valid.
//
// Input: words separated by NUL bytes. The first byte picks a command name
// (or, above the table, the first word is the name itself). Commands that
// would reach outside the machine or start programs are kept out: downloads
// are not fuzzed, program start goes to a recorder, and logins never set a
// password (which would also slow every run down by the key derivation).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bridge/bridge_host.h"
#include "bridge/compiled_store_entries.h"
#include "bridge/script_dispatch.h"
#include "region/page_allocator.h"
#include "region/region_attach.h"
#include "region/root_record.h"

namespace {

const char* const kNames[] = {
    "wdAppendSearch", "wdAppendSearch2", "wdEnvGet",       "wdEnvSet",       "wdConfigGet",
    "wdConfigSet",    "wdUrlSearchGet",  "wdDebugPrint",   "wdBrowserInit",  "wdPageClipLoad",
    "wdScheduleLoad", "wdReviewLoad",    "wdClipSave",     "wdClipLoad",     "wdClipModify",
    "wdClipModify2",  "wdClipDelete",    "wdLoadNext",     "wdLoadClear",    "wdBrowserClear",
    "wdBrowserShow",  "wdSessionGet",    "wdUrlGet",       "wdUrlSet",       "wdEltSet",
    "wdTextSet",      "wdSearchSet",     "wdKeywordGet",   "wdTitleSet",     "wdLogin",
    "wdBrowserStart", "ZuGetWorkingDirectory"};
constexpr size_t kNameCount = sizeof kNames / sizeof kNames[0];

int ignoreStart(const std::string&, const std::vector<std::string>&) { return -1; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/tavext-dispatch-fuzz-XXXXXX";
  if (mkdtemp(dir) == nullptr) std::abort();
  setenv("TAVEXT_ROOT", dir, 1);
  attachRegion();
  bindCompiledStore();
  if (storeEntries().wdInit(zuMem(), zuRecordLock()) != 1) std::abort();
  bridgeHost().spawn = ignoreStart;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  std::vector<std::string> words(1);
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == 0) {
      words.emplace_back();
    } else {
      words.back() += static_cast<char>(data[i]);
    }
  }
  std::string name = data[0] < kNameCount ? kNames[data[0]] : words[0];
  if (data[0] < kNameCount) words.erase(words.begin());
  if (name == "wdCacheGet") return 0;
  if (name == "wdLogin" && words.size() > 1) words[1] = "9";

  ZuStrArray input;
  input.append(ZuStr(name));
  for (const std::string& w : words) input.append(ZuStr(w));
  ZuStrArray out = DefScriptDispatchFunc(nullptr, input);
  if (out.iiLen > 3) std::abort();
  if (zuRecordLock()->lock().heldByCurrentThread()) std::abort();

  // Records and queues made by one input would pile up over millions of runs
  // and exhaust the region, which by design ends the process: start every
  // input from an empty root.
  {
    RecordLockGuard record(zuRecordLock());
    ZuGlobal* g = getRoot(0);
    while (g->browsers.iiFirst != 0) storeEntries().wdBrowserClear(g->browsers.iiFirst);
    for (int k = 0; k < 2; ++k) {
      g->SEARCHs[k].clear(), g->KEYWORDs[k].clear(), g->ELTs[k].clear();
      g->nextSEARCH[k].clear(), g->nextKEYWORD[k].clear(), g->nextELT[k].clear();
    }
  }
  static int runs = 0;
  if (++runs % 256 == 0) {
    ReentrantGuard guard(zuMem()->lock());
    std::string why;
    if (!region::validateRegion(gZuModule.base, &why)) {
      fprintf(stderr, "region damaged: %s\n", why.c_str());
      std::abort();
    }
  }
  return 0;
}
