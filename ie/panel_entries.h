// The panel entry table: the panel host exports that the helper object
// calls, bound by name from libPanelhost.so once per process.
#pragma once

#include <cstdint>
#include <string>

#include "panelhost/panelhost.h"
#include "port/status.h"

struct PanelEntries {
  decltype(&::panelhost) panelhost = nullptr;
  decltype(&::wbWait) wbWait = nullptr;
  decltype(&::wbBusy) wbBusy = nullptr;
  decltype(&::wbVisible) wbVisible = nullptr;
  decltype(&::wbInit) wbInit = nullptr;
  decltype(&::wbHook) wbHook = nullptr;
  decltype(&::wbShow) wbShow = nullptr;
  decltype(&::wbSize) wbSize = nullptr;
  decltype(&::wbPos) wbPos = nullptr;
  decltype(&::wbRun) wbRun = nullptr;
  decltype(&::wbHide) wbHide = nullptr;
  decltype(&::wbClear) wbClear = nullptr;

  bool complete() const;
};

// This module's table; filled by bindPanelLibrary, read on tab threads after
// that (the attach lock orders the two).
PanelEntries& panelEntries();

// Loads the panel host (path: the library file) and fills the table by
// name. Fails when the library or any export is missing; the table is then
// left as it was.
port::Status bindPanelLibrary(const std::string& path);
