// Fills the store entry table with the store code compiled into this module
// (the Firefox component's own copy of the store; tests).
#pragma once

#include "bridge/store_entries.h"
#include "store/clipstore.h"

inline void bindCompiledStore() {
  StoreEntries& e = storeEntries();
  e.wdInit = wdInit;
  e.wdClear = wdClear;
  e.wdLogin = wdLogin;
  e.wdPassState = wdPassState;
  e.wdPassChange = wdPassChange;
  e.wdSearchGet = wdSearchGet;
  e.wdCacheGet = wdCacheGet;
  e.wdConfigGet = wdConfigGet;
  e.wdConfigSet = wdConfigSet;
  e.wdBrowserInit = wdBrowserInit;
  e.wdPageClipLoad = wdPageClipLoad;
  e.wdScheduleLoad = wdScheduleLoad;
  e.wdClipSave = wdClipSave;
  e.wdClipModify = wdClipModify;
  e.wdClipDelete = wdClipDelete;
  e.wdClipLoad = wdClipLoad;
  e.wdLoadNext = wdLoadNext;
  e.wdReviewLoad = wdReviewLoad;
  e.wdLoadClear = wdLoadClear;
  e.wdBrowserClear = wdBrowserClear;
  e.wdClipImport = wdClipImport;
  e.wdClipExport = wdClipExport;
}
