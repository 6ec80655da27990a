// The keyword filter of clip lists (wdClipLoad) on real files: a word
// matches as typed, "%", "_" and "\" included, and in word mode wherever it
// stands between blanks or at either end of a keyword.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "port/test_root.h"
#include "region/region_attach.h"
#include "region/zu_browser.h"
#include "store/clipstore.h"
#include "store/login.h"

namespace {

constexpr int kWordMode = 65536;

class KeywordFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    attachRegion();  // once per process; later cases keep the first region
    ASSERT_EQ(wdInit(zuMem(), zuRecordLock()), 1);
    browser_ = wdBrowserInit(kAgentFirefox, nullptr);
    ASSERT_GT(browser_, 0);
  }
  void TearDown() override {
    wdBrowserClear(browser_);
    logout();
    wdClear();
  }

  // The clip numbers of a whole list (every page), in ascending order.
  std::vector<int> listed(const char* keyword, int sort) {
    ZuStr first;
    wdClipLoad(browser_, keyword, nullptr, nullptr, nullptr, nullptr, sort, first);
    std::string text = first.str();
    size_t comma = text.find(',');
    if (comma == std::string::npos) return {};
    std::string rows = text.substr(comma + 1);
    for (int guard = 0; guard < 100; ++guard) {
      ZuStr more;
      wdLoadNext(browser_, more);
      if (more.empty()) break;
      rows += " " + more.str();
    }
    // Seven fields a row; the clip number is the fourth.
    std::vector<int> clips;
    size_t start = 0;
    for (int field = 0; start <= rows.size() && !rows.empty(); ++field) {
      size_t blank = rows.find(' ', start);
      if (blank == std::string::npos) blank = rows.size();
      if (field % 7 == 3) clips.push_back(std::stoi(rows.substr(start, blank - start)));
      start = blank + 1;
    }
    std::sort(clips.begin(), clips.end());
    return clips;
  }

  port::ScopedTestRoot root_;
  int browser_ = 0;
};

TEST_F(KeywordFilterTest, WordsMatchAsTyped) {
  const char* keywords[] = {
      "debian linux",       // 1
      "linux",              // 2
      "linux mint",         // 3
      "archlinux",          // 4
      "a,b",                // 5
      "a_b",                // 6
      "50%/day",            // 7
      "x/y",                // 8
      "Linux  Kernel",      // 9: two blanks inside
      "back\\slash star*",  // 10
      "a%b",                // 11
  };
  std::vector<int> ids;
  for (const char* k : keywords) {
    ids.push_back(wdClipSave(browser_, "", "", "http://kw/", "", "", k, 1, ""));
    ASSERT_GT(ids.back(), 0);
  }
  struct Case {
    const char* keyword;
    int sort;
    std::vector<int> clips;  // 1-based positions in `keywords`
  } cases[] = {
      // Word mode: a word at the start, at the end, alone or inside.
      {"linux", kWordMode, {1, 2, 3, 9}},
      {"linux", kWordMode + 1, {1, 2, 3, 9}},
      {"debian", kWordMode, {1}},
      {"mint", kWordMode, {3}},
      {"kernel", kWordMode, {9}},
      {"linux mint", kWordMode, {1, 2, 3, 9}},
      {"lin", kWordMode, {}},
      {"star*", kWordMode, {10}},
      {"50%/day", kWordMode, {7}},
      {"%", kWordMode, {}},
      {"_", kWordMode, {}},
      // Substrings, with the LIKE characters taken literally.
      {"linux", 0, {1, 2, 3, 4, 9}},
      {"_", 0, {6}},
      {"a_b", 0, {6}},
      {"%", 0, {7, 11}},
      {"a%b", 0, {11}},
      {"0%/", 0, {7}},
      {"\\", 0, {10}},
      {"k\\s", 0, {10}},
      {"*", 0, {10}},
      // The stored form's escapes ("%2F" for "/") are not part of the keyword.
      {"2F", 0, {}},
      {"F", 0, {}},
      {"25", 0, {}},
      {"2F", kWordMode, {}},
      {"/", 0, {7, 8}},
      {"C", 0, {4, 10}},  // "%5C" aside, "archlinux" and "back" hold a "c"
      {"ArCh", 0, {4}},
      // The exact keyword, as typed.
      {"x/y", kWordMode, {8}},
      {"a,b", kWordMode, {5}},
  };
  for (const Case& c : cases) {
    std::vector<int> expected;
    for (int n : c.clips) expected.push_back(ids[static_cast<size_t>(n - 1)]);
    EXPECT_EQ(listed(c.keyword, c.sort), expected)
        << "keyword '" << c.keyword << "' sort " << c.sort;
  }
}

}  // namespace
