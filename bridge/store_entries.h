// The store entry table: the dispatcher reaches the clip store only through
// these entry points. A host fills the table once per process before the
// first command: by name from libClipstore.so (bindStoreLibrary), or with
// the store code compiled into it (compiled_store_entries.h).
#pragma once

#include <cstdint>
#include <string>

#include "port/status.h"
#include "region/zu_str.h"

class ZuMem;
class ZuNamedSync;
struct WdClipFields;

struct StoreEntries {
  int (*wdInit)(ZuMem*, ZuNamedSync*) = nullptr;
  void (*wdClear)() = nullptr;
  int (*wdLogin)(const char*, int) = nullptr;
  int (*wdPassState)() = nullptr;
  int (*wdPassChange)(const char*, const char*) = nullptr;
  void (*wdSearchGet)(const char*, ZuStr&) = nullptr;
  void (*wdCacheGet)(const char*, const char*, ZuStr&) = nullptr;
  void (*wdConfigGet)(const char*, ZuStr&) = nullptr;
  void (*wdConfigSet)(const char*, const char*) = nullptr;
  int (*wdBrowserInit)(int, const char*) = nullptr;
  int (*wdPageClipLoad)(int, const char*, ZuStr&) = nullptr;
  int (*wdScheduleLoad)(int, const char*, ZuStr&) = nullptr;
  int (*wdClipSave)(int, const char*, const char*, const char*, const char*, const char*,
                    const char*, int, const char*) = nullptr;
  void (*wdClipModify)(int, int, int, const char*) = nullptr;
  int (*wdClipDelete)(int, int) = nullptr;
  int (*wdClipLoad)(int, const char*, const char*, const char*, const char*, const char*, int,
                    ZuStr&) = nullptr;
  int (*wdLoadNext)(int, ZuStr&) = nullptr;
  int (*wdReviewLoad)(int, int, ZuStr&) = nullptr;
  int (*wdLoadClear)(int) = nullptr;
  int (*wdBrowserClear)(int) = nullptr;
  int (*wdClipImport)(const WdClipFields*, int, int32_t*) = nullptr;
  int (*wdClipExport)(int (*)(void*, const WdClipFields*), void*) = nullptr;

  bool complete() const;
};

// This module's table.
StoreEntries& storeEntries();

// Loads the store library (default: libClipstore.so beside the running
// program) and fills the table by name. Fails when the library or any entry
// point is missing; the table is then left empty.
port::Status bindStoreLibrary(const std::string& path = std::string());
