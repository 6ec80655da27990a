// The store's operations on real files in a fresh data directory, checked
// through the exports and, where the stored form matters, by reading the
// files with SQLite directly.
//
// The process attaches one region for its life (the first case's); every
// case has its own instance root and so its own data directory and files.
// Records a case makes in the region (browser records, queued texts) are
// removed by the case.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "port/instance_root.h"
#include "port/test_root.h"
#include "region/process_handles.h"
#include "region/region_attach.h"
#include "region/root_record.h"
#include "region/settings.h"
#include "region/zu_gid.h"
#include "store/clipstore.h"
#include "store/login.h"
#include "store/sqlite_exception.h"
#include "store/test_support.h"
#include "store/value_cipher.h"

std::vector<int32_t> storeBrowserHandles();  // browser_records.cc

namespace {

using storetest::readFile;

// A second connection to a store file, as another process would have one.
class RawDb {
 public:
  explicit RawDb(const std::string& path) {
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK)
        << path;
    sqlite3_busy_timeout(db_, 10000);
  }
  ~RawDb() { sqlite3_close_v2(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  // Every row: fields joined by "|", each row followed by ";". NULL reads
  // "NULL", a blob "blob<length>".
  std::string rows(const std::string& sql) {
    sqlite3_stmt* q = prepare(sql);
    std::string out;
    while (q != nullptr && sqlite3_step(q) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(q); ++c) {
        if (c > 0) out += '|';
        switch (sqlite3_column_type(q, c)) {
          case SQLITE_NULL:
            out += "NULL";
            break;
          case SQLITE_BLOB:
            out += "blob" + std::to_string(sqlite3_column_bytes(q, c));
            break;
          default:
            out += reinterpret_cast<const char*>(sqlite3_column_text(q, c));
        }
      }
      out += ';';
    }
    sqlite3_finalize(q);
    return out;
  }
  long long number(const std::string& sql) {
    sqlite3_stmt* q = prepare(sql);
    long long n = q != nullptr && sqlite3_step(q) == SQLITE_ROW ? sqlite3_column_int64(q, 0) : -1;
    sqlite3_finalize(q);
    return n;
  }
  // The first column of the first row, byte for byte.
  std::string bytes(const std::string& sql) {
    sqlite3_stmt* q = prepare(sql);
    std::string out;
    if (q != nullptr && sqlite3_step(q) == SQLITE_ROW) {
      const char* p = static_cast<const char*>(sqlite3_column_blob(q, 0));
      if (p != nullptr) out.assign(p, static_cast<size_t>(sqlite3_column_bytes(q, 0)));
    }
    sqlite3_finalize(q);
    return out;
  }
  void exec(const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << sql << ": " << (error ? error : "");
    sqlite3_free(error);
  }

 private:
  sqlite3_stmt* prepare(const std::string& sql) {
    sqlite3_stmt* q = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &q, nullptr), SQLITE_OK)
        << sql << ": " << sqlite3_errmsg(db_);
    return q;
  }
  sqlite3* db_ = nullptr;
};

// A list text split into its header and rows of `fields` fields.
struct ListText {
  std::string header;
  std::vector<std::vector<std::string>> rows;
};

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t blank = text.find(' ', start);
    if (blank == std::string::npos) blank = text.size();
    out.push_back(text.substr(start, blank - start));
    start = blank + 1;
  }
  return out;
}

ListText parseList(const std::string& text, size_t fields = 7) {
  ListText list;
  size_t comma = text.find(',');
  list.header = text.substr(0, comma);
  std::vector<std::string> all =
      comma == std::string::npos ? std::vector<std::string>() : words(text.substr(comma + 1));
  for (size_t i = 0; i + fields <= all.size(); i += fields) {
    list.rows.emplace_back(all.begin() + static_cast<long>(i),
                           all.begin() + static_cast<long>(i + fields));
  }
  EXPECT_EQ(all.size() % fields, 0u) << text;
  return list;
}

// Field `column` of every row as a number (the clip number is field 3).
std::vector<int> column(const ListText& list, size_t column = 3) {
  std::vector<int> out;
  for (const auto& row : list.rows) out.push_back(std::stoi(row[column]));
  return out;
}

std::string upperHex(const uint8_t* bytes, size_t n) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0xF];
  }
  return out;
}

// Every file below `dir`, concatenated (the store files, their WAL files,
// the settings, any log).
std::string everyFileBelow(const std::string& dir) {
  std::string all;
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ec)) {
    if (entry.is_regular_file()) all += readFile(entry.path().string());
  }
  return all;
}

const char kSortTimeHeader[] =
    "TavPage.isUrl TavPage.isIcon TavPage.isTitle TavClip.iiAuto TavClip.isKeyword "
    "TavClip.iiPoint TavClip.itModified";
const char kSortPointHeader[] =
    "TavPage.isUrl TavPage.isIcon TavPage.isTitle TavClip.iiAuto TavClip.isKeyword "
    "TavClip.itModified TavClip.iiPoint";
const char kScheduleHeader[] =
    "TavPage.isUrl TavPage.isIcon TavPage.isTitle TavClip.iiAuto TavClip.itModified "
    "TavClip.isKeyword TavClip.iiPoint";

class ClipStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    attachRegion();  // once per process; later cases keep the first region
    ASSERT_EQ(wdInit(zuMem(), zuRecordLock()), 1);
    browser_ = wdBrowserInit(kAgentFirefox, nullptr);
    ASSERT_GT(browser_, 0);
  }
  void TearDown() override {
    wdBrowserClear(browser_);
    logout();  // the cipher and the shared digest outlive wdClear
    wdClear();
  }
  std::string dataFile(const char* name) { return ZuGetDataDirectory().str() + "/" + name; }
  std::string configPath() { return dataFile("wbConfig.dat"); }
  std::string dataPath() { return dataFile("Clipstorea.dat"); }
  // Both database files and their write-ahead logs, byte for byte.
  std::string storeBytes() {
    std::string all;
    for (const std::string& f : {configPath(), dataPath()}) {
      all += readFile(f) + "\n--wal--\n" + readFile(f + "-wal") + "\n--next--\n";
    }
    return all;
  }
  std::string keyRow(int row) {
    RawDb config(configPath());
    return config.bytes("select isVal from AppConfig where iiAuto=" + std::to_string(row));
  }
  int save(const char* url, const char* keyword, int point, const char* review = "r",
           const char* site = "site", const char* org = "org") {
    int id = wdClipSave(browser_, org, site, url, "icon", "title", keyword, point, review);
    EXPECT_GT(id, 0);
    return id;
  }
  void setClipTime(int clip, long long time) {
    RawDb(dataPath()).exec("update TavClip set itModified=" + std::to_string(time) +
                           " where iiAuto=" + std::to_string(clip));
  }
  std::string clipLoad(const char* keyword, const char* site, const char* org, const char* start,
                       const char* end, int sort) {
    ZuStr out;
    wdClipLoad(browser_, keyword, site, org, start, end, sort, out);
    return out.str();
  }
  // The whole list: first page and every further page.
  std::vector<int> clipIds(const char* keyword, const char* site, const char* org,
                           const char* start, const char* end, int sort) {
    ListText list = parseList(clipLoad(keyword, site, org, start, end, sort));
    std::vector<int> ids = column(list);
    for (int guard = 0; guard < 100; ++guard) {
      ZuStr more;
      wdLoadNext(browser_, more);
      if (more.empty()) break;
      for (int id : column(parseList("," + more.str()))) ids.push_back(id);
    }
    return ids;
  }

  port::ScopedTestRoot root_;
  int browser_ = 0;
};

// --- Files, tables, key rows -------------------------------------------------

