#include "ie/panel_entries.h"

#include "port/shared_library.h"

bool PanelEntries::complete() const {
  return panelhost && wbWait && wbBusy && wbVisible && wbInit && wbHook && wbShow && wbSize &&
         wbPos && wbRun && wbHide && wbClear;
}

PanelEntries& panelEntries() {
  static PanelEntries entries;
  return entries;
}

port::Status bindPanelLibrary(const std::string& path) {
  port::SharedLibrary library;
  port::Status status = port::SharedLibrary::open(path, &library);
  if (!status.ok()) return status;
  PanelEntries e;
#define TAV_BIND(name) e.name = reinterpret_cast<decltype(e.name)>(library.symbol(#name))
  TAV_BIND(panelhost);
  TAV_BIND(wbWait);
  TAV_BIND(wbBusy);
  TAV_BIND(wbVisible);
  TAV_BIND(wbInit);
  TAV_BIND(wbHook);
  TAV_BIND(wbShow);
  TAV_BIND(wbSize);
  TAV_BIND(wbPos);
  TAV_BIND(wbRun);
  TAV_BIND(wbHide);
  TAV_BIND(wbClear);
#undef TAV_BIND
  if (!e.complete()) return port::Status::Error(path + " lacks a panel export");
  panelEntries() = e;
  return port::Status::Ok();
}
