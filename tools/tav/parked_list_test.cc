// Clip lists parked by a `tav batch` session (wdClipLoad returns the first
// page, wdLoadNext the next ones) while other real processes write to the
// store: the write-ahead log stays small, and the pages show what they
// promise when clips come and go between them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "port/instance_root.h"
#include "port/test_child_process.h"
#include "port/test_root.h"

namespace {

using nlohmann::json;

const std::string kTav = std::string(TAV_BIN_DIR) + "/tav";
constexpr size_t kFieldsPerRow = 7;
constexpr size_t kClipField = 3;

// One `tav batch` session, asked one command at a time.
class Batch {
 public:
  Batch() : child_(port::ChildProcess::start(kTav, {"batch"})) {}

  json ask(const json& command) {
    if (!child_.write(command.dump() + "\n")) return json();
    return json::parse(child_.readLine(), nullptr, false);
  }
  // Sends many commands, reading the answers as it goes (so that neither
  // pipe fills); the answers that are not ["name", VALUE] with a value.
  std::vector<json> pump(const std::vector<json>& commands) {
    std::vector<json> odd;
    const size_t kChunk = 100;
    for (size_t start = 0; start < commands.size(); start += kChunk) {
      size_t end = std::min(commands.size(), start + kChunk);
      std::string lines;
      for (size_t i = start; i < end; ++i) lines += commands[i].dump() + "\n";
      if (!child_.write(lines)) {
        odd.push_back("session gone");
        return odd;
      }
      for (size_t i = start; i < end; ++i) {
        json answer = json::parse(child_.readLine(), nullptr, false);
        if (!answer.is_array() || answer.size() != 2 || answer[1] == "") odd.push_back(answer);
      }
    }
    return odd;
  }
  int finish() {
    child_.closeStdin();
    return child_.wait();
  }

 private:
  port::ChildProcess child_;
};

json save(const std::string& url, const std::string& keyword, int points) {
  return {"wdClipSave", "0",       "org",   "site.example",         url,
          "",           "A title", keyword, std::to_string(points), "a review"};
}

// The clip numbers of a page's rows (the text after the list's comma, or a
// wdLoadNext value).
std::vector<int> clipsOf(const std::string& rows) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (start < rows.size()) {
    size_t blank = rows.find(' ', start);
    if (blank == std::string::npos) blank = rows.size();
    fields.push_back(rows.substr(start, blank - start));
    start = blank + 1;
  }
  EXPECT_EQ(fields.size() % kFieldsPerRow, 0u) << rows;
  std::vector<int> clips;
  for (size_t i = kClipField; i < fields.size(); i += kFieldsPerRow) {
    clips.push_back(std::stoi(fields[i]));
  }
  return clips;
}

// wdClipLoad's first page: the rows after the header and its comma.
std::vector<int> firstPage(const json& answer) {
  EXPECT_TRUE(answer.is_array() && answer.size() == 2) << answer;
  if (!answer.is_array() || answer.size() != 2) return {};
  std::string text = answer[1];
  size_t comma = text.find(',');
  EXPECT_NE(comma, std::string::npos) << text;
  return comma == std::string::npos ? std::vector<int>() : clipsOf(text.substr(comma + 1));
}

std::vector<int> nextPage(Batch& pager, const std::string& browser) {
  json answer = pager.ask({"wdLoadNext", browser});
  EXPECT_TRUE(answer.is_array() && answer.size() == 2) << answer;
  if (!answer.is_array() || answer.size() != 2) return {};
  return clipsOf(answer[1]);
}

std::string dataFile() { return port::dataDir() + "/dat/Clipstorea.dat"; }

long long fileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// A connection of the test's own to the data file, as another program would
// open it.
class RawData {
 public:
  RawData() {
    EXPECT_EQ(sqlite3_open_v2(dataFile().c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  }
  ~RawData() { sqlite3_close_v2(db_); }
  RawData(const RawData&) = delete;
  RawData& operator=(const RawData&) = delete;

  void exec(const std::string& sql, int busyMs = 10000) {
    sqlite3_busy_timeout(db_, busyMs);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << sql << ": " << (error ? error : "");
    sqlite3_free(error);
  }
  // "PRAGMA wal_checkpoint(TRUNCATE)" without waiting for anyone: true when
  // no reader or writer stood in its way.
  bool truncateWal() {
    sqlite3_busy_timeout(db_, 0);
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db_, "PRAGMA wal_checkpoint(TRUNCATE);", -1, &q, nullptr) != SQLITE_OK) {
      return false;
    }
    bool done = sqlite3_step(q) == SQLITE_ROW && sqlite3_column_int(q, 0) == 0;
    sqlite3_finalize(q);
    return done;
  }

