// wdInit and wdClear: opening and closing the store's two database files.
#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "region/diagnostics.h"
#include "region/region_attach.h"
#include "region/settings.h"
#include "store/clipstore.h"
#include "store/login.h"
#include "store/sqlite_exception.h"
#include "store/store_records.h"
#include "store/store_state.h"
#include "store/value_cipher.h"

namespace {

const char* const kAppConfigCreate =
    "create table AppConfig (iiAuto integer primary key, iiParent int, isName text, isVal blob);";
const char* const kDataCreates[] = {
    "create table WebString (iidGlobal unsignedchar[16] primary key, itModified INTeger COLLATE "
    "BINARY, iiCount integer, isPath text, isVal text);",
    "create table TavPage (iidGlobal unsignedchar[16] primary key, itModified INTeger COLLATE "
    "BINARY, iiCount integer, isOrg varchar[255], isSite varchar[255], isUrl blob, isIcon blob, "
    "isTitle blob);",
    "create table TavClip (iiAuto integer primary key, itModified INTeger COLLATE BINARY, iidPage "
    "unsignedchar[16], isKeyword varchar[255], iiPoint integer, isReview blob);",
    "create table WebObject (iidGlobal unsignedchar[16] primary key, itModified INTeger COLLATE "
    "BINARY, iiMark integer, iiType integer, ibData blob);",
};
// Index scripts in table order (AppConfig and WebString have none).
const char* const kIndexScripts[] = {
    "create index TavPageInd10 on TavPage (isSite);create index TavPageInd11 on TavPage (isOrg);",
    "create index TavClipInd10 on TavClip (iidPage);create index TavClipInd11 on TavClip "
    "(iiPoint);create index TavClipInd12 on TavClip (itModified);",
    "create index WebObjectInd10 on WebObject (iidGlobal);",
};

ZuNamedSync* gRecordLock = nullptr;

// SQLite's automatic checkpoint (after a commit that leaves 1,000 pages or
// more in the write-ahead log) copies the log into the database, and the
// next write starts the log again from its beginning once no reader needs
// its frames. It gets there as long as no reader keeps an old snapshot for
// long (parked clip lists do not, see parked_clip_list.h). Starting again
// reuses the file but never shrinks it: after one burst (a reader that stayed
// long, a big import) the file would keep its largest size for good. Past
// this size the first commit after a restart cuts it back.
constexpr int kWalSizeLimitBytes = 4 << 20;

void openDatabase(ZuDbfile& file, const std::string& path) {
  file.open(path.c_str());
  // Per connection; the connection that restarts the log applies it.
  file.exec(("PRAGMA journal_size_limit=" + std::to_string(kWalSizeLimitBytes) + ";").c_str());
  // Every browser process and the panel read while one of them writes.
  // Switching a new file to WAL writes its header; while another process
  // does the same, SQLite answers SQLITE_BUSY at once (the busy handler is
  // not asked) or leaves the mode as it was, so the switch is retried for
  // as long as the busy timeout.
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(file.connection().busyTimeout());
  for (;;) {
    try {
      SqlQuery mode = file.connection().execQuery("PRAGMA journal_mode=WAL;");
      if (!mode.eof() && std::strcmp(mode.getText(0), "wal") == 0) return;
    } catch (const CppSQLite3Exception& e) {
      if (e.errorCode() != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) throw;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      throw CppSQLite3Exception(SQLITE_BUSY, "cannot switch to WAL journal mode");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Runs an index script one statement at a time; an index that exists
// already (a new configuration file beside an old data file) is kept.
void runIndexScript(ZuDbfile& file, const char* script) {
  std::string text = script;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string statement = text.substr(start, end - start + 1);
    start = end + 1;
    std::string name = statement.substr(13, statement.find(' ', 13) - 13);  // "create index X"
    SqlQuery exists = file.connection().execQuery(
        ("select count(*) from sqlite_master where type='index' and name='" + name + "';").c_str());
    if (exists.getInt(0) == 0) file.exec(statement.c_str());
  }
}

}  // namespace

ClipStoreState& clipStore() {
  static ClipStoreState state;
  return state;
}

ZuNamedSync* storeRecordLock() { return gRecordLock; }

StoreTransaction::StoreTransaction(ZuDbfile& file) : file_(file), open_(true) {
  file.exec("begin immediate;");
}

void StoreTransaction::commit() {
  if (!open_) return;
  open_ = false;
  file_.exec("commit;");
}

StoreTransaction::~StoreTransaction() {
  if (!open_) return;
  try {
    file_.exec("rollback;");
  } catch (const CppSQLite3Exception&) {
    // SQLite may have rolled back already when the failing statement ended.
  }
}

int wdInit(ZuMem* region, ZuNamedSync* lock) {
  if (region == nullptr || lock == nullptr) return -1;
  ClipStoreState& store = clipStore();
  if (store.open) return valueCipher().keySet() ? 1 : 0;

  if (!store.boundToRegion) {
    attachRegion(region, lock);
    gRecordLock = zuRecordLock() ? zuRecordLock() : lock;
    registerStoreRecordTypes(zuMem());
    store.boundToRegion = true;
  } else {
    zuMem()->moduleCount.fetch_add(1);
  }
  setSecuredTextCodec(&valueCipher());
  logText("\nwdInit");

  // A data folder that is missing or not a folder would surface as SQLite's
  // "unable to open database file"; say instead which setting is wrong.
  std::string dir;
  port::Status folder = checkedDataDirectory(&dir);
  if (!folder.ok()) {
    logMessage("\nwdInit, %s", folder.message().c_str());
    throw CppSQLite3Exception(SQLITE_CANTOPEN, folder.message().c_str());
  }
  TableCatalog& catalog = tableCatalog();
  catalog.clear();
  catalog.setDatabases(&store.config, &store.data);
  store.tables.clear();

  // Two processes making their first run at once: the immediate
  // transactions let one declare while the other waits, and the other then
  // finds the tables (and, in initPass, the key rows) in place.
  openDatabase(store.config, dir + "/wbConfig.dat");
  store.config.transactionFlag = 1;
  bool firstRun;
  {
    StoreTransaction declaring(store.config);
    firstRun = !store.config.tableExists("AppConfig");
    store.tables.push_back(std::make_unique<ZuDbtable>(&store.config, kAppConfigCreate));
    declaring.commit();
  }
  openDatabase(store.data, dir + "/Clipstorea.dat");
  {
    StoreTransaction declaring(store.data);
    for (const char* create : kDataCreates) {
      store.tables.push_back(std::make_unique<ZuDbtable>(&store.data, create));
    }
    if (firstRun) {
      for (const char* script : kIndexScripts) runIndexScript(store.data, script);
    }
    declaring.commit();
  }
  openDatabase(store.listReader, dir + "/Clipstorea.dat");
  for (auto& table : store.tables) catalog.add(table.get());
  store.open = true;

  if (firstRun) initPass(nullptr, 0);
  initPass(nullptr, 0);
  return valueCipher().keySet() ? 1 : 0;
}

void wdClear() {
  ClipStoreState& store = clipStore();
  if (!store.open) return;
  logText("\nwdClear");
  tableCatalog().clear();
  store.tables.clear();
  store.listReader.close();
  store.data.close();
  store.config.close();
  store.open = false;
  detachRegion();
}
