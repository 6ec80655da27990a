// A store that lost its data key, and values that its key cannot decrypt,
// through the real tav: refused and reported, never garbage, never a new
// key, never overwritten. The damage is done to the store files with SQLite
// directly, as a damaged configuration file or an older run would leave it.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "port/test_root.h"
#include "tools/tav/exit_codes.h"
#include "tools/tav/store_file_test_support.h"
#include "tools/tav/tav_test_process.h"

namespace {

using nlohmann::json;
using tavtest::StoreFile;
using tavtest::tav;
using tavtest::TavRun;

const char kKeyLost[] = "data key is missing or damaged";

class TavKeyLossTest : public ::testing::Test {
 protected:
  void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }
  port::ScopedTestRoot root_;
};

// Row 1 (the data key) gone from a store that holds clips and values: every
// command that reads or writes data says so and fails; nothing is written,
// no key is made; with the row back every value reads as before.
TEST_F(TavKeyLossTest, AStoreWithoutItsKeyRowRefusesEveryDataCommandAndMakesNoKey) {
  ASSERT_EQ(
      tav({"save", "https://lost.example/", "-k", "kw", "-t", "Lost title", "-r", "lost review"})
          .code(),
      tav::kExitOk);
  ASSERT_EQ(tav({"config", "set", "panel/width", "240"}).code(), tav::kExitOk);
  std::string keyRow, reviewBlob;
  {
    StoreFile config("wbConfig.dat");
    keyRow = config.bytes("select isVal from AppConfig where iiAuto=1");
    ASSERT_EQ(keyRow.size(), 32u);
    config.exec("delete from AppConfig where iiAuto=1");
    reviewBlob = StoreFile("Clipstorea.dat").bytes("select isReview from TavClip where iiAuto=1");
  }
  long long configRows = StoreFile("wbConfig.dat").number("select count(*) from AppConfig");

  const std::vector<std::vector<std::string>> commands = {
      {"list"},
      {"review", "1"},
      {"schedule", "1"},
      {"save", "https://new.example/", "-k", "kw"},
      {"edit", "1", "--points", "3"},
      {"edit", "1", "--review", "replaced"},
      {"rm", "1"},
      {"config", "get", "panel/width"},
      {"config", "set", "panel/width", "300"},
      {"login"},
      {"passwd", "--password-stdin"},
      {"exec", "wdClipSave", "0", "", "s", "https://x.example/", "", "", "kw", "1", "r"},
      {"exec", "wdPageClipLoad", "0", "https://lost.example/"},
      {"exec", "wdReviewLoad", "0", "1"},
  };
  for (int round = 0; round < 2; ++round) {  // a second run must not have made a key either
    for (const auto& args : commands) {
      SCOPED_TRACE(::testing::PrintToString(args));
      TavRun run = tav(args, "a password\n");
      EXPECT_EQ(run.code(), tav::kExitDatabase) << run.out << run.err;
      EXPECT_NE(run.err.find(kKeyLost), std::string::npos) << run.err;
      EXPECT_EQ(run.out.find("lost"), std::string::npos) << run.out;
    }
  }
  // The script bridge answers the database-error form.
  {
    tavtest::BatchSession batch;
    json browser = batch.send({"wdBrowserInit"});
    ASSERT_EQ(browser.size(), 2u) << browser;
    std::string id = browser[1];
    for (const json& command :
         {json({"wdClipSave", id, "", "s", "https://y.example/", "", "", "kw", "1", "r"}),
          json({"wdClipLoad", id, "", "", "", "", "", "0"}),
          json({"wdConfigSet", "panel/width", "1"})}) {
      json answer = batch.send(command);
      ASSERT_EQ(answer.size(), 3u) << answer;
      EXPECT_NE(answer[1].get<std::string>().find(kKeyLost), std::string::npos) << answer;
    }
    EXPECT_EQ(batch.send({"wdLogin", "", "9"}), json({"wdLogin", "0"}));
    EXPECT_EQ(batch.send({"wdBrowserClear", id}), json({"wdBrowserClear"}));
  }
  {
    StoreFile config("wbConfig.dat");
    EXPECT_EQ(config.number("select count(*) from AppConfig"), configRows) << "a key was made";
    EXPECT_EQ(config.number("select count(*) from AppConfig where isName='Settings'"), 0);
    StoreFile data("Clipstorea.dat");
    EXPECT_EQ(data.number("select count(*) from TavClip"), 1);
    EXPECT_EQ(data.bytes("select isReview from TavClip where iiAuto=1"), reviewBlob);
    config.exec(
        "insert into AppConfig (iiAuto, iiParent, isName, isVal) values (1, 0, "
        "'Settings', ?)",
        &keyRow);
  }
  TavRun back = tav({"--json", "review", "1"});
  ASSERT_EQ(back.code(), tav::kExitOk) << back.err;
  EXPECT_EQ(back.outJson()[0]["TavClip.isReview"], "lost review");
  EXPECT_EQ(back.outJson()[0]["TavPage.isTitle"], "Lost title");
  EXPECT_EQ(tav({"config", "get", "panel/width"}).out, "240\n");
}