 private:
  sqlite3* db_ = nullptr;
};

class ParkedListTest : public ::testing::Test {
 protected:
  void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }
  port::ScopedTestRoot root_;
};

// A panel keeps its list parked for hours while every browser process
// saves. The list must not keep a snapshot of the store open: with one, no
// checkpoint could start the log again and it grew by some 36 KB a save.
TEST_F(ParkedListTest, AListParkedInABatchSessionLetsTheWalBeCheckpointedWhileOthersSave) {
  Batch pager;
  std::string browser = pager.ask({"wdBrowserInit"})[1];
  std::vector<json> listed;
  for (int i = 1; i <= 25; ++i) {
    listed.push_back(save("https://listed.example/" + std::to_string(i), "listed", i));
  }
  ASSERT_EQ(pager.pump(listed), std::vector<json>());
  // Highest points first: clips 25 to 16, and 15 more parked.
  std::vector<int> seen =
      firstPage(pager.ask({"wdClipLoad", browser, "listed", "", "", "", "", "1"}));
  ASSERT_EQ(seen.size(), 10u);
  EXPECT_EQ(seen.front(), 25);

  // Nothing holds the log while the list waits: a checkpoint that needs
  // every reader gone gets through at once and empties it.
  {
    RawData raw;
    EXPECT_TRUE(raw.truncateWal()) << "a reader pins the write-ahead log";
    EXPECT_EQ(fileSize(dataFile() + "-wal"), 0);
  }

  Batch saver;
  const int kSaves = 3000;
  std::vector<json> saves;
  for (int i = 0; i < kSaves; ++i) {
    saves.push_back(save("https://saved.example/" + std::to_string(i), "saved", i % 100));
  }
  ASSERT_EQ(saver.pump(saves), std::vector<json>());
  EXPECT_TRUE(port::exitedWith(saver.finish(), 0));

  // The automatic checkpoint runs every 1,000 pages (about 4 MB); pinned,
  // the log held all 3,000 saves (about 108 MB).
  long long wal = fileSize(dataFile() + "-wal");
  EXPECT_GT(wal, 0);
  EXPECT_LT(wal, 8LL << 20) << "bytes in the write-ahead log after " << kSaves << " saves";

  // The list goes on where it stopped: ten, then five that end it.
  for (size_t rows : {10u, 5u}) {
    std::vector<int> page = nextPage(pager, browser);
    EXPECT_EQ(page.size(), rows);
    seen.insert(seen.end(), page.begin(), page.end());
  }
  EXPECT_EQ(pager.ask({"wdLoadNext", browser}), json({"wdLoadNext", ""}));
  std::vector<int> expected;
  for (int clip = 25; clip >= 1; --clip) expected.push_back(clip);
  EXPECT_EQ(seen, expected);
  EXPECT_TRUE(port::exitedWith(pager.finish(), 0));
}

// A reader that is not ours (a backup, a database browser) can still keep a
// snapshot for long, and the log grows meanwhile. Once it is gone the log
// starts again from its beginning; the file is then cut back, not kept at
// its largest size for good.
TEST_F(ParkedListTest, AfterALongReaderHasGoneTheWalFileIsCutBack) {
  Batch saver;
  ASSERT_EQ(saver.pump({save("https://first.example/", "first", 1)}), std::vector<json>());
  auto saveMany = [&](int count, const std::string& prefix) {
    std::vector<json> saves;
    for (int i = 0; i < count; ++i) {
      saves.push_back(save("https://" + prefix + ".example/" + std::to_string(i), prefix, i));
    }
    EXPECT_EQ(saver.pump(saves), std::vector<json>());
  };
  {
    RawData reader;
    reader.exec("begin; select count(*) from TavClip;");
    saveMany(300, "pinned");
    EXPECT_GT(fileSize(dataFile() + "-wal"), 8LL << 20) << "the reader did not keep its snapshot";
    reader.exec("commit;");
  }
  saveMany(5, "after");
  EXPECT_LE(fileSize(dataFile() + "-wal"), 4LL << 20);
  EXPECT_TRUE(port::exitedWith(saver.finish(), 0));
}