TEST_F(ClipStoreTest, FreshDirectoryGetsBothFilesTablesIndicesAndKeyRows) {
  RawDb data(dataPath());
  EXPECT_EQ(data.rows("select type, name from sqlite_master where name not like 'sqlite_%' "
                      "order by type, name"),
            "index|TavClipInd10;index|TavClipInd11;index|TavClipInd12;index|TavPageInd10;"
            "index|TavPageInd11;index|WebObjectInd10;table|TavClip;table|TavPage;"
            "table|WebObject;table|WebString;");
  RawDb config(configPath());
  EXPECT_EQ(config.rows("select name from sqlite_master"), "AppConfig;");
  EXPECT_EQ(config.rows("select iiAuto, iiParent, isName, length(isVal) from AppConfig "
                        "order by iiAuto"),
            "1|0|Settings|32;2|0|Dat|16;");
  EXPECT_EQ(data.rows("pragma journal_mode"), "wal;");
  EXPECT_EQ(config.rows("pragma journal_mode"), "wal;");
  // "UserPass" is written only when a password is set or removed.
  EXPECT_EQ(everyFileBelow(port::configDir()).find("UserPass"), std::string::npos);
  EXPECT_EQ(wdLogin(nullptr, 9), 1);
  EXPECT_EQ(wdInit(zuMem(), zuRecordLock()), 1);  // open already: the flag at once
  EXPECT_EQ(wdInit(zuMem(), nullptr), -1);
  EXPECT_EQ(wdInit(nullptr, zuRecordLock()), -1);
}

TEST_F(ClipStoreTest, ReopeningKeepsEveryRowAndChangesNothing) {
  int clip = save("http://reopen/", "kw", 1, "kept review");
  wdConfigSet("a/b", "kept value");
  wdClear();  // the last connection folds the WAL into the files
  std::string closed = storeBytes();
  ASSERT_EQ(wdInit(zuMem(), zuRecordLock()), 1);
  ZuStr review, value;
  wdReviewLoad(browser_, clip, review);
  wdConfigGet("a/b", value);
  EXPECT_EQ(review.str(), "kept%20review");
  EXPECT_EQ(value.str(), "kept value");
  wdClear();
  // No CREATE, index script or key row ran: not a byte changed.
  EXPECT_EQ(storeBytes(), closed);
  ASSERT_EQ(wdInit(zuMem(), zuRecordLock()), 1);
}

// A new configuration file beside a data file that holds encrypted values
// has lost the key to them: no new key is made (it would only hide the loss
// and mix values of two keys), and every read and write of data raises.
// Beside a data file without encrypted values it is a first run.
TEST_F(ClipStoreTest, DeletedConfigurationFileBesideOldValuesIsALostKeyNotANewKey) {
  for (bool withValues : {true, false}) {
    SCOPED_TRACE(withValues ? "a review and a page address" : "no encrypted value");
    int clip = withValues ? save("http://old/", "kw", 1) : 0;
    std::string oldKey = keyRow(1);
    wdBrowserClear(browser_);
    logout();
    wdClear();
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((configPath() + suffix).c_str());
    // The index scripts meet indices that exist already and keep them.
    ASSERT_EQ(wdInit(zuMem(), zuRecordLock()), withValues ? 0 : 1);
    browser_ = wdBrowserInit(kAgentFirefox, nullptr);
    EXPECT_EQ(RawDb(dataPath()).number("select count(*) from sqlite_master where type='index' and "
                                       "name not like 'sqlite_%'"),
              6);
    if (!withValues) {
      std::string newKey = keyRow(1);
      EXPECT_EQ(newKey.size(), 32u);
      EXPECT_NE(newKey, oldKey);
      EXPECT_EQ(keyRow(2).size(), 16u);
      break;
    }
    EXPECT_EQ(RawDb(dataPath()).number("select count(*) from TavClip where iiAuto=" +
                                       std::to_string(clip)),
              1);
    EXPECT_EQ(RawDb(configPath()).number("select count(*) from AppConfig"), 0);
    ZuStr out;
    std::vector<std::function<void()>> operations = {
        [&] { wdClipSave(browser_, "o", "s", "http://new/", "i", "t", "kw", 1, "r"); },
        [&] { wdClipModify(browser_, clip, 5, nullptr); },
        [&] { wdClipDelete(browser_, clip); },
        [&] { wdConfigSet("a/b", "v"); },
        [&] { wdConfigGet("a/b", out); },
        [&] { wdReviewLoad(browser_, clip, out); },
        [&] { wdClipLoad(browser_, nullptr, nullptr, nullptr, nullptr, nullptr, 0, out); },
        [&] { wdScheduleLoad(browser_, "1", out); },
        [&] { wdLogin("any", 0); },
        [&] { wdPassState(); },
        [&] { wdPassChange("", "new password"); },
    };
    for (size_t i = 0; i < operations.size(); ++i) {
      try {
        operations[i]();
        ADD_FAILURE() << "operation " << i << " did not raise";
      } catch (const CppSQLite3Exception& e) {
        EXPECT_EQ(e.errorCode(), SQLITE_CORRUPT) << i;
        EXPECT_NE(std::string(e.what()).find("data key is missing"), std::string::npos) << i;
      }
    }
    EXPECT_EQ(wdLogin(nullptr, 9), 0);
    EXPECT_EQ(RawDb(configPath()).number("select count(*) from AppConfig"), 0);
    EXPECT_EQ(RawDb(dataPath()).number("select count(*) from TavClip"), 1);
    // A second start makes no key either.
    wdBrowserClear(browser_);
    wdClear();
    EXPECT_EQ(wdInit(zuMem(), zuRecordLock()), 0);
    browser_ = wdBrowserInit(kAgentFirefox, nullptr);
    EXPECT_EQ(RawDb(configPath()).number("select count(*) from AppConfig"), 0);
    // Start again from an empty store for the other case.
    wdBrowserClear(browser_);
    wdClear();
    for (const char* file : {"wbConfig.dat", "Clipstorea.dat"}) {
      for (const char* suffix : {"", "-wal", "-shm"}) {
        std::remove((dataFile(file) + suffix).c_str());
      }
    }
    ASSERT_EQ(wdInit(zuMem(), zuRecordLock()), 1);
    browser_ = wdBrowserInit(kAgentFirefox, nullptr);
  }
}

// --- Password and cipher -----------------------------------------------------

TEST_F(ClipStoreTest, PasswordSetLockWrongUnlockHexLoginAndRemove) {
  const char* kPassword = "correct horse";
  int clip = save("http://p/", "kw", 1, "before");
  const std::string clearKey = keyRow(1);
  ASSERT_EQ(clearKey.size(), 32u);

  EXPECT_EQ(wdLogin(kPassword, 1), 1);
  EXPECT_EQ(getSetting("UserPass").str(), "1");
  const std::string wrapped = keyRow(1), longCheck = keyRow(2);
  EXPECT_EQ(longCheck.size(), 32u);
  EXPECT_NE(wrapped.substr(0, 32), clearKey);
  ZuStr stillReadable;
  wdReviewLoad(browser_, clip, stillReadable);
  EXPECT_EQ(stillReadable.str(), "before");

  EXPECT_EQ(wdLogin("", 1), 0);  // lock
  EXPECT_EQ(wdLogin("anything", 9), 0);
  ZuStr none;
  wdReviewLoad(browser_, clip, none);
  EXPECT_EQ(none.str(), "");

  // Wrong passwords, to log in or to remove the protection: both rows stay.
  for (int mode : {0, 1, 2}) {
    EXPECT_EQ(wdLogin("wrong", mode), 0) << mode;
    EXPECT_EQ(keyRow(1), wrapped) << mode;
    EXPECT_EQ(keyRow(2), longCheck) << mode;
  }

  uint8_t digest[32];
  sha256(kPassword, std::strlen(kPassword), digest);
  EXPECT_EQ(wdLogin(upperHex(digest, 32).c_str(), 0), 1);  // the digest as 64 hex digits
  ZuStr back;
  wdReviewLoad(browser_, clip, back);
  EXPECT_EQ(back.str(), "before");
  EXPECT_EQ(wdLogin("", 1), 0);
  EXPECT_EQ(wdLogin(kPassword, 0), 1);

  EXPECT_EQ(wdLogin(kPassword, 2), 1);
  EXPECT_EQ(keyRow(1), clearKey);  // exactly the 32 clear bytes again
  EXPECT_EQ(keyRow(2).size(), 16u);
  EXPECT_EQ(getSetting("UserPass").str(), "0");
  EXPECT_EQ(wdLogin("", 1), 1);  // no password: a lock unlocks again at once
  ZuStr after;
  wdReviewLoad(browser_, clip, after);
  EXPECT_EQ(after.str(), "before");
}

