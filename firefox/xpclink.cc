#include "firefox/xpclink.h"

#include <exception>
#include <new>
#include <string>
#include <vector>

#include "bridge/bridge_host.h"
#include "bridge/compiled_store_entries.h"
#include "bridge/script_dispatch.h"
#include "port/utf.h"
#include "region/diagnostics.h"
#include "region/region_attach.h"
#include "region/settings.h"
#include "store/clipstore.h"
#include "store/store_state.h"

namespace {

// Why the store did not open at start-up ("" when it did). Commands that
// need the store then answer it as a failure instead of reaching a closed
// store.
std::string gStoreError = "the clip store is not open";

void setText(nsAString& out, const std::u16string& text) {
  NS_StringSetData(out, text.data(), static_cast<uint32_t>(text.size()));
}

// Clears the browser records this process made and did not clear when the
// library is unloaded, as a browser's windows go with its process. Made by
// the first start-up, after the region's and the store's own static
// objects, so it is destroyed (at unload) before them.
class ProcessRecordSweeper {
 public:
  ~ProcessRecordSweeper() {
    ZuNamedSync* lock = zuRecordLock();
    if (lock == nullptr) return;
    std::vector<int32_t> handles = storeBrowserHandles();
    if (handles.empty()) return;
    RecordLockGuard record(lock);
    for (int32_t handle : handles) wdBrowserClear(handle);
  }
};

void startUp() {
  attachRegion(nullptr, nullptr);
  static ProcessRecordSweeper sweeper;
  bridgeHost().agentBase = 20000;
  bindCompiledStore();
  try {
    if (storeEntries().wdInit(zuMem(), zuRecordLock()) >= 0) {
      gStoreError.clear();
    } else {
      gStoreError = "cannot start the clip store";
    }
  } catch (const std::exception& e) {
    // Failures stay inside the component; the commands say why.
    gStoreError = std::string("cannot open the clip store: ") + e.what();
    logMessage("\nXpclink::Observe, %s", gStoreError.c_str());
  }
  ZuStr dir = ZuGetWorkingDirectory();
  logMessage("\nXpclink::Observe, ZuGetWorkingDir(%s)", dir.text());
}

}  // namespace

nsresult Xpclink::QueryInterface(const nsIID& iid, void** result) {
  if (result == nullptr) return NS_ERROR_NULL_POINTER;
  if (iid == kNsIObserverIID) {
    *result = static_cast<nsIObserver*>(this);
  } else if (iid == kIXpclinkIID) {
    *result = static_cast<IXpclink*>(this);
  } else if (iid == kNsISupportsIID) {
    *result = static_cast<nsIObserver*>(this);
  } else {
    *result = nullptr;
    return NS_ERROR_NO_INTERFACE;
  }
  AddRef();
  return NS_OK;
}

nsrefcnt Xpclink::AddRef() { return ++count_; }

nsrefcnt Xpclink::Release() {
  nsrefcnt n = --count_;
  if (n == 0) {
    // A release from inside the destructor must not delete twice.
    count_ = 1;
    delete this;
  }
  return n;
}

nsresult Xpclink::Observe(nsISupports*, const char* topic, const char16_t*) {
  std::string t = topic ? topic : "";
  logMessage("\nXpclink::Observe, aTopic(%s)", t.c_str());
  if (t == "xpcom-startup") {
    startUp();
  } else if (t == "xpcom-shutdown") {
    detachRegion();
  }
  logText("\nXpclink::Observe ended");
  return NS_OK;
}

nsresult Xpclink::Execute(const nsAString& cc, const nsAString&, const nsAString&, const nsAString&,
                          const nsAString&, const nsAString&, const nsAString&, const nsAString&,
                          const nsAString&, const nsAString&, const nsAString&, nsAString& out) {
  logText("\nXpclink::Execute");
  nsString local;
  NS_StringCopy(local.get(), cc);
  // The append works on the narrow form (this port's code page is UTF-8).
  ZuStr extended(std::string_view(utf16ToUtf8(local.text())));
  extended.append(" world");
  std::string narrow = extended.str();
  setText(local.get(), utf8ToUtf16(narrow));
  NS_StringCopy(out, local.get());
  logMessage("\nXpclink::Execute-----cc(%s), szRet(%s)", narrow.c_str(),
             utf16ToUtf8(local.text()).c_str());
  return NS_OK;
}

nsresult Xpclink::Dispatch(const nsAString& t0, const nsAString& t1, const nsAString& t2,
                           const nsAString& t3, const nsAString& t4, const nsAString& t5,
                           const nsAString& t6, const nsAString& t7, const nsAString& t8,
                           const nsAString& t9, const nsAString& t10, const nsAString& t11,
                           const nsAString& t12, const nsAString& t13, const nsAString& t14,
                           const nsAString& t15, const nsAString& t16, nsAString& out) {
  const nsAString* texts[kDispatchTexts] = {&t0, &t1,  &t2,  &t3,  &t4,  &t5,  &t6,  &t7, &t8,
                                            &t9, &t10, &t11, &t12, &t13, &t14, &t15, &t16};
  ZuStrArray input;
  for (const nsAString* t : texts) {
    nsString copy;
    NS_StringCopy(copy.get(), *t);
    std::u16string wide = copy.text();
    input.append(ZuStr::fromWide(wide.data(), static_cast<int32_t>(wide.size())));
  }
  std::string name = input[0].str();
  if (!gStoreError.empty() && commandNeedsStore(name)) {
    setText(out, utf8ToUtf16(gStoreError));
    return NS_OK;
  }
  try {
    ZuStrArray result = DefScriptDispatchFunc(nullptr, input);
    if (result.iiLen >= 2) setText(out, utf8ToUtf16(result[1].str()));
  } catch (const std::exception& e) {
    // Nothing escapes into the host; the command simply has no value.
    logMessage("\nXpclink::Dispatch, %s", e.what());
  }
  return NS_OK;
}

nsresult XpclinkConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  if (result == nullptr) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (outer != nullptr) return NS_ERROR_NO_AGGREGATION;
  auto* object = new (std::nothrow) Xpclink();
  if (object == nullptr) return NS_ERROR_OUT_OF_MEMORY;
  object->AddRef();
  nsresult rv = object->QueryInterface(iid, result);
  object->Release();
  return rv;
}
