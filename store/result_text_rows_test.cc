// The result texts of the store's reads on real files: values that hold "%"
// (an address's own escapes, "100%") come back with "%" escaped, so that one
// decoding pass gives each value exactly as stored.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "port/test_root.h"
#include "region/region_attach.h"
#include "region/zu_browser.h"
#include "store/clipstore.h"
#include "store/login.h"
#include "store/result_text.h"

namespace {

std::vector<std::string> fields(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t blank = text.find(' ', start);
    out.push_back(text.substr(start, blank == std::string::npos ? blank : blank - start));
    if (blank == std::string::npos) return out;
    start = blank + 1;
  }
}

// The rows part of a list text (behind the header's comma), split and
// decoded.
std::vector<std::string> decodedRows(const std::string& list) {
  std::vector<std::string> out;
  size_t comma = list.find(',');
  EXPECT_NE(comma, std::string::npos) << list;
  if (comma == std::string::npos) return out;
  for (const std::string& f : fields(list.substr(comma + 1))) out.push_back(decodeResultField(f));
  return out;
}

class ResultTextRowsTest : public ::testing::Test {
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

  port::ScopedTestRoot root_;
  int browser_ = 0;
};

TEST_F(ResultTextRowsTest, PercentSignsTravelEscaped) {
  const std::string url = "http://p.example/?q=a%20b%2Cc";
  const std::string icon = "http://p.example/%7Eicon.png";
  const std::string title = "100% of a%20b";
  const std::string review = "x%2Cy 50%";
  int clip = wdClipSave(browser_, "", "", url.c_str(), icon.c_str(), title.c_str(), "k", 3,
                        review.c_str());
  ASSERT_GT(clip, 0);
  std::string number = std::to_string(clip);

  ZuStr list;
  wdClipLoad(browser_, nullptr, nullptr, nullptr, nullptr, nullptr, 0, list);
  std::vector<std::string> row = decodedRows(list.str());
  ASSERT_EQ(row.size(), 7u) << list.str();
  EXPECT_EQ(row[0], url);
  EXPECT_EQ(row[1], icon);
  EXPECT_EQ(row[2], title);
  EXPECT_EQ(row[3], number);
  // The text itself: every "%" starts an escape.
  EXPECT_NE(list.str().find("?q=a%2520b%252Cc "), std::string::npos) << list.str();

  ZuStr schedule;
  EXPECT_EQ(wdScheduleLoad(browser_, number.c_str(), schedule), 1);
  EXPECT_EQ(decodedRows(schedule.str())[2], title);

  ZuStr shown;
  wdReviewLoad(browser_, clip, shown);
  EXPECT_EQ(shown.str(), "x%252Cy%2050%25");
  EXPECT_EQ(decodeResultField(shown.str()), review);

  // A keyword's stored form ("%25" for "%") is escaped once more.
  int percent = wdClipSave(browser_, "", "", url.c_str(), "", "", "50%", 1, "");
  ASSERT_GT(percent, 0);
  ZuStr page;
  EXPECT_EQ(wdPageClipLoad(browser_, url.c_str(), page), 2);
  EXPECT_NE(page.str().find(" 50%2525 "), std::string::npos) << page.str();
}

TEST(ResultText, DecodingInvertsAppending) {
  const std::vector<std::string> values = {
      "", "plain", "a b", "50%", "%20", "%2520", "%", "%%", "x%2", "[1],{2}", "\"'", "%zz",
  };
  std::string text;
  for (size_t i = 0; i < values.size(); ++i) appendRowField(text, static_cast<int>(i), values[i]);
  std::vector<std::string> parts = fields(text);
  ASSERT_EQ(parts.size(), values.size()) << text;
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(decodeResultField(parts[i]), values[i]) << parts[i];
  }
}

}  // namespace
