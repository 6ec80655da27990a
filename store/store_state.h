// The clip store's process state: its two database files, the declared
// tables and the record lock it was given. One per store module.
//
// Opened by wdInit and closed by wdClear on the thread that starts and ends
// the process's use of the store; the other operations only read it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "region/named_sync.h"
#include "store/db_file.h"
#include "store/db_table.h"

struct ClipStoreState {
  ZuDbfile config;  // "wbConfig.dat": AppConfig; transaction flag 1
  ZuDbfile data;    // "Clipstorea.dat": WebString, TavPage, TavClip, WebObject
  // A second connection to "Clipstorea.dat" on which the pages of clip lists
  // are read, so that a page being read never shares a transaction with a
  // write of this process on `data`. A list holds no transaction between
  // its pages (parked_clip_list.h).
  ZuDbfile listReader;
  std::vector<std::unique_ptr<ZuDbtable>> tables;
  bool open = false;
  bool boundToRegion = false;
};

ClipStoreState& clipStore();

// The record lock the store was given (nullptr before the first wdInit).
ZuNamedSync* storeRecordLock();

// The browser ids this process's wdBrowserInit returned and wdBrowserClear
// has not removed yet (browser_records.cc).
std::vector<int32_t> storeBrowserHandles();

// A write scope on one database file: "begin immediate;" (waiting for other
// writers up to the busy timeout), "commit;" on commit(), "rollback;" when
// left by an error.
class StoreTransaction {
 public:
  explicit StoreTransaction(ZuDbfile& file);
  ~StoreTransaction();
  void commit();
  StoreTransaction(const StoreTransaction&) = delete;
  StoreTransaction& operator=(const StoreTransaction&) = delete;

 private:
  ZuDbfile& file_;
  bool open_;
};
