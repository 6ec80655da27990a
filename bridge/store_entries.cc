/*
 * Keeps one table of store functions for the module and fills it by symbol name from a shared
 * library. bindStoreLibrary collects the pointers in a local table, with bindOne noting each name
 * it cannot find, and copies it over the shared one only when nothing is missing. A failed call
 * therefore leaves the shared table as it was. Nothing here locks, so binding must be finished
 * before other threads use the table.
 */
#include "bridge/store_entries.h"

#include "port/shared_library.h"

namespace {

// The cast cannot check a signature: the slot's type in StoreEntries must match the library's
// function exactly. A missing name is added to the list and the search goes on, so one error names
// them all.
template <typename Fn>
bool bindOne(const port::SharedLibrary& library, const char* name, Fn* slot, std::string* missing) {
  *slot = reinterpret_cast<Fn>(library.symbol(name));
  if (*slot == nullptr) *missing += std::string(missing->empty() ? "" : ", ") + name;
  return *slot != nullptr;
}

}  // namespace

// A new entry must be added here as well as to bindStoreLibrary, or its absence goes unnoticed.
bool StoreEntries::complete() const {
  return wdInit && wdClear && wdLogin && wdPassState && wdPassChange && wdSearchGet && wdCacheGet &&
         wdConfigGet && wdConfigSet && wdBrowserInit && wdPageClipLoad && wdScheduleLoad &&
         wdClipSave && wdClipModify && wdClipDelete && wdClipLoad && wdLoadNext && wdReviewLoad &&
         wdLoadClear && wdBrowserClear && wdClipImport && wdClipExport;
}

StoreEntries& storeEntries() {
  // Made on the first call, with every pointer null until a host binds the store.
  static StoreEntries entries;
  return entries;
}

port::Status bindStoreLibrary(const std::string& path) {
  std::string file = path.empty() ? port::executableDir() + "/libClipstore.so" : path;
  port::SharedLibrary library;
  port::Status status = port::SharedLibrary::open(file, &library);
  if (!status.ok()) return status;
  StoreEntries e;
  std::string missing;
  bindOne(library, "wdInit", &e.wdInit, &missing);
  bindOne(library, "wdClear", &e.wdClear, &missing);
  bindOne(library, "wdLogin", &e.wdLogin, &missing);
  bindOne(library, "wdPassState", &e.wdPassState, &missing);
  bindOne(library, "wdPassChange", &e.wdPassChange, &missing);
  bindOne(library, "wdSearchGet", &e.wdSearchGet, &missing);
  bindOne(library, "wdCacheGet", &e.wdCacheGet, &missing);
  bindOne(library, "wdConfigGet", &e.wdConfigGet, &missing);
  bindOne(library, "wdConfigSet", &e.wdConfigSet, &missing);
  bindOne(library, "wdBrowserInit", &e.wdBrowserInit, &missing);
  bindOne(library, "wdPageClipLoad", &e.wdPageClipLoad, &missing);
  bindOne(library, "wdScheduleLoad", &e.wdScheduleLoad, &missing);
  bindOne(library, "wdClipSave", &e.wdClipSave, &missing);
  bindOne(library, "wdClipModify", &e.wdClipModify, &missing);
  bindOne(library, "wdClipDelete", &e.wdClipDelete, &missing);
  bindOne(library, "wdClipLoad", &e.wdClipLoad, &missing);
  bindOne(library, "wdLoadNext", &e.wdLoadNext, &missing);
  bindOne(library, "wdReviewLoad", &e.wdReviewLoad, &missing);
  bindOne(library, "wdLoadClear", &e.wdLoadClear, &missing);
  bindOne(library, "wdBrowserClear", &e.wdBrowserClear, &missing);
  bindOne(library, "wdClipImport", &e.wdClipImport, &missing);
  bindOne(library, "wdClipExport", &e.wdClipExport, &missing);
  // Without wdClear and wdLogin, for example, the message ends "lacks wdClear, wdLogin".
  if (!missing.empty()) return port::Status::Error(file + " lacks " + missing);
  storeEntries() = e;
  return port::Status::Ok();
}