// Values written under another data key (as runs that made a new key left
// them) are shown as unreadable with a failing exit status, never as
// garbage; a points change or a delete of another clip of the page keeps
// their bytes; a new review replaces one on purpose.
TEST_F(TavKeyLossTest, ValuesOfAnotherKeyAreReportedUnreadableAndKeptByEdits) {
  // Long repetitive texts take the compressed form, whose header, padding
  // and zlib stream a wrong key cannot all get right.
  const std::string kTitle = "A title " + std::string(80, 't');
  const std::string kReview = "A review " + std::string(120, 'r');
  const std::string kUrl = "https://two.example/page";
  std::string foreignTitle, foreignReview, foreignValue;
  {
    port::ScopedTestRoot other;  // another store, another data key
    ASSERT_EQ(tav({"save", kUrl, "-k", "kw", "-t", kTitle, "-r", kReview}).code(), tav::kExitOk);
    ASSERT_EQ(tav({"config", "set", "panel/theme", kTitle}).code(), tav::kExitOk);
    foreignTitle = StoreFile("Clipstorea.dat").bytes("select isTitle from TavPage");
    foreignReview = StoreFile("Clipstorea.dat").bytes("select isReview from TavClip");
    foreignValue = StoreFile("wbConfig.dat")
                       .bytes(
                           "select isVal from AppConfig where iiAuto > 2 "
                           "and isVal is not null");
    ASSERT_EQ(foreignReview.size() % 16, 8u);
  }
  ASSERT_EQ(tav({"save", kUrl, "-k", "kw", "-t", "mine", "-r", "mine", "-p", "1"}).code(),
            tav::kExitOk);  // clip 1
  ASSERT_EQ(tav({"save", "https://good.example/", "-k", "kw", "-t", "good", "-r", "fine"}).code(),
            tav::kExitOk);  // clip 2
  ASSERT_EQ(tav({"save", kUrl, "-k", "again", "-r", "second on the page"}).code(),
            tav::kExitOk);  // clip 3
  ASSERT_EQ(tav({"config", "set", "panel/theme", "mine"}).code(), tav::kExitOk);
  {
    StoreFile data("Clipstorea.dat");
    data.exec("update TavPage set isTitle=? where iiCount=2", &foreignTitle);
    data.exec("update TavClip set isReview=? where iiAuto=1", &foreignReview);
    StoreFile config("wbConfig.dat");
    config.exec("update AppConfig set isVal=? where iiAuto > 2 and isVal is not null",
                &foreignValue);
  }
  const char kUnreadable[] = "{unreadable}";

  TavRun table = tav({"list"});
  EXPECT_EQ(table.code(), tav::kExitDatabase);
  EXPECT_NE(table.err.find("could not be decrypted"), std::string::npos) << table.err;
  EXPECT_NE(table.out.find(kUnreadable), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("good"), std::string::npos) << table.out;
  TavRun list = tav({"--json", "list", "--sort", "points"});
  EXPECT_EQ(list.code(), tav::kExitDatabase);
  json rows = list.outJson();
  ASSERT_TRUE(rows.is_array() && rows.size() == 3) << list.out;
  for (const json& row : rows) {
    bool onThePage = row["TavPage.isUrl"] == kUrl;
    EXPECT_EQ(row["TavPage.isTitle"].is_null(), onThePage) << row;
    if (!onThePage) { EXPECT_EQ(row["TavPage.isTitle"], "good"); }
  }

  TavRun review = tav({"--json", "review", "1"});
  EXPECT_EQ(review.code(), tav::kExitDatabase);
  EXPECT_NE(review.err.find("2 values could not be decrypted"), std::string::npos) << review.err;
  EXPECT_TRUE(review.outJson()[0]["TavClip.isReview"].is_null()) << review.out;
  TavRun reviewTable = tav({"review", "1"});
  EXPECT_EQ(reviewTable.code(), tav::kExitDatabase);
  EXPECT_NE(reviewTable.out.find(std::string("review    ") + kUnreadable), std::string::npos)
      << reviewTable.out;
  TavRun config = tav({"config", "get", "panel/theme"});
  EXPECT_EQ(config.code(), tav::kExitDatabase);
  EXPECT_NE(config.err.find("cannot be decrypted"), std::string::npos) << config.err;
  EXPECT_EQ(config.out, "");

  // A points change and the delete of another clip of the page leave the
  // unreadable bytes as they are.
  TavRun edit = tav({"--json", "edit", "1", "--points", "9"});
  EXPECT_EQ(edit.code(), tav::kExitDatabase) << edit.err;  // its row shows the title
  EXPECT_EQ(edit.outJson()[0]["TavClip.iiPoint"], "9");
  EXPECT_EQ(tav({"rm", "3"}).code(), tav::kExitOk);
  {
    StoreFile data("Clipstorea.dat");
    EXPECT_EQ(data.bytes("select isReview from TavClip where iiAuto=1"), foreignReview);
    EXPECT_EQ(data.bytes("select isTitle from TavPage where iiCount=1 and isSite='two.example'"),
              foreignTitle);
    EXPECT_EQ(data.number("select iiPoint from TavClip where iiAuto=1"), 9);
  }
  // A new review replaces the unreadable one on purpose; a good clip is
  // shown with exit status 0.
  ASSERT_EQ(tav({"edit", "1", "--review", "rewritten"}).code(), tav::kExitDatabase);
  TavRun rewritten = tav({"--json", "review", "1"});
  EXPECT_EQ(rewritten.outJson()[0]["TavClip.isReview"], "rewritten");
  TavRun good = tav({"--json", "review", "2"});
  EXPECT_EQ(good.code(), tav::kExitOk) << good.err;
  EXPECT_EQ(good.outJson()[0]["TavClip.isReview"], "fine");
}

}  // namespace