// Another process's login reaches a locked process through the shared
// digest; a lock asked for in the locked process must still lock.
TEST_F(ClipStoreTest, LockingInALockedProcessClearsAnotherProcesssLogin) {
  const char* kPassword = "shared";
  ASSERT_EQ(wdLogin(kPassword, 1), 1);
  ASSERT_EQ(wdLogin("", 1), 0);
  {
    RecordLockGuard record(zuRecordLock());  // as the other process's login writes it
    ZuGlobal* root = getRoot(zuRecordLock());
    sha256(kPassword, std::strlen(kPassword), root->passwordDigest);
    root->passwordFlag = 1;
  }
  EXPECT_EQ(wdLogin("", 1), 0);
  {
    RecordLockGuard record(zuRecordLock());
    EXPECT_EQ(getRoot(zuRecordLock())->passwordFlag, 0);
  }
  EXPECT_EQ(wdLogin("", 0), 0);
  EXPECT_EQ(wdLogin(kPassword, 2), 1);
}

TEST_F(ClipStoreTest, BlobLengthsFollowTheForms) {
  struct Case {
    std::string text;
    size_t length;  // 0: the compressed form, 8 + a multiple of 16
  };
  const Case cases[] = {
      {std::string(15, 'x'), 16},
      {std::string(16, 'x'), 32},
      {std::string(32, 'a'), 48},  // 32 characters are never compressed
      {"k4Qz9wLm2Xv7Rt1Np8Ys3Bd6Fh0Jc5Ge", 48},  // 33 that do not compress
      {std::string(100, 'a'), 0},
  };
  for (const Case& c : cases) {
    int clip = save("http://blob/", "kw", 1, c.text.c_str());
    RawDb data(dataPath());
    std::string blob = data.bytes("select isReview from TavClip where iiAuto=" + std::to_string(clip));
    if (c.length == 0) {
      EXPECT_EQ(blob.size() % 16, 8u) << c.text;
      EXPECT_LT(blob.size(), c.text.size());
    } else {
      EXPECT_EQ(blob.size(), c.length) << c.text;
    }
    ZuStr review;
    wdReviewLoad(browser_, clip, review);
    EXPECT_EQ(review.str(), c.text);
  }
  int a = save("http://same/1", "kw", 1, "equal texts");
  int b = save("http://same/2", "kw", 1, "equal texts");
  RawDb data(dataPath());
  auto review = [&](int clip) {
    return data.bytes("select isReview from TavClip where iiAuto=" + std::to_string(clip));
  };
  EXPECT_EQ(review(a), review(b));
  EXPECT_NE(review(a), std::string("equal texts"));
}

TEST_F(ClipStoreTest, NoSecuredTextIsStoredInTheClearAnywhere) {
  const char* kSecrets[] = {"Plain-URL-Marker", "Plain-ICON-Marker", "Plain-TITLE-Marker",
                            "Plain-REVIEW-Marker", "Plain-MODIFIED-Marker",
                            "Plain-CONFIG-Marker", "Pw-Marker-Secret"};
  int clip = wdClipSave(browser_, "Visible-ORG-Marker", "Visible-SITE-Marker",
                        "https://x.example/Plain-URL-Marker", "Plain-ICON-Marker",
                        "Plain-TITLE-Marker", "Visible-KEYWORD-Marker", 1, "Plain-REVIEW-Marker");
  wdClipSave(browser_, "o", "s", "https://y.example/Plain-URL-Marker", "i", "t", "k", 1,
             "Plain-REVIEW-Marker and more Plain-REVIEW-Marker and more Plain-REVIEW-Marker");
  wdClipModify(browser_, clip, 2, "Plain-MODIFIED-Marker");
  wdConfigSet("secrets/one", "Plain-CONFIG-Marker");
  EXPECT_EQ(wdLogin("Pw-Marker-Secret", 1), 1);
  wdConfigSet("secrets/two", "Plain-CONFIG-Marker again");

  auto check = [&](const char* when) {
    std::string all = everyFileBelow(root_.path());
    for (const char* secret : kSecrets) {
      EXPECT_EQ(all.find(secret), std::string::npos) << secret << " " << when;
    }
    // The scan sees the files: the columns kept in the clear are found.
    EXPECT_NE(all.find("Visible-KEYWORD-Marker"), std::string::npos) << when;
    EXPECT_NE(all.find("Visible-SITE-Marker"), std::string::npos) << when;
  };
  ASSERT_TRUE(std::filesystem::exists(dataPath() + "-wal"));
  check("with the write-ahead logs");
  EXPECT_EQ(wdLogin(nullptr, 2), 0);  // an empty password removes nothing
  wdClear();
  check("after the checkpoint");
  ASSERT_EQ(wdInit(zuMem(), zuRecordLock()), 0);  // the removal attempt logged out
  EXPECT_EQ(wdLogin("Pw-Marker-Secret", 2), 1);
}

TEST_F(ClipStoreTest, EmptySecuredTextsAreStoredAsNull) {
  int clip = wdClipSave(browser_, "", "", "", "", "", "kw", 1, "");
  int absent = wdClipSave(browser_, nullptr, nullptr, nullptr, nullptr, nullptr, "kw", 1, nullptr);
  ZuStr value("keep");
  wdConfigGet("empty/node", value);
  EXPECT_EQ(value.str(), "");
  RawDb data(dataPath());
  EXPECT_EQ(data.rows("select typeof(isReview) from TavClip where iiAuto in (" +
                      std::to_string(clip) + "," + std::to_string(absent) + ")"),
            "null;null;");
  EXPECT_EQ(data.rows("select typeof(isUrl), typeof(isIcon), typeof(isTitle), iiCount from TavPage"),
            "null|null|null|2;");
  RawDb config(configPath());
  EXPECT_EQ(config.rows("select typeof(isVal) from AppConfig where isName='node'"), "null;");
}

// --- Clip editing ------------------------------------------------------------

TEST_F(ClipStoreTest, TwoClipsOnOnePageThenDeletes) {
  int a = save("http://two/", "k", 1);
  int b = save("http://two/", "k", 2);
  ASSERT_NE(a, b);
  RawDb data(dataPath());
  std::string page = ZuGid::fromText(ZuStr("http://two/")).toHex().str();
  std::string where = " where hex(iidGlobal)='" + page + "'";
  EXPECT_EQ(data.rows("select iiCount from TavPage" + where), "2;");
  EXPECT_EQ(data.number("select count(*) from TavClip where hex(iidPage)='" + page + "'"), 2);
  data.exec("update TavPage set itModified=1000" + where);
  wdClipDelete(browser_, a);
  EXPECT_EQ(data.rows("select iiCount, itModified>1000 from TavPage" + where), "1|1;");
  wdClipDelete(browser_, a);  // no such clip any more: nothing changes
  EXPECT_EQ(data.rows("select iiCount from TavPage" + where), "1;");
  wdClipDelete(browser_, b);
  EXPECT_EQ(data.number("select count(*) from TavPage"), 0);
  EXPECT_EQ(data.number("select count(*) from TavClip"), 0);
}

