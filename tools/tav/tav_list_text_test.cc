// tav on what a person saves and looks for: the site a saved address gets,
// values holding "%" read back as saved, keyword filters that match what is
// typed, and what a second save of a known address keeps. The real program
// (and the libClipstore.so beside it) over a real store, each test on its
// own instance root.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "port/instance_root.h"
#include "port/test_root.h"
#include "tools/tav/exit_codes.h"
#include "tools/tav/tav_test_process.h"

namespace {

using nlohmann::json;
using tavtest::tav;
using tavtest::TavRun;

class TavListTextTest : public ::testing::Test {
 protected:
  void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }

  // Saves a clip; its number (0 when tav failed).
  int save(std::vector<std::string> args, TavRun* run = nullptr) {
    args.insert(args.begin(), {"--json", "save"});
    TavRun r = tav(args);
    EXPECT_EQ(r.code(), tav::kExitOk) << r.err;
    if (run != nullptr) *run = r;
    json out = r.outJson();
    return out.is_object() && out.contains("clip") ? out["clip"].get<int>() : 0;
  }
  // Every row of a list (all pages), as JSON objects.
  json listRows(std::vector<std::string> args) {
    args.insert(args.begin(), {"--json", "list", "--all"});
    TavRun r = tav(args);
    EXPECT_EQ(r.code(), tav::kExitOk) << r.err;
    json rows = r.outJson();
    EXPECT_TRUE(rows.is_array()) << r.out << r.err;
    return rows.is_array() ? rows : json::array();
  }
  // The clip numbers of a list, in ascending order.
  std::vector<int> listed(const std::vector<std::string>& args) {
    std::vector<int> clips;
    for (const json& row : listRows(args)) {
      clips.push_back(std::stoi(row["TavClip.iiAuto"].get<std::string>()));
    }
    std::sort(clips.begin(), clips.end());
    return clips;
  }
  // A text column of the data file, read with SQLite directly.
  std::string storedText(const std::string& sql) {
    std::string file = port::dataDir() + "/dat/Clipstorea.dat";
    sqlite3* db = nullptr;
    std::string out;
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr) == SQLITE_OK &&
        sqlite3_step(q) == SQLITE_ROW && sqlite3_column_text(q, 0) != nullptr) {
      out = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
    }
    sqlite3_finalize(q);
    sqlite3_close(db);
    return out;
  }
  std::string storedSite(int clip) {
    return storedText(
        "select TavPage.isSite from TavPage, TavClip where TavPage.iidGlobal=TavClip.iidPage and "
        "TavClip.iiAuto=" +
        std::to_string(clip));
  }

  port::ScopedTestRoot root_;
};

TEST_F(TavListTextTest, TheDefaultSiteIsTheHostAlone) {
  struct Case {
    const char* address;
    const char* site;
  } cases[] = {
      {"https://TOKEN@github.com/owner/repo", "github.com"},
      {"https://user:secret@host.example:8443/p?q=1", "host.example"},
      {"https://a@b@at.example/x", "at.example"},
      {"http://[::1]:8080/a", "[::1]"},
      {"http://[2001:db8::7]/", "[2001:db8::7]"},
      {"https://plain.example:444/x", "plain.example"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    std::string keyword = "site" + std::to_string(i);
    int clip = save({c.address, "--keyword", keyword});
    ASSERT_GT(clip, 0) << c.address;
    EXPECT_EQ(storedSite(clip), c.site) << c.address;
    EXPECT_EQ(listed({"--site", c.site, "--keyword", keyword}), std::vector<int>{clip})
        << c.address;
  }
  // No user information reached the clear site column.
  EXPECT_EQ(storedText("select count(*) from TavPage where isSite like '%TOKEN%' or isSite like "
                       "'%secret%' or isSite like '%@%'"),
            "0");
  // A site given by the user is kept as given.
  int given = save({"https://TOKEN@github.com/other", "-k", "given", "--site", "mine"});
  EXPECT_EQ(storedSite(given), "mine");
}

TEST_F(TavListTextTest, PercentSignsReadBackAsSaved) {
  const std::string url = "https://s.example/?q=a%20b%2Cc%5B1%5D";
  const std::string title = "100% sure: a%20b";
  const std::string keyword = "k%20w 100%";
  const std::string review = "50% off%2C really %";
  int clip = save({url, "--keyword", keyword, "--title", title, "--review", review});
  ASSERT_GT(clip, 0);
  // The stored files hold the values as given.
  EXPECT_EQ(storedText("select isKeyword from TavClip"), "k%2520w 100%25");

  json rows = listRows({});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["TavPage.isUrl"], url);
  EXPECT_EQ(rows[0]["TavPage.isTitle"], title);
  EXPECT_EQ(rows[0]["TavClip.isKeyword"], keyword);

  TavRun shown = tav({"--json", "review", std::to_string(clip)});
  ASSERT_EQ(shown.code(), tav::kExitOk) << shown.err;
  EXPECT_EQ(shown.outJson()[0]["TavClip.isReview"], review);
  EXPECT_EQ(shown.outJson()[0]["TavPage.isUrl"], url);

  TavRun scheduled = tav({"--json", "schedule", std::to_string(clip)});
  ASSERT_EQ(scheduled.code(), tav::kExitOk) << scheduled.err;
  EXPECT_EQ(scheduled.outJson()[0]["TavPage.isTitle"], title);

  // The table for people shows the address as saved.
  TavRun table = tav({"list"});
  ASSERT_EQ(table.code(), tav::kExitOk) << table.err;
  EXPECT_NE(table.out.find(url), std::string::npos) << table.out;

  // The store's own text escapes "%" itself: no "%" that starts no escape,
  // and the literal "%20" of the address travels as "%2520".
  TavRun raw = tav({"exec", "wdScheduleLoad", "0", std::to_string(clip)});
  ASSERT_EQ(raw.code(), tav::kExitOk) << raw.err;
  EXPECT_NE(raw.out.find("q=a%2520b%252Cc%255B1%255D"), std::string::npos) << raw.out;
}