// Between two pages another process adds and deletes clips. A page
// reads the store as it is then, from the key (sort value, clip number) of
// the last row shown: a clip that stayed, unchanged, is shown once; an
// added one only when it sorts after that row; a deleted one not. Each way
// a list is read: along the sort column's index from the first page on
// (a keyword filter), and with a time range listed by points, where the
// first page sorts the range's clips and the later pages walk the points
// index (few clips in the store) or sort again (many).
TEST_F(ParkedListTest, PagesShowEveryClipThatStayedExactlyOnce) {
  struct Case {
    const char* keyword;  // one word of its own per case: each lists its own clips
    const char* sort;     // wdClipLoad's sort: "0" time, "1" points
    bool timeRange;       // listed with a start and an end around the case's clips
    int otherClipsFirst;  // clips of no list saved before the case
  } cases[] = {
      {"bytime", "0", false, 0},
      {"bypoints", "1", false, 0},
      {"rangewalked", "1", true, 0},
      {"rangesorted", "1", true, 600},
  };
  Batch other;
  int caseNumber = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyword);
    Batch pager;
    std::string browser = pager.ask({"wdBrowserInit"})[1];
    const std::string keyword = c.keyword;
    std::vector<json> filler;
    for (int i = 0; i < c.otherClipsFirst; ++i) {
      filler.push_back(save("https://other.example/" + std::to_string(i), "other", 1000));
    }
    ASSERT_EQ(other.pump(filler), std::vector<json>());
    // Sort values (time and points alike) in groups of three equal ones, so
    // that pages end inside a group; clip numbers break the ties. Each case
    // has times of its own.
    const long long timeBase = 1600000000LL + 100000LL * caseNumber++;
    std::map<int, int> value;  // clip -> sort value
    auto add = [&](int sortValue) {
      json answer = other.ask(save("https://kept.example/", keyword, 0));
      int clip = std::stoi(answer[1].get<std::string>());
      RawData().exec("update TavClip set itModified=" + std::to_string(timeBase + sortValue) +
                     ", iiPoint=" + std::to_string(sortValue) +
                     " where iiAuto=" + std::to_string(clip) + ";");
      value[clip] = sortValue;
      return clip;
    };
    for (int i = 0; i < 30; ++i) add(100 + i / 3);
    // The order of a list: sort value, then clip number, highest first.
    auto order = [&](int a, int b) {
      return value.at(a) != value.at(b) ? value.at(a) > value.at(b) : a > b;
    };
    std::set<int> stayed;
    for (const auto& entry : value) stayed.insert(entry.first);

    std::string start = c.timeRange ? std::to_string(timeBase) : "";
    std::string end = c.timeRange ? std::to_string(timeBase + 1000) : "";
    std::vector<int> seen =
        firstPage(pager.ask({"wdClipLoad", browser, keyword, "", "", start, end, c.sort}));
    ASSERT_EQ(seen.size(), 10u);
    int last = seen.back();

    // Behind the last row shown: a shown clip deleted (paging by position
    // would skip a row for it), a clip added one value above and one with
    // the same value and a higher number; both sort before that row.
    std::set<int> notShown;
    ASSERT_EQ(other.ask({"wdClipDelete", "0", std::to_string(seen[3])}), json({"wdClipDelete"}));
    stayed.erase(seen[3]);
    notShown.insert(add(value.at(last) + 1));
    notShown.insert(add(value.at(last)));
    // Ahead of it: the next clip and a later one deleted, a clip added two
    // values lower.
    std::vector<int> ahead;
    for (int clip : stayed) {
      if (order(last, clip)) ahead.push_back(clip);
    }
    std::sort(ahead.begin(), ahead.end(), order);
    for (int gone : {ahead[0], ahead[5]}) {
      ASSERT_EQ(other.ask({"wdClipDelete", "0", std::to_string(gone)}), json({"wdClipDelete"}));
      stayed.erase(gone);
      notShown.insert(gone);
    }
    int below = add(value.at(last) - 2);
    stayed.insert(below);

    // The rest, page by page: full pages until the one that ends the list.
    for (int guard = 0; guard < 10; ++guard) {
      std::vector<int> page = nextPage(pager, browser);
      seen.insert(seen.end(), page.begin(), page.end());
      if (page.size() < 10) break;
    }
    EXPECT_EQ(pager.ask({"wdLoadNext", browser}), json({"wdLoadNext", ""}));

    std::multiset<int> counted(seen.begin(), seen.end());
    for (int clip : stayed) EXPECT_EQ(counted.count(clip), 1u) << "clip " << clip;
    for (int clip : notShown) EXPECT_EQ(counted.count(clip), 0u) << "clip " << clip;
    // Every row shown sorts after the one before it.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end(), order)) << ::testing::PrintToString(seen);
    EXPECT_TRUE(port::exitedWith(pager.finish(), 0));
  }
  EXPECT_TRUE(port::exitedWith(other.finish(), 0));
}

}  // namespace