TEST_F(ClipStoreTest, KeywordsAreStoredEscaped) {
  const std::pair<const char*, const char*> cases[] = {
      {"50%/day", "50%25%2Fday"},
      {"a\"b*c?d\\e", "a%22b%2Ac%3Fd%5Ce"},
      {"plain, 'words' [x]", "plain, 'words' [x]"},
  };
  RawDb data(dataPath());
  for (const auto& [keyword, stored] : cases) {
    int clip = save("http://kw/", keyword, 1);
    EXPECT_EQ(data.rows("select isKeyword from TavClip where iiAuto=" + std::to_string(clip)),
              std::string(stored) + ";");
  }
}

TEST_F(ClipStoreTest, ALaterSaveKeepsThePagesFirstIconTitleSiteAndOrg) {
  wdClipSave(browser_, "org1", "site1", "http://first/", "icon1", "title1", "k", 1, "");
  wdClipSave(browser_, "org2", "site2", "http://first/", "icon2", "title2", "k", 2, "");
  ListText list = parseList(clipLoad(nullptr, "site1", nullptr, nullptr, nullptr, 0));
  ASSERT_EQ(list.rows.size(), 2u);
  for (const auto& row : list.rows) {
    EXPECT_EQ(row[0], "http://first/");
    EXPECT_EQ(row[1], "icon1");
    EXPECT_EQ(row[2], "title1");
  }
  EXPECT_TRUE(parseList(clipLoad(nullptr, "site2", nullptr, nullptr, nullptr, 0)).rows.empty());
}

TEST_F(ClipStoreTest, ModifyWithoutReviewKeepsTheReview) {
  int clip = save("http://mod/", "k", 1, "first");
  setClipTime(clip, 5);
  wdClipModify(browser_, clip, 7, nullptr);
  RawDb data(dataPath());
  EXPECT_EQ(data.rows("select iiPoint, itModified>5 from TavClip"), "7|1;");
  ZuStr review;
  wdReviewLoad(browser_, clip, review);
  EXPECT_EQ(review.str(), "first");
  wdClipModify(browser_, clip, 8, "second");
  wdClipModify(browser_, clip + 100, 9, "nobody");  // no such clip
  ZuStr changed;
  wdReviewLoad(browser_, clip, changed);
  EXPECT_EQ(changed.str(), "second");
  EXPECT_EQ(data.rows("select iiPoint from TavClip"), "8;");
}

TEST_F(ClipStoreTest, ReviewLoadEscapesTheReviewAsOneField) {
  int clip = save("http://rev/", "k", 1, "a b,c");
  ZuStr out("x=");
  EXPECT_EQ(wdReviewLoad(browser_, clip, out), 0);
  EXPECT_EQ(out.str(), "x=a%20b%2Cc");
  for (int id : {0, -1, clip + 1}) {
    ZuStr nothing;
    wdReviewLoad(browser_, id, nothing);
    EXPECT_EQ(nothing.str(), "") << id;
  }
}

TEST_F(ClipStoreTest, PageClipLoadListsTheTenNewest) {
  std::vector<int> clips;
  for (int i = 0; i < 12; ++i) {
    clips.push_back(save("http://twelve/", ("k " + std::to_string(i)).c_str(), i));
    setClipTime(clips.back(), 1000 + i);
  }
  save("http://other/", "k", 1);
  ZuStr out;
  EXPECT_EQ(wdPageClipLoad(browser_, "http://twelve/", out), 10);
  ListText list = parseList(out.str(), 4);
  EXPECT_EQ(list.header,
            "TavClip.iiAuto TavClip.itModified TavClip.isKeyword TavClip.iiPoint");
  std::vector<int> expected(clips.rbegin(), clips.rbegin() + 10);
  EXPECT_EQ(column(list, 0), expected);
  EXPECT_EQ(list.rows[0][1], "1011");
  EXPECT_EQ(list.rows[0][2], "k%2011");
  setClipTime(clips[11], 0);  // a clip without time is left out
  ZuStr again;
  EXPECT_EQ(wdPageClipLoad(browser_, "http://twelve/", again), 10);
  EXPECT_EQ(column(parseList(again.str(), 4), 0)[0], clips[10]);
}

// --- Clip lists and the schedule ---------------------------------------------