TEST_F(TavListTextTest, KeywordFiltersMatchWhatIsTyped) {
  const char* keywords[] = {
      "debian linux",  // 1
      "linux",         // 2
      "linux mint",    // 3
      "archlinux",     // 4
      "a,b",           // 5
      "a_b",           // 6
      "50%/day",       // 7
      "x/y",           // 8
      "Linux Kernel",  // 9
  };
  for (const char* k : keywords) ASSERT_GT(save({"https://kw.example/", "--keyword", k}), 0);
  struct Case {
    std::vector<std::string> args;
    std::vector<int> clips;
  } cases[] = {
      // Whole words: first, last, only and inner words alike; case ignored.
      {{"--keyword", "linux", "--words"}, {1, 2, 3, 9}},
      {{"--keyword", "debian", "--words"}, {1}},
      {{"--keyword", "mint", "--words"}, {3}},
      {{"--keyword", "debian linux", "--words"}, {1, 2, 3, 9}},
      {{"--keyword", "50%/day", "--words"}, {7}},
      {{"--keyword", "linux"}, {1, 2, 3, 4, 9}},
      // "_" and "%" are characters, not wildcards.
      {{"--keyword", "_"}, {6}},
      {{"--keyword", "a_b"}, {6}},
      {{"--keyword", "%"}, {7}},
      {{"--keyword", "0%/"}, {7}},
      // The store's own escapes are not part of the keyword.
      {{"--keyword", "2F"}, {}},
      {{"--keyword", "/"}, {7, 8}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(listed(c.args), c.clips) << ::testing::PrintToString(c.args);
  }
}

TEST_F(TavListTextTest, ASecondSaveSaysWhichPageValuesWereNotStored) {
  const std::string url = "https://again.example/page";
  TavRun run;
  int first = save({url, "-k", "one", "--title", "First", "--org", "o1", "--site", "s1"}, &run);
  ASSERT_GT(first, 0);
  EXPECT_EQ(run.err, "");

  struct Case {
    std::vector<std::string> options;
    const char* note;  // nullptr: nothing on standard error
  } cases[] = {
      {{"--title", "Second", "--icon", "i.png", "--org", "o2", "--site", "s2"},
       "--title, --icon, --org and --site were not stored"},
      {{"--org", "o2"}, "--org was not stored"},
      {{"--title", "Second"}, "--title was not stored"},
      {{"--title", "First", "--org", "o1", "--site", "s1"}, nullptr},  // the page's own values
      {{}, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{url, "-k", "again"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    int clip = save(args, &run);
    EXPECT_GT(clip, 0);
    if (c.note == nullptr) {
      EXPECT_EQ(run.err, "") << ::testing::PrintToString(c.options);
    } else {
      EXPECT_NE(run.err.find(c.note), std::string::npos)
          << ::testing::PrintToString(c.options) << ": " << run.err;
      EXPECT_NE(run.err.find(url + " was saved before"), std::string::npos) << run.err;
    }
  }
  // The page kept what it was first saved with, for every clip on it.
  json rows = listRows({});
  ASSERT_EQ(rows.size(), 1u + std::size(cases));
  for (const json& row : rows) EXPECT_EQ(row["TavPage.isTitle"], "First");
  EXPECT_EQ(listed({"--org", "o2"}), std::vector<int>{});
  EXPECT_EQ(listed({"--site", "s1", "--org", "o1"}).size(), rows.size());
}

}  // namespace
