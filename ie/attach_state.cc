#include "ie/attach_state.h"

#include "bridge/store_entries.h"
#include "ie/panel_entries.h"
#include "port/shared_library.h"
#include "region/diagnostics.h"
#include "region/region_attach.h"

namespace {

std::mutex gAttachLock;
int gAttachCount = 0;  // guarded by gAttachLock

}  // namespace

int attachCount() {
  std::lock_guard<std::mutex> hold(gAttachLock);
  return gAttachCount;
}

void enterAttach() {
  std::lock_guard<std::mutex> hold(gAttachLock);
  if (gAttachCount == 0) {
    attachRegion();
    // The libraries beside this one (bin/ of the installation).
    const std::string dir = port::moduleDir(reinterpret_cast<const void*>(&enterAttach));
    port::Status store = bindStoreLibrary(dir + "/libClipstore.so");
    if (!store.ok()) logMessage("\nCExtIE: store not bound: %s", store.message().c_str());
    if (storeEntries().wdInit != nullptr) storeEntries().wdInit(zuMem(), zuRecordLock());
    port::Status panel = bindPanelLibrary(dir + "/libPanelhost.so");
    if (!panel.ok()) logMessage("\nCExtIE: panel host not bound: %s", panel.message().c_str());
  }
  ++gAttachCount;
}

void leaveAttach() {
  std::lock_guard<std::mutex> hold(gAttachLock);
  if (gAttachCount == 0) return;
  if (--gAttachCount == 0 && storeEntries().wdClear != nullptr) storeEntries().wdClear();
}