TEST_F(ClipStoreTest, ListOfTwentyFiveClipsPagesTenTenFiveThenNothing) {
  std::set<int> saved;
  for (int i = 0; i < 25; ++i) saved.insert(save("http://many/", "k", i));
  int handles = processHandleCount();
  ListText first = parseList(clipLoad(nullptr, nullptr, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(first.header, kSortTimeHeader);
  EXPECT_EQ(first.rows.size(), 10u);
  EXPECT_EQ(processHandleCount(), handles + 1);  // the list is parked
  std::vector<int> seen = column(first);
  for (size_t expected : {10u, 5u}) {
    ZuStr page;
    wdLoadNext(browser_, page);
    ListText rows = parseList("," + page.str());
    EXPECT_EQ(rows.rows.size(), expected);
    for (int id : column(rows)) seen.push_back(id);
  }
  EXPECT_EQ(processHandleCount(), handles);  // dropped at its end
  ZuStr nothing("unchanged");
  wdLoadNext(browser_, nothing);
  EXPECT_EQ(nothing.str(), "unchanged");
  EXPECT_EQ(std::set<int>(seen.begin(), seen.end()), saved);

  // Eleven rows: ten, then one that drops the list.
  for (int i = 0; i < 25 - 11; ++i) wdClipDelete(browser_, *std::next(saved.begin(), i));
  EXPECT_EQ(parseList(clipLoad(nullptr, nullptr, nullptr, nullptr, nullptr, 0)).rows.size(), 10u);
  ZuStr last;
  wdLoadNext(browser_, last);
  EXPECT_EQ(words(last.str()).size(), 7u);
  EXPECT_EQ(processHandleCount(), handles);
}

TEST_F(ClipStoreTest, ListCallsOnAnUnknownBrowserLeaveOutUnchanged) {
  save("http://u/", "k", 1);
  for (int id : {0, -5, browser_ + 1, 123456}) {
    ZuStr out("same");
    wdClipLoad(id, nullptr, nullptr, nullptr, nullptr, nullptr, 0, out);
    wdLoadNext(id, out);
    wdLoadClear(id);
    EXPECT_EQ(out.str(), "same") << id;
  }
}

// Clips for the filter and sort cases: number, site, org, keyword, point, time.
struct FilterClip {
  const char* site;
  const char* org;
  const char* keyword;
  int point;
  int time;
};
const FilterClip kFilterClips[] = {
    {"a b", "o 1", "web tools", 1, 100},   // 1
    {"a", "o", "tools", 4, 200},           // 2
    {"100%", "x%41", "webtools", 2, 300},  // 3
    {"a", "o", "my tools here", 3, 400},   // 4
    {"b", "o", "other", 5, 500},           // 5
    {"b", "o", "50%/day", 0, 600},         // 6
    {"c", "o", "in order from now", 6, 700},  // 7
};

TEST_F(ClipStoreTest, FiltersSortsAndWordMode) {
  std::vector<int> ids;
  for (const FilterClip& c : kFilterClips) {
    std::string url = "http://f/" + std::to_string(ids.size());
    ids.push_back(wdClipSave(browser_, c.org, c.site, url.c_str(), "", "", c.keyword, c.point, ""));
    setClipTime(ids.back(), c.time);
  }
  struct Case {
    const char* keyword;
    const char* site;
    const char* org;
    const char* start;
    const char* end;
    int sort;
    std::vector<int> expected;  // clip numbers 1..7 of kFilterClips
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, nullptr, nullptr, 0, {7, 6, 5, 4, 3, 2, 1}},
      {nullptr, nullptr, nullptr, nullptr, nullptr, 1, {7, 5, 2, 4, 3, 1, 6}},
      {"tools", nullptr, nullptr, nullptr, nullptr, 0, {4, 3, 2, 1}},
      {"tools", nullptr, nullptr, nullptr, nullptr, 1, {2, 4, 3, 1}},
      // Word mode: the exact keyword, or the word as a whole word (between
      // blanks or at either end).
      {"tools", nullptr, nullptr, nullptr, nullptr, 65536, {4, 2, 1}},
      {"tools", nullptr, nullptr, nullptr, nullptr, 65537, {2, 4, 1}},
      {"  web   tools ", nullptr, nullptr, nullptr, nullptr, 65536, {4, 2, 1}},
      {"TOOLS", nullptr, nullptr, nullptr, nullptr, 65536, {4, 2, 1}},  // like ignores case
      {"50%/day", nullptr, nullptr, nullptr, nullptr, 0, {6}},
      {"   ", "  ", "", nullptr, nullptr, 0, {7, 6, 5, 4, 3, 2, 1}},
      // Words of the query language in a keyword are only words.
      {"order", nullptr, nullptr, "650", nullptr, 65536, {7}},
      {"from select", nullptr, nullptr, "650", "800", 65537, {7}},
      {"where order", "c", "o", "100", "800", 65536, {7}},
      {"AppConfig.isVal", nullptr, nullptr, nullptr, nullptr, 65536, {}},
      // Values with blanks and "%" reach their "?" whole.
      {nullptr, "a b", nullptr, nullptr, nullptr, 0, {1}},
      {nullptr, " a   b ", nullptr, nullptr, nullptr, 0, {1}},
      {nullptr, "a", nullptr, nullptr, nullptr, 0, {4, 2}},
      {nullptr, "100%", nullptr, nullptr, nullptr, 0, {3}},
      {nullptr, nullptr, "x%41", nullptr, nullptr, 0, {3}},
      {nullptr, nullptr, "xA", nullptr, nullptr, 0, {}},
      {nullptr, nullptr, "o 1", nullptr, nullptr, 0, {1}},
      {nullptr, nullptr, "o", nullptr, nullptr, 1, {7, 5, 2, 4, 6}},
      {"tools", "a", "", nullptr, nullptr, 0, {4, 2}},
      {"tools", "a", "o", nullptr, nullptr, 1, {2, 4}},
      // Times: start alone, start and end, an end without start, junk.
      {nullptr, nullptr, nullptr, "250", nullptr, 0, {7, 6, 5, 4, 3}},
      {nullptr, nullptr, nullptr, "150", "450", 0, {4, 3, 2}},
      {nullptr, nullptr, nullptr, "150", "", 0, {}},
      {nullptr, nullptr, nullptr, nullptr, "150", 0, {7, 6, 5, 4, 3, 2, 1}},
      {nullptr, nullptr, nullptr, "abc", nullptr, 0, {7, 6, 5, 4, 3, 2, 1}},
      {"tools", nullptr, nullptr, "150", "450", 1, {2, 4, 3}},
  };
  for (const Case& c : cases) {
    std::vector<int> expected;
    for (int n : c.expected) expected.push_back(ids[static_cast<size_t>(n - 1)]);
    SCOPED_TRACE(std::string("keyword=") + (c.keyword ? c.keyword : "-") +
                 " site=" + (c.site ? c.site : "-") + " org=" + (c.org ? c.org : "-") +
                 " start=" + (c.start ? c.start : "-") + " end=" + (c.end ? c.end : "-") +
                 " sort=" + std::to_string(c.sort));
    EXPECT_EQ(clipIds(c.keyword, c.site, c.org, c.start, c.end, c.sort), expected);
  }
  EXPECT_EQ(parseList(clipLoad(nullptr, nullptr, nullptr, nullptr, nullptr, 1)).header,
            kSortPointHeader);
  EXPECT_EQ(parseList(clipLoad(nullptr, nullptr, nullptr, nullptr, nullptr, 65536)).header,
            kSortTimeHeader);
  ListText one = parseList(clipLoad(nullptr, "100%", nullptr, nullptr, nullptr, 0));
  ASSERT_EQ(one.rows.size(), 1u);
  EXPECT_EQ(one.rows[0], (std::vector<std::string>{"http://f/2", "", "", std::to_string(ids[2]),
                                                   "webtools", "2", "300"}));
}

// A site or org with many clips is read along the sort order's index, one
// with few through the page indices: the rows are the same either way.
TEST_F(ClipStoreTest, BigAndSmallSitesListTheSameRowsWhicheverTheIndex) {
  std::vector<int> big, small;
  for (int i = 0; i < 30; ++i) {
    bool onBig = i % 5 != 0;
    std::string url = "http://plan/" + std::to_string(i % 7) + (onBig ? "b" : "s");
    int id = wdClipSave(browser_, onBig ? "o r g" : "other", onBig ? "big site 100%" : "small",
                        url.c_str(), "", "", "k", (i * 11) % 30, "");
    setClipTime(id, 1000 + (i * 17) % 30);
    (onBig ? big : small).push_back(id);
  }
  RawDb data(dataPath());
  auto expected = [&](const std::vector<int>& ids, const char* order) {
    std::string in;
    for (int id : ids) in += (in.empty() ? "" : ",") + std::to_string(id);
    std::string sql = "select iiAuto from TavClip where iiAuto in (" + in + ") order by " +
                      order + " desc";
    std::vector<int> out;
    std::string rows = data.rows(sql);
    for (size_t at = 0, end; (end = rows.find(';', at)) != std::string::npos; at = end + 1) {
      out.push_back(std::stoi(rows.substr(at, end - at)));
    }
    return out;
  };
  for (int sort : {0, 1}) {
    const char* order = sort == 0 ? "itModified" : "iiPoint";
    SCOPED_TRACE(order);
    EXPECT_EQ(clipIds(nullptr, "big site 100%", nullptr, nullptr, nullptr, sort),
              expected(big, order));
    EXPECT_EQ(clipIds(nullptr, nullptr, " o  r g", nullptr, nullptr, sort), expected(big, order));
    EXPECT_EQ(clipIds(nullptr, "big site 100%", "o r g", nullptr, nullptr, sort),
              expected(big, order));
    EXPECT_EQ(clipIds(nullptr, "small", nullptr, nullptr, nullptr, sort), expected(small, order));
    EXPECT_EQ(clipIds(nullptr, "big site 100%", "other", nullptr, nullptr, sort),
              std::vector<int>{});
  }
}

TEST_F(ClipStoreTest, ScheduleListsOnlyWellFormedNumberListsByPoints) {
  std::vector<int> ids;
  for (int i = 1; i <= 12; ++i) {
    ids.push_back(save(("http://s/" + std::to_string(i % 3)).c_str(), "k", (i * 7) % 13));
  }
  ASSERT_EQ(ids[2], 3);
  auto schedule = [&](const char* list, int* rows) {
    ZuStr out;
    *rows = wdScheduleLoad(browser_, list, out);
    return out.str();
  };
  int rows = 0;
  ListText list = parseList(schedule(" 3, 7 ,12 ", &rows));
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(list.header, kScheduleHeader);
  EXPECT_EQ(column(list), (std::vector<int>{7, 3, 12}));  // points 10, 8, 6
  EXPECT_EQ(column(list, 6), (std::vector<int>{10, 8, 6}));

  RawDb data(dataPath());
  data.exec("delete from TavPage where hex(iidGlobal)='" +
            ZuGid::fromText(ZuStr("http://s/1")).toHex().str() + "'");  // the page of 7
  setClipTime(12, 0);                                                   // no time: left out
  EXPECT_EQ(column(parseList(schedule("3,7,12", &rows))), std::vector<int>{3});

  const char* junk[] = {nullptr, "",          " ",      "3;7",           "3,,7",
                        "3,7,",  "3 7",       "-3",     "0x3",           "3.0",
                        "1) or (1=1", "3,7) or 1=1 --", "99999999999", "3,a", "3,7\n"};
  for (const char* text : junk) {
    EXPECT_EQ(schedule(text, &rows), std::string(kScheduleHeader) + ",") << (text ? text : "null");
    EXPECT_EQ(rows, 0) << (text ? text : "null");
  }
  EXPECT_EQ(data.number("select count(*) from TavClip"), 12);
}

// A list parked in this process keeps its cursor (and so a read
// transaction) open; this process's writes must still wait for, and get
// past, another writer.
TEST_F(ClipStoreTest, AParkedListDoesNotBlockThisProcesssWrites) {
  for (int i = 0; i < 25; ++i) save("http://parked/", "k", i);
  ASSERT_EQ(parseList(clipLoad(nullptr, nullptr, nullptr, nullptr, nullptr, 0)).rows.size(), 10u);
  RawDb other(dataPath());
  other.exec("insert into WebObject (iidGlobal, iiMark) values (randomblob(16), 1)");
  int clip = wdClipSave(browser_, "o", "s", "http://parked/", "", "", "late", 1, "");
  EXPECT_GT(clip, 0);
  wdClipModify(browser_, clip, 2, "changed");
  ZuStr page;
  wdLoadNext(browser_, page);
  EXPECT_EQ(words(page.str()).size(), 70u);
  EXPECT_EQ(other.number("select count(*) from TavClip"), 26);
  EXPECT_EQ(other.number("select iiCount from TavPage"), 26);
}

// --- Browser records ---------------------------------------------------------

ZuBrowser* browserRecord(int id) { return findBrowser(getRoot(zuRecordLock()), id); }

TEST_F(ClipStoreTest, TwoInitsFromOneThreadGiveTwoRecordsAndAFreeRecordIsReused) {
  int a = wdBrowserInit(kAgentFirefox, "http://a/");
  int b = wdBrowserInit(kAgentFirefox, "http://b/");
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_NE(a, b);
  {
    RecordLockGuard record(zuRecordLock());
    ASSERT_NE(browserRecord(a), nullptr);
    EXPECT_EQ(browserRecord(a)->TID, currentThreadId());
    EXPECT_EQ(browserRecord(b)->AGENT, kAgentFirefox);
    EXPECT_EQ(browserRecord(b)->URL.str(), "http://b/");
    browserRecord(a)->TID = 0;  // a free record
  }
  int reused = wdBrowserInit(kAgentIe, "http://c/");
  EXPECT_EQ(reused, a);
  {
    RecordLockGuard record(zuRecordLock());
    EXPECT_EQ(browserRecord(a)->URL.str(), "http://a/");  // a reused record keeps its URL
    EXPECT_EQ(browserRecord(a)->AGENT, kAgentIe);
  }
  std::vector<int32_t> handles = storeBrowserHandles();
  EXPECT_EQ(std::count(handles.begin(), handles.end(), b), 1);
  wdBrowserClear(a);
  wdBrowserClear(b);
  handles = storeBrowserHandles();
  EXPECT_EQ(std::count(handles.begin(), handles.end(), b), 0);
  RecordLockGuard record(zuRecordLock());
  EXPECT_EQ(browserRecord(b), nullptr);
}

TEST_F(ClipStoreTest, NewRecordsTakeQueuedTextsThenThePendingOnes) {
  for (int agent : {kAgentIe, kAgentFirefox}) {
    int slot = agent / 10000 - 1;
    {
      RecordLockGuard record(zuRecordLock());
      ZuGlobal* root = getRoot(zuRecordLock());
      for (const char* n : {"1", "2"}) {
        root->SEARCHs[slot].append(ZuStr((std::string("s") + n).c_str()));
        root->KEYWORDs[slot].append(ZuStr((std::string("k") + n).c_str()));
        root->ELTs[slot].append(ZuStr((std::string("e") + n).c_str()));
      }
      root->nextSEARCH[slot] = "sp";
      root->nextKEYWORD[slot] = "kp";
      root->nextELT[slot] = "ep";
    }
    int other = wdBrowserInit(agent == kAgentIe ? 30000 : 0, nullptr);  // no slot: nothing taken
    std::vector<std::string> got;
    std::vector<int> made{other};
    for (int i = 0; i < 4; ++i) {
      made.push_back(wdBrowserInit(agent, nullptr));
      RecordLockGuard record(zuRecordLock());
      ZuBrowser* b = browserRecord(made.back());
      got.push_back(b->SEARCH.str() + b->KEYWORD.str() + b->ELT.str());
    }
    EXPECT_EQ(got, (std::vector<std::string>{"s1k1e1", "s2k2e2", "spkpep", ""})) << agent;
    {
      RecordLockGuard record(zuRecordLock());
      ZuGlobal* root = getRoot(zuRecordLock());
      EXPECT_EQ(root->KEYWORDs[slot].iiLen, 0);
      EXPECT_EQ(root->SEARCHs[slot].iiLen, 0);
      EXPECT_TRUE(root->nextKEYWORD[slot].empty());
      EXPECT_EQ(browserRecord(other)->SEARCH.str(), "");
    }
    for (int id : made) wdBrowserClear(id);
  }
}

TEST_F(ClipStoreTest, OnlyInternetExplorerRecordsSetLastBrowserAndTime) {
  {
    RecordLockGuard record(zuRecordLock());
    getRoot(zuRecordLock())->lastBROWSER = 0;
    getRoot(zuRecordLock())->lastTIME = 0;
  }
  int firefox = wdBrowserInit(kAgentFirefox, nullptr);
  {
    RecordLockGuard record(zuRecordLock());
    EXPECT_EQ(getRoot(zuRecordLock())->lastBROWSER, 0);
    EXPECT_EQ(getRoot(zuRecordLock())->lastTIME, 0);
  }
  long long before = std::time(nullptr);
  int ie = wdBrowserInit(kAgentIe, nullptr);
  long long after = std::time(nullptr);
  {
    RecordLockGuard record(zuRecordLock());
    EXPECT_EQ(getRoot(zuRecordLock())->lastBROWSER, ie);
    EXPECT_GE(getRoot(zuRecordLock())->lastTIME, before);
    EXPECT_LE(getRoot(zuRecordLock())->lastTIME, after);
  }
  wdBrowserClear(firefox);
  wdBrowserClear(ie);
}

TEST_F(ClipStoreTest, BrowserClearDropsTheParkedListAndTheRecord) {
  for (int i = 0; i < 12; ++i) save("http://bc/", "k", i);
  int id = wdBrowserInit(kAgentIe, nullptr);
  int handles = processHandleCount();
  ZuStr out;
  wdClipLoad(id, nullptr, nullptr, nullptr, nullptr, nullptr, 0, out);
  EXPECT_EQ(processHandleCount(), handles + 1);
  wdBrowserClear(id);
  EXPECT_EQ(processHandleCount(), handles);
  {
    RecordLockGuard record(zuRecordLock());
    EXPECT_EQ(browserRecord(id), nullptr);
  }
  ZuStr nothing;
  wdLoadNext(id, nothing);
  EXPECT_EQ(nothing.str(), "");
  wdBrowserClear(id);  // names no record any more: nothing happens
  wdBrowserClear(-1);
  RecordLockGuard record(zuRecordLock());
  EXPECT_NE(browserRecord(browser_), nullptr);
}

// --- Configuration values and path strings -----------------------------------

TEST_F(ClipStoreTest, ConfigPathsAreNormalisedAndMakeOneNodePerName) {
  wdConfigSet("a/b", "x");
  wdConfigSet("my  dir/ some   name ", "y");
  RawDb config(configPath());
  const std::string nodes = config.rows("select iiAuto, iiParent, isName from AppConfig order by iiAuto");
  EXPECT_EQ(nodes, "1|0|Settings;2|0|Dat;3|0|a;4|3|b;5|0|my dir;6|5|some name;");
  EXPECT_EQ(config.rows("select length(isVal) from AppConfig where iiAuto=4"), "16;");
  const std::pair<const char*, const char*> gets[] = {
      {" a // b ", "x"}, {"/a/b", "x"}, {"a/b/", "x"}, {"a///b", "x"},
      {"my dir/some name", "y"}, {"  my   dir //some name", "y"}, {"a", ""},
  };
  for (const auto& [path, value] : gets) {
    ZuStr out("keep");
    wdConfigGet(path, out);
    EXPECT_EQ(out.str(), value) << path;
  }
  EXPECT_EQ(config.rows("select iiAuto, iiParent, isName from AppConfig order by iiAuto"), nodes);
  ZuStr out("keep");
  wdConfigGet(nullptr, out);
  wdConfigSet(nullptr, "z");
  EXPECT_EQ(out.str(), "keep");
}

TEST_F(ClipStoreTest, GettingANewPathLeavesItsNodes) {
  ZuStr out("keep");
  wdConfigGet("p/q/r", out);
  EXPECT_EQ(out.str(), "");
  RawDb config(configPath());
  EXPECT_EQ(config.rows("select iiParent, isName, typeof(isVal) from AppConfig where iiAuto>2"),
            "0|p|null;3|q|null;4|r|null;");
  // A path without names names no node: nothing is read, set or added.
  for (const char* path : {"", "//", " / / ", ""}) {
    ZuStr empty("keep");
    wdConfigSet(path, "v");
    wdConfigGet(path, empty);
    EXPECT_EQ(empty.str(), "keep") << path;
  }
  EXPECT_EQ(config.number("select count(*) from AppConfig"), 5);
}

TEST_F(ClipStoreTest, SettingTheSameValueWritesOnce) {
  std::string before = storeBytes();
  wdConfigSet("same/value", "v");
  std::string once = storeBytes();
  EXPECT_NE(once, before);
  wdConfigSet("same/value", "v");
  wdConfigSet(" same // value ", "v");
  EXPECT_EQ(storeBytes(), once);
  wdConfigSet("same/value", "w");
  EXPECT_NE(storeBytes(), once);
}

TEST_F(ClipStoreTest, KeyRowsCannotBeReachedThroughConfigurationPaths) {
  const std::string row1 = keyRow(1), row2 = keyRow(2);
  RawDb config(configPath());
  const long long rows = config.number("select count(*) from AppConfig");
  for (const char* path : {"Settings", "/Settings", " Settings /x", "Dat", "Dat/y", "//Dat//",
                           " Dat "}) {
    wdConfigSet(path, "overwritten");
    ZuStr out("keep");
    wdConfigGet(path, out);
    EXPECT_EQ(out.str(), "keep") << path;
    EXPECT_EQ(keyRow(1), row1) << path;
    EXPECT_EQ(keyRow(2), row2) << path;
  }
  EXPECT_EQ(config.number("select count(*) from AppConfig"), rows);
  wdConfigSet("x/Settings", "a value");  // only the root names are the key rows
  ZuStr out;
  wdConfigGet("x/Settings", out);
  EXPECT_EQ(out.str(), "a value");
  ASSERT_EQ(wdLogin("", 1), 1);  // the key rows still open the store
}

TEST_F(ClipStoreTest, SearchGetReturnsTheValuesOfAPathWithBlanks) {
  RawDb data(dataPath());
  data.exec(
      "insert into WebString (iidGlobal, iiCount, isPath, isVal) values "
      "(randomblob(16), 0, 'a b', 'v1'), (randomblob(16), 0, 'a b', 'v 2'), "
      "(randomblob(16), 0, 'a', 'w'), (randomblob(16), 0, '50%', 'p'), "
      "(randomblob(16), 0, 'pc', '5%2C 100%')");
  const std::pair<const char*, const char*> cases[] = {
      {"a b", "v1 v%202"}, {"a", "w"},  {"a%20b", ""},  {"50%", "p"},
      {"zzz", ""},         {nullptr, ""}, {"pc", "5%252C%20100%25"},
  };
  for (const auto& [path, expected] : cases) {
    ZuStr out("old");
    wdSearchGet(path, out);
    EXPECT_EQ(out.str(), expected) << (path ? path : "null");
  }
}

// --- A locked store ----------------------------------------------------------

TEST_F(ClipStoreTest, ALockedStoreWritesNothingAndReadsNothing) {
  int clip = save("http://locked/", "k", 1, "secret review");
  wdConfigSet("cfg/value", "v");
  RawDb(dataPath()).exec(
      "insert into WebString (iidGlobal, isPath, isVal) values (randomblob(16), 'p', 'v')");
  ASSERT_EQ(wdLogin("pw", 1), 1);
  ASSERT_EQ(wdLogin("", 1), 0);
  const std::string bytes = storeBytes();
  struct Op {
    const char* name;
    std::function<std::string()> run;  // what the operation handed back
    std::string expected;
  };
  const Op ops[] = {
      {"wdClipSave", [&] { return std::to_string(wdClipSave(browser_, "o", "s", "http://locked/", "i", "t", "k", 1, "r")); }, "0"},
      {"wdClipModify", [&] { wdClipModify(browser_, clip, 9, "new"); return std::string(); }, ""},
      {"wdClipDelete", [&] { wdClipDelete(browser_, clip); return std::string(); }, ""},
      {"wdConfigSet", [&] { wdConfigSet("cfg/value", "w"); wdConfigSet("new/path", "w"); return std::string(); }, ""},
      {"wdConfigGet", [&] { ZuStr o("keep"); wdConfigGet("other/new/path", o); return o.str(); }, "keep"},
      {"wdReviewLoad", [&] { ZuStr o; wdReviewLoad(browser_, clip, o); return o.str(); }, ""},
      {"wdPageClipLoad", [&] { ZuStr o; int n = wdPageClipLoad(browser_, "http://locked/", o); return o.str() + std::to_string(n); }, ",0"},
      {"wdClipLoad", [&] { ZuStr o; wdClipLoad(browser_, "k", nullptr, nullptr, nullptr, nullptr, 0, o); wdLoadNext(browser_, o); return o.str(); }, ","},
      {"wdScheduleLoad", [&] { ZuStr o; int n = wdScheduleLoad(browser_, "1", o); return o.str() + std::to_string(n); }, ",0"},
      {"wdSearchGet", [&] { ZuStr o("old"); wdSearchGet("p", o); return o.str(); }, ""},
      {"wdClipImport", [&] { WdClipFields c; c.url = "http://locked/new"; c.keyword = "k"; return std::to_string(wdClipImport(&c, 1, nullptr)); }, "-1"},
      {"wdClipExport", [&] { return std::to_string(wdClipExport([](void*, const WdClipFields*) { return 0; }, nullptr)); }, "-1"},
      {"wdLogin wrong", [&] { return std::to_string(wdLogin("wrong", 0) + wdLogin("wrong", 1) + wdLogin("wrong", 2)); }, "0"},
      {"wdLogin empty", [&] { return std::to_string(wdLogin("", 0) + wdLogin(nullptr, 2) + wdLogin("x", 9)); }, "0"},
  };
  for (const Op& op : ops) {
    EXPECT_EQ(op.run(), op.expected) << op.name;
    EXPECT_EQ(storeBytes(), bytes) << op.name << " wrote to a locked store";
  }
  ASSERT_EQ(wdLogin("pw", 2), 1);
  ZuStr review;
  wdReviewLoad(browser_, clip, review);
  EXPECT_EQ(review.str(), "secret%20review");
}


// --- Imports and exports -----------------------------------------------------

// Every clip wdClipExport hands out, its texts copied.
struct ExportedClip {
  int clip, point, unreadable;
  long long clipTime, pageTime;
  std::string org, site, url, icon, title, keyword, review;
  bool operator==(const ExportedClip&) const = default;
};

std::vector<ExportedClip> exportAll(int* count = nullptr) {
  std::vector<ExportedClip> out;
  int n = wdClipExport(
      [](void* user, const WdClipFields* c) {
        static_cast<std::vector<ExportedClip>*>(user)->push_back(
            {c->clip, c->point, c->unreadable, c->clipTime, c->pageTime, c->org, c->site, c->url,
             c->icon, c->title, c->keyword, c->review});
        return 0;
      },
      &out);
  if (count != nullptr) *count = n;
  return out;
}

TEST_F(ClipStoreTest, ImportSavesLikeSaveAndSkipsDuplicatesAndRefusals) {
  int saved = save("http://dup/", "same words", 1);
  WdClipFields in[6];
  const char* urls[] = {"http://new/", "http://new/", "http://dup/", "", "http://new/", "http://n2/"};
  const char* keywords[] = {"a", "b", "same words", "k", "a", nullptr};
  for (int i = 0; i < 6; ++i) {
    in[i].url = urls[i];
    in[i].keyword = keywords[i];
    in[i].title = "secret title";
    in[i].review = "secret review";
    in[i].org = "o";
    in[i].site = "new";
    in[i].point = i;
    in[i].clipTime = 1000 + i;
    in[i].pageTime = 500;
  }
  in[0].clip = 77;     // free: kept
  in[1].clip = saved;  // taken: the next free number
  int32_t outcomes[6] = {};
  ASSERT_EQ(wdClipImport(in, 6, outcomes), 2);
  const std::vector<int32_t> expected = {kWdImportAdded,     kWdImportAdded,   kWdImportDuplicate,
                                         kWdImportRefused,   kWdImportDuplicate, kWdImportRefused};
  EXPECT_EQ(std::vector<int32_t>(outcomes, outcomes + 6), expected);

  RawDb db(dataPath());
  EXPECT_EQ(db.rows("select iiAuto, itModified, iiPoint from TavClip where iiAuto>" +
                    std::to_string(saved) + " order by iiAuto"),
            "77|1000|0;78|1001|1;")
      << "the free number 77 was kept; the taken one got the next";
  EXPECT_EQ(db.rows("select iiCount, itModified, isOrg, isSite from TavPage where "
                    "iidGlobal=(select iidPage from TavClip where iiAuto=77)"),
            "2|500|o|new;");
  EXPECT_EQ(db.number("select iiCount from TavPage where iidGlobal=(select iidPage from TavClip "
                      "where iiAuto=" + std::to_string(saved) + ")"),
            1);
  WdClipFields untagged;
  untagged.url = "http://untagged/";
  untagged.keyword = "";  // stored as NULL
  int32_t outcome = 0;
  EXPECT_EQ(wdClipImport(&untagged, 1, &outcome), 1);
  EXPECT_EQ(wdClipImport(&untagged, 1, &outcome), 0);
  EXPECT_EQ(outcome, kWdImportDuplicate) << "an empty keyword is a keyword too";
  std::string files = everyFileBelow(ZuGetDataDirectory().str());
  EXPECT_EQ(files.find("secret title"), std::string::npos);
  EXPECT_EQ(files.find("secret review"), std::string::npos);
  EXPECT_EQ(files.find("http://new/"), std::string::npos);
}

TEST_F(ClipStoreTest, AnImportThatFailsMidwayLeavesNoneOfItsClips) {
  save("http://before/", "k", 1);
  RawDb db(dataPath());
  db.exec("create trigger refuse before insert on TavClip when new.iiPoint=666 "
          "begin select raise(abort, 'refused'); end;");
  std::vector<WdClipFields> in(50);
  std::vector<std::string> urls(50);
  for (size_t i = 0; i < in.size(); ++i) {
    urls[i] = "http://many/" + std::to_string(i);
    in[i].url = urls[i].c_str();
    in[i].keyword = "k";
  }
  in[30].point = 666;
  EXPECT_THROW(wdClipImport(in.data(), static_cast<int>(in.size()), nullptr), CppSQLite3Exception);
  EXPECT_EQ(db.number("select count(*) from TavClip"), 1);
  EXPECT_EQ(db.number("select count(*) from TavPage"), 1);
  // The store goes on: the next import takes every clip.
  db.exec("drop trigger refuse;");
  EXPECT_EQ(wdClipImport(in.data(), static_cast<int>(in.size()), nullptr), 50);
  EXPECT_EQ(db.number("select sum(iiCount) from TavPage"), 51);
}

TEST_F(ClipStoreTest, ExportHandsOutEveryFieldAndImportTakesThemBack) {
  int first = save("http://one/", "50%/day \"q\"", 7, "review, with blanks", "s1", "org/sub");
  int second = wdClipSave(browser_, "", "", "http://two/", "", "", "k", -3, "");
  setClipTime(second, 0);  // hidden from lists; an export keeps it as it is
  int count = 0;
  std::vector<ExportedClip> out = exportAll(&count);
  ASSERT_EQ(count, 2);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].clip, first);
  EXPECT_EQ(out[0].keyword, "50%/day \"q\"");
  EXPECT_EQ(out[0].review, "review, with blanks");
  EXPECT_EQ(out[0].org, "org/sub");
  EXPECT_EQ(out[0].site, "s1");
  EXPECT_EQ(out[0].url, "http://one/");
  EXPECT_EQ(out[0].icon, "icon");
  EXPECT_EQ(out[0].title, "title");
  EXPECT_EQ(out[0].point, 7);
  EXPECT_EQ(out[0].unreadable, 0);
  EXPECT_EQ(out[1].clipTime, 0);
  EXPECT_EQ(out[1].point, -3);

  // Into an empty store: every field equal.
  RawDb(dataPath()).exec("delete from TavClip; delete from TavPage;");
  std::vector<WdClipFields> in(out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    const ExportedClip& c = out[i];
    in[i] = {c.org.c_str(), c.site.c_str(), c.url.c_str(), c.icon.c_str(), c.title.c_str(),
             c.keyword.c_str(), c.point, c.review.c_str(), c.clipTime, c.pageTime, c.clip, 0};
  }
  ASSERT_EQ(wdClipImport(in.data(), static_cast<int>(in.size()), nullptr), 2);
  EXPECT_EQ(exportAll(), out);
  // A second import of the same clips adds nothing.
  EXPECT_EQ(wdClipImport(in.data(), static_cast<int>(in.size()), nullptr), 0);
  EXPECT_EQ(exportAll(), out);

  // A damaged review is counted, not handed out as text.
  RawDb(dataPath()).exec("update TavClip set isReview=x'00112233445566778899AABBCCDDEEFF' "
                         "where iiAuto=" + std::to_string(first));
  std::vector<ExportedClip> damaged = exportAll();
  EXPECT_EQ(damaged[0].unreadable, 1);
  EXPECT_EQ(damaged[0].review, "");
  EXPECT_EQ(damaged[1].unreadable, 0);
}

}  // namespace
