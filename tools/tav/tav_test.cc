// tav end to end: the real program (and the libClipstore.so beside it) run
// as child processes with pipes, each test on its own instance root.
//
// A login lives in the shared region, and the region lives only while some
// process maps it: tests that need a login to outlast one tav run keep a
// `tav batch` session open beside them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "port/instance_root.h"
#include "port/test_child_process.h"
#include "port/test_root.h"
#include "tools/tav/exit_codes.h"
#include "tools/tav/tav_test_process.h"

namespace {

using nlohmann::json;

using tavtest::BatchSession;
using tavtest::kTav;
using tavtest::tav;
using tavtest::TavRun;

// Splits at line ends. A final newline adds no empty entry, but an empty line in between is kept:
// "a\n\nb\n" gives "a", "" and "b". Text after the last newline counts as a line of its own.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

class TavTest : public ::testing::Test {
 protected:
  // Both settings pass to the tav children: the environment is inherited through execv, and so is
  // an ignored signal. Without the fixed zone a time such as 1650000000 would print as 05:20:00
  // only on machines that run on UTC.
  void SetUp() override {
    // Dates on the command line are local dates: make local time UTC.
    ::setenv("TZ", "UTC", 1);
    // A child that died must fail the test, not kill it.
    ::signal(SIGPIPE, SIG_IGN);
  }

  // Sets a clip's modification time in the data file, as if it had been
  // saved then.
  void setModified(int clip, long long seconds) {
    // Writes to the store's file directly, past tav, because the tests need times that lie years
    // apart.
    std::string file = port::dataDir() + "/dat/Clipstorea.dat";
    sqlite3* db = nullptr;
    // A failed ASSERT returns from this helper only. The calling test is marked as failed but goes
    // on with its next line.
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // Another process, such as a batch session that a test holds open, may have the file locked
    // for a moment; SQLite then retries for up to ten seconds before it reports busy.
    sqlite3_busy_timeout(db, 10000);
    std::string sql = "update TavClip set itModified=" + std::to_string(seconds) +
                      " where iiAuto=" + std::to_string(clip) + ";";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    // An update that matches no row is still a success for SQLite. The count catches a wrong clip
    // number, which would otherwise show up only later as a wrong sort order.
    EXPECT_EQ(sqlite3_changes(db), 1);
    sqlite3_close(db);
  }

  // Runs any statement on the data file. Unlike setModified it does not count changed rows, since
  // a statement like "create trigger" changes none.
  void sqlOnData(const std::string& sql) {
    std::string file = port::dataDir() + "/dat/Clipstorea.dat";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 10000);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
  }

  // The clip numbers of a JSON list output, in order.
  static std::vector<int> clipsOf(const TavRun& run) {
    // Uses EXPECT and an early return because gtest's ASSERT macros work only in functions that
    // return void. outJson does not throw on bad text: it gives a discarded value, which is no
    // array, so the caller gets an empty list and a recorded failure. The clip numbers arrive as
    // JSON strings and are converted here.
    std::vector<int> clips;
    json rows = run.outJson();
    EXPECT_TRUE(rows.is_array()) << run.out << run.err;
    if (!rows.is_array()) return clips;
    for (const json& row : rows)
      clips.push_back(std::stoi(row["TavClip.iiAuto"].get<std::string>()));
    return clips;
  }
  std::vector<int> listed(std::vector<std::string> args) {
    // The fixed words go in front, so {"--sort", "points"} runs as: tav --json list --sort points.
    args.insert(args.begin(), {"--json", "list"});
    TavRun run = tav(args);
    EXPECT_EQ(run.code(), tav::kExitOk) << run.err;
    return clipsOf(run);
  }

  port::ScopedTestRoot root_;
};

TEST_F(TavTest, EndToEndSession) {
  BatchSession holder;  // keeps the region, and so a login, alive
  // Logs in through the holder. The tav runs below are processes of their own and find this login
  // in the region.
  ASSERT_EQ(holder.send({"wdLogin", "", "9"}), json({"wdLogin", "1"}));

  // Save: the new clip's number is printed.
  struct Save {
    std::vector<std::string> args;
    // The times rise with the clip number while the points go 3, 9, 5. The two sort orders
    // therefore differ: by time 3, 2, 1 and by points 2, 3, 1.
    long long modified;
  } saves[] = {
      {{"https://news.example/a", "-k", "daily news digest", "--org", "acme", "-p", "3", "--title",
        "Morning, news"},
       1591000000},  // 2020-06-01
      {{"https://tools.example/b", "--keyword", "best web tools", "--org", "beta", "--points", "9"},
       1620000000},  // 2021-05-03
      {{"https://news.example/c", "-k", "newsletter", "--org", "acme", "-p", "5", "-r",
        "long read, \"really\""},
       1650000000},  // 2022-04-15
  };
  // On a fresh root the clips are numbered from 1, so entry i becomes clip i + 1. Its time is
  // overwritten at once, which keeps the list results below independent of the clock.
  for (size_t i = 0; i < std::size(saves); ++i) {
    std::vector<std::string> args{"save"};
    args.insert(args.end(), saves[i].args.begin(), saves[i].args.end());
    TavRun run = tav(args);
    ASSERT_EQ(run.code(), tav::kExitOk) << run.err;
    EXPECT_EQ(run.out, std::to_string(i + 1) + "\n");
    setModified(static_cast<int>(i + 1), saves[i].modified);
  }

  // The table for people: escapes decoded, one row per clip, newest first.
  TavRun table = tav({"list"});
  ASSERT_EQ(table.code(), tav::kExitOk) << table.err;
  std::vector<std::string> rows = lines(table.out);
  // One heading line and three clips. An assertion, because the lines below index into rows.
  ASSERT_EQ(rows.size(), 4u) << table.out;
  // rfind with position 0 matches only at the start, so this and the next check compare a prefix
  // and leave the rest of the line open.
  EXPECT_EQ(rows[0].rfind("clip  points  modified", 0), 0u) << rows[0];
  EXPECT_EQ(rows[1].rfind("3     5       2022-04-15 05:20:00  newsletter", 0), 0u) << rows[1];
  EXPECT_NE(rows[3].find("daily news digest  Morning, news  https://news.example/a"),
            std::string::npos)
      << rows[3];

  // Each filter and sort (the site defaults to the address's host).
  struct ListCase {
    // "news" finds clip 1 through "daily news digest" and clip 3 through "newsletter"; with
    // --words only the whole word in clip 1 counts. "web  nothing" finds clip 2 although only one
    // of its words occurs there, and the doubled blank does no harm. 1620000000 is exactly the
    // time of clip 2, so --since keeps it and --until drops it. The date 2021-01-01 falls between
    // clips 1 and 2.
    std::vector<std::string> args;
    std::vector<int> clips;
  } cases[] = {
      {{}, {3, 2, 1}},
      {{"--sort", "time"}, {3, 2, 1}},
      {{"--sort", "points"}, {2, 3, 1}},
      {{"--keyword", "news"}, {3, 1}},
      {{"--keyword", "news", "--words"}, {1}},
      {{"--keyword", "news", "--words", "--sort", "points"}, {1}},
      {{"-k", "web  nothing"}, {2}},
      {{"--site", "news.example"}, {3, 1}},
      {{"--site", "tools.example", "--org", "beta"}, {2}},
      {{"--org", "acme", "--sort", "points"}, {3, 1}},
      {{"--since", "2021-01-01"}, {3, 2}},
      {{"--since", "1620000000"}, {3, 2}},  // inclusive
      {{"--until", "2021-01-01"}, {1}},
      {{"--until", "1620000000"}, {1}},  // exclusive
      {{"--since", "2021-01-01", "--until", "2022-01-01"}, {2}},
      {{"--keyword", "nothing-like-this"}, {}},
  };
  for (const ListCase& c : cases) {
    EXPECT_EQ(listed(c.args), c.clips) << ::testing::PrintToString(c.args);
  }

  // Review: the clip and its review, escapes decoded.
  TavRun review = tav({"review", "3"});
  ASSERT_EQ(review.code(), tav::kExitOk) << review.err;
  EXPECT_NE(review.out.find("review    long read, \"really\"\n"), std::string::npos) << review.out;
  EXPECT_NE(review.out.find("keyword   newsletter\n"), std::string::npos) << review.out;
  // Here --json follows the subcommand, elsewhere it comes before it; both places must work. Even
  // a single clip is answered as an array with one row.
  TavRun reviewJson = tav({"review", "3", "--json"});
  EXPECT_EQ(reviewJson.outJson()[0]["TavClip.isReview"], "long read, \"really\"");

  // Edit: points alone keep the review; a review alone keeps the points.
  TavRun edit = tav({"--json", "edit", "3", "--points", "8"});
  // The points go from 5 to 8. The second edit then changes only the review, and the reads after
  // it run in new processes, so they see what was stored and not what the editing process had in
  // memory.
  ASSERT_EQ(edit.code(), tav::kExitOk) << edit.err;
  EXPECT_EQ(edit.outJson()[0]["TavClip.iiPoint"], "8");
  edit = tav({"edit", "3", "--review", "read twice"});
  ASSERT_EQ(edit.code(), tav::kExitOk) << edit.err;
  EXPECT_EQ(tav({"--json", "review", "3"}).outJson()[0]["TavClip.isReview"], "read twice");
  EXPECT_EQ(tav({"--json", "review", "3"}).outJson()[0]["TavClip.iiPoint"], "8");

  // Schedule: the named clips, highest points first.
  TavRun schedule = tav({"--json", "schedule", "1, 2,3"});
  ASSERT_EQ(schedule.code(), tav::kExitOk) << schedule.err;
  // Clip 2 has 9 points, clip 3 has 8 since the edit above, and clip 1 has 3. The blank after the
  // first comma of the argument is accepted.
  EXPECT_EQ(clipsOf(schedule), (std::vector<int>{2, 3, 1}));

  // Delete, then the clip is gone for every command.
  TavRun rm = tav({"rm", "1"});
  ASSERT_EQ(rm.code(), tav::kExitOk) << rm.err;
  EXPECT_EQ(rm.out, "deleted clip 1\n");
  // Clip 1 existed and was deleted, clip 99 was not made at all; both must give the same exit code
  // and message.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"rm", "1"}, {"review", "1"}, {"edit", "1", "-p", "2"}, {"edit", "99", "-p", "2"}}) {
    TavRun gone = tav(args);
    EXPECT_EQ(gone.code(), tav::kExitNoClip) << ::testing::PrintToString(args);
    EXPECT_NE(gone.err.find("no clip "), std::string::npos) << gone.err;
  }
  EXPECT_EQ(listed({"--all"}), (std::vector<int>{3, 2}));

  // Twenty-five clips page by ten: 10, 10, 5, then nothing.
  std::string bulk;
  // One batch run takes all 25 saves instead of 25 processes. The points run from 0 to 24 without
  // a repeat, so the order by points is fully determined and ties cannot move a clip from one page
  // to another.
  for (int i = 0; i < 25; ++i) {
    bulk +=
        json({"wdClipSave", "0", "", "bulk.example", "https://bulk.example/" + std::to_string(i),
              "", "", "bulk", std::to_string(i), ""})
            .dump() +
        "\n";
  }
  TavRun made = tav({"batch"}, bulk);
  ASSERT_EQ(made.code(), tav::kExitOk) << made.err;
  ASSERT_EQ(lines(made.out).size(), 25u);
  // The page sizes add up to 25, and the set must hold 25 different numbers as well. Together that
  // shows that no clip is on two pages and none is left out.
  std::set<int> seen;
  size_t sizes[] = {10, 10, 5, 0};
  for (int page = 1; page <= 4; ++page) {
    std::vector<int> clips =
        listed({"--keyword", "bulk", "--sort", "points", "--page", std::to_string(page)});
    EXPECT_EQ(clips.size(), sizes[page - 1]) << "page " << page;
    seen.insert(clips.begin(), clips.end());
  }
  EXPECT_EQ(seen.size(), 25u);
  EXPECT_EQ(listed({"--keyword", "bulk", "--all"}).size(), 25u);
  // 25 bulk clips plus clips 2 and 3; clip 1 was deleted above. The plain list on the next line
  // stops at its first page of ten.
  EXPECT_EQ(listed({"--all"}).size(), 27u);
  EXPECT_EQ(listed({}).size(), 10u);

  // Password: set, lock, a wrong login fails, the right one unlocks every
  // later run, removing it needs the right password.
  TavRun passwd = tav({"passwd", "--password-stdin"}, "secret\n");
  ASSERT_EQ(passwd.code(), tav::kExitOk) << passwd.err;
  EXPECT_EQ(passwd.out, "password set\n");
  // UserPass answers "1" while a password is set and "0" once it is removed.
  EXPECT_EQ(tav({"exec", "wdEnvGet", "UserPass"}).out, "1\n");
  EXPECT_EQ(tav({"lock"}).out, "store is locked\n");
  TavRun locked = tav({"list"});
  EXPECT_EQ(locked.code(), tav::kExitLocked);
  EXPECT_NE(locked.err.find("store is locked"), std::string::npos) << locked.err;
  // A wrong password given along with an ordinary command must refuse that command with the same
  // exit code as no password.
  EXPECT_EQ(tav({"--password-stdin", "list"}, "wrong\n").code(), tav::kExitLocked);
  TavRun wrong = tav({"login", "--password-stdin"}, "wrong\n");
  EXPECT_EQ(wrong.code(), tav::kExitLocked);
  EXPECT_NE(wrong.err.find("store is locked: wrong password"), std::string::npos) << wrong.err;
  EXPECT_EQ(tav({"review", "3"}).code(), tav::kExitLocked);
  TavRun login = tav({"login", "--password-stdin"}, "secret\n");
  ASSERT_EQ(login.code(), tav::kExitOk) << login.err;
  EXPECT_EQ(login.out, "store is unlocked\n");
  EXPECT_EQ(listed({"--all"}).size(), 27u);  // no password needed now
  // The store is unlocked at this point, yet removal still checks the password it is given.
  EXPECT_EQ(tav({"passwd", "--remove", "--password-stdin"}, "wrong\n").code(), tav::kExitLocked);
  // The option is accepted in front of the subcommand too.
  EXPECT_EQ(tav({"--password-stdin", "login"}, "secret\n").code(), tav::kExitOk);
  TavRun removed = tav({"passwd", "--remove", "--password-stdin"}, "secret\n");
  ASSERT_EQ(removed.code(), tav::kExitOk) << removed.err;
  EXPECT_EQ(removed.out, "password removed\n");
  EXPECT_EQ(tav({"exec", "wdEnvGet", "UserPass"}).out, "0\n");
  EXPECT_EQ(tav({"lock"}).out, "store has no password and stays unlocked\n");
  // After a lock request without a password the store can still be read, and the review edited
  // earlier has survived the password changes.
  EXPECT_EQ(tav({"--json", "review", "3"}).outJson()[0]["TavClip.isReview"], "read twice");

  // The holder ends last on purpose. Had it ended earlier, the region and the login in it could
  // have gone between two of the runs above.
  EXPECT_TRUE(port::exitedWith(holder.finish(), 0));
}

// Records the state through one session, then sends malformed, unknown and out-of-range lines from
// a second process and most of them again through the first. The state is read once more at the
// end, so a line that altered clips, settings or the login shows up as a difference.
TEST_F(TavTest, BatchAnswersEveryLineAndBadLinesChangeNothing) {
  BatchSession batch;
  json id = batch.send({"wdBrowserInit"});
  ASSERT_TRUE(id.is_array() && id.size() == 2) << id;
  std::string browser = id[1];
  // Gives the record a known address. The snapshot below does not ask for it, so it is read back
  // separately at the end of the test.
  ASSERT_EQ(batch.send({"wdUrlSet", browser, "https://kept.example/"}), json({"wdUrlSet"}));
  for (int i = 1; i <= 3; ++i) {
    json saved = batch.send(
        {"wdClipSave", "0", "org", "site.example", "https://site.example/" + std::to_string(i), "",
         "Title " + std::to_string(i), "kw", std::to_string(i), "review " + std::to_string(i)});
    ASSERT_EQ(saved, json({"wdClipSave", std::to_string(i)}));
  }
  // Joins five answers into one string, so that a single comparison covers all three clips, the
  // session, one review, the password setting and the login.
  auto snapshot = [&] {
    return batch.send({"wdScheduleLoad", "0", "1,2,3"}).dump() +
           batch.send({"wdSessionGet"}).dump() + batch.send({"wdReviewLoad", "0", "2"}).dump() +
           batch.send({"wdEnvGet", "UserPass"}).dump() + batch.send({"wdLogin", "", "9"}).dump();
  };
  std::string before = snapshot();

  json error = nullptr;  // stands for: answered {"error": ...}
  // 2 << 20 is 2097152, so the line is otherwise valid JSON and is refused for its length alone.
  std::string huge = "[\"wdDebugPrint\", \"" + std::string(2 << 20, 'a') + "\"]";
  struct Case {
    // The binary line starts with a zero byte, so its length is given explicitly: five bytes and
    // the seven characters of " binary" make 12. Built from the plain literal it would be an empty
    // string. The numbers further down are negative, beyond 32 or 64 bits, or one past the real
    // browser id, and each has to be answered as naming nothing.
    std::string line;
    json answer;
  } cases[] = {
      // Not an array of strings.
      {"not json", error},
      {"[1, 2]", error},
      {"[\"wdUrlGet\", 5]", error},
      {"[\"wdUrlGet\", null]", error},
      {"{\"command\": \"wdUrlGet\"}", error},
      {"[[\"wdUrlGet\"]]", error},
      {"\"wdUrlGet\"", error},
      {"[\"wdUrlGet\"", error},
      {"[\"wdUrlGet\"] trailing", error},
      {huge, error},
      {std::string("\x00\x01\xff\xfe\x80 binary", 12), error},
      {"[\"wdUrl\xff\xfeGet\"]", error},
      {"[\"wdUrlGet\", \"\\u0000\"]", error},
      // Arrays of strings: the bridge's own answers.
      {"[]", json::array()},
      {"[\"wdNoSuchCommand\", \"1\"]", json::array()},
      {"[\"wdurlget\", \"" + browser + "\"]", json::array()},
      {"[\"wdUrlGet\", \"12345\"]", json({"wdUrlGet"})},  // not a cell offset
      {"[\"wdUrlGet\", \"" + std::to_string(std::stoi(browser) + 1) + "\"]", json({"wdUrlGet"})},
      {"[\"wdUrlGet\", \"-" + browser + "\"]", json({"wdUrlGet"})},
      {"[\"wdUrlGet\", \"99999999999999999999999\"]", json({"wdUrlGet"})},
      {"[\"wdUrlSet\", \"-1\", \"x\"]", json({"wdUrlSet"})},
      {"[\"wdTitleSet\", \"2147483647\", \"x\"]", json({"wdTitleSet"})},
      {"[\"wdClipDelete\", \"0\", \"-1\"]", json({"wdClipDelete"})},
      {"[\"wdClipDelete\", \"0\", \"99999999999999999999\"]", json({"wdClipDelete"})},
      {"[\"wdClipDelete\", \"-99999999999\", \"0\"]", json({"wdClipDelete"})},
      {"[\"wdClipModify\", \"0\", \"-2147483648\", \"5\"]", json({"wdClipModify"})},
      {"[\"wdClipModify2\", \"0\", \"4\", \"99999999999\", \"r\"]", json({"wdClipModify2"})},
      {"[\"wdReviewLoad\", \"0\", \"-1\"]", json({"wdReviewLoad", ""})},
      {"[\"wdReviewLoad\", \"0\", \"99999999999999\"]", json({"wdReviewLoad", ""})},
      {"[\"wdLoadNext\", \"2147483647\"]", json({"wdLoadNext", ""})},
      {"[\"wdLoadNext\", \"-5\"]", json({"wdLoadNext", ""})},
      {"[\"wdLoadClear\", \"12345\"]", json({"wdLoadClear"})},
      {"[\"wdBrowserClear\", \"12345\"]", json({"wdBrowserClear"})},
      {"[\"wdBrowserClear\", \"-1\"]", json({"wdBrowserClear"})},
      {"[\"wdClipLoad\", \"12345\", \"\", \"\", \"\", \"\", \"\", \"0\"]",
       json({"wdClipLoad", ""})},
      {"[\"wdScheduleLoad\", \"0\", \"-1,2\"]", nullptr},  // checked below: no rows
      {"[\"wdClipSave\", \"0\", \"\", \"\", \"\", \"\", \"\", \"\", \"1\", \"\"]",
       json({"wdClipSave", "0"})},  // no keyword: nothing saved
  };
  std::string input;
  // The order of the lines is the order of the cases. As the blank lines get no answer, answer i
  // belongs to case i, which the loop below relies on.
  for (const Case& c : cases) {
    input += c.line + "\n";
    // Blank lines between commands are skipped without an answer.
    input += "\n   \n";
  }
  // The whole lot in one go through a second session, as a script would.
  TavRun run = tav({"batch"}, input);
  ASSERT_EQ(run.code(), tav::kExitOk) << run.err;
  std::vector<std::string> answers = lines(run.out);
  // Must stop the test on a mismatch, since answers is indexed by case number below.
  ASSERT_EQ(answers.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    json answer = json::parse(answers[i], nullptr, false);
    const Case& c = cases[i];
    // Keeps the two-megabyte line out of a failure message.
    std::string shown = c.line.substr(0, 60);
    // A null expectation has two uses, so this case is picked out by its command name first. Its
    // answer is checked by shape: two elements, the second ending in a comma. The other null cases
    // must be answered with an error object.
    if (c.answer.is_null() && c.line.find("wdScheduleLoad") != std::string::npos) {
      ASSERT_EQ(answer.size(), 2u) << shown;
      EXPECT_EQ(answer[1].get<std::string>().back(), ',') << answer;
    } else if (c.answer.is_null()) {
      ASSERT_TRUE(answer.is_object()) << shown << " -> " << answers[i];
      EXPECT_TRUE(answer["error"].is_string()) << shown;
    } else {
      EXPECT_EQ(answer, c.answer) << shown;
    }
  }
  // Entry 9, counted from 0, is the huge line; its error has to name the length as the reason.
  EXPECT_NE(answers[9].find("longer than"), std::string::npos) << answers[9];

  // Random lines: bytes, and arrays of strings that read, or that write with
  // numbers naming nothing (negative, enormous, not a cell offset).
  std::mt19937 random(20240611);
  // The seed is fixed, so a failing run can be repeated. The remainder is taken directly because
  // the results of the standard distributions differ between libraries, while the numbers of
  // mt19937 are set by the standard.
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  auto number = [&]() -> std::string {
    // Five forms of a bad number: negative, too long (up to 23 digits), odd from 3 to 200001,
    // digits followed by letters, and empty.
    switch (pick(5)) {
      case 0:
        return "-" + std::to_string(random());
      case 1:
        return std::to_string(random()) + std::to_string(random()) + "999";
      case 2:
        return std::to_string(pick(100000) * 2 + 3);  // odd: never a cell's start
      case 3:
        return "12abc";
      default:
        return "";
    }
  };
  // Readers may get a number that happens to name a clip, for example 3, because reading must
  // leave the snapshot as it is. Writers are kept to negative numbers.
  const char* readers[] = {"wdUrlGet",       "wdTitleGet",   "wdSearchGet", "wdReviewLoad",
                           "wdLoadNext",     "wdSessionGet", "wdEnvGet",    "wdScheduleLoad",
                           "wdPageClipLoad", "wdKeywordGet"};
  const char* writers[] = {"wdUrlSet",      "wdTitleSet",  "wdClipDelete",   "wdClipModify",
                           "wdClipModify2", "wdLoadClear", "wdBrowserClear", "wdClipLoad"};
  std::string randomInput;
  const int kRandomLines = 400;
  // The lines take turns by i % 3: raw bytes, a reading command, a writing command. For 400 lines
  // that makes 134, 133 and 133.
  for (int i = 0; i < kRandomLines; ++i) {
    if (i % 3 == 0) {
      std::string bytes;
      for (int k = pick(200) + 1; k > 0; --k) {
        char c = static_cast<char>(pick(256));
        // A newline among the bytes would split the entry into two lines and upset the count of
        // answers, so it is replaced.
        bytes += c == '\n' ? '[' : c;
      }
      // A line of nothing but blanks is skipped without an answer. The added letter makes sure
      // that this one gets its answer too.
      if (bytes.find_first_not_of(" \t\r") == std::string::npos) bytes += "x";
      randomInput += bytes + "\n";
      continue;
    }
    json command = json::array();
    bool write = i % 3 == 2;
    command.push_back(write ? writers[pick(std::size(writers))]
                            : readers[pick(std::size(readers))]);
    // Writers get a first number that names nothing; then anything.
    command.push_back(write ? "-" + std::to_string(pick(1000) + 1) : number());
    // Zero to five more parameters, so commands also arrive with too few or too many.
    for (int k = pick(6); k > 0; --k) {
      command.push_back(write ? "-" + std::to_string(random()) : number());
    }
    randomInput += command.dump() + "\n";
  }
  TavRun randomRun = tav({"batch"}, randomInput);
  ASSERT_EQ(randomRun.code(), tav::kExitOk) << randomRun.err;
  std::vector<std::string> randomAnswers = lines(randomRun.out);
  // Exactly one answer for each line. A crash or a skipped line partway through would leave fewer.
  ASSERT_EQ(randomAnswers.size(), static_cast<size_t>(kRandomLines));
  for (const std::string& line : randomAnswers) {
    json answer = json::parse(line, nullptr, false);
    bool strings = answer.is_array();
    // Accepts an array of strings, including the empty one that an unknown command gets, or an
    // object with an "error" key. An answer that is not JSON parses to a discarded value, which is
    // neither, and fails the check.
    for (const json& e : answer) strings = strings && answer.is_array() && e.is_string();
    EXPECT_TRUE(strings || (answer.is_object() && answer.contains("error"))) << line;
  }

  // The same lines through the first session too: it goes on after each.
  for (const Case& c : cases) {
    if (c.line == huge) continue;
    json answer = batch.sendLine(c.line);
    // Asks only for readable JSON here; the exact answers were compared in the run above.
    EXPECT_FALSE(answer.is_discarded()) << c.line.substr(0, 60);
  }
  // Covers the fixed lines of both sessions and the random run, since all of them worked on the
  // same root.
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(batch.send({"wdUrlGet", browser}), json({"wdUrlGet", "https://kept.example/"}));
  EXPECT_TRUE(port::exitedWith(batch.finish(), 0));
}

TEST_F(TavTest, DatabaseErrorsAreTheThreeElementAnswer) {
  // This save comes first because it makes the table that the trigger is attached to, and it
  // leaves one clip to compare with at the end.
  ASSERT_EQ(tav({"save", "https://a.example/", "-k", "first"}).code(), tav::kExitOk);
  // From here on each insert into TavClip fails inside SQLite with a known text, while reads go on
  // working. That gives a true database error without damaging the file.
  sqlOnData(
      "create trigger refuse before insert on TavClip begin select raise(abort, 'refused by "
      "test'); end;");

  // Batch: [name, message, "0"], and the session goes on.
  TavRun batch =
      tav({"batch"},
          json({"wdClipSave", "0", "", "", "https://b.example/", "", "", "kw", "1", ""}).dump() +
              "\n[\"wdLogin\", \"\", \"9\"]\n");
  // The run as a whole succeeds although one of its commands failed; the failure is reported only
  // in the answer to that command.
  ASSERT_EQ(batch.code(), tav::kExitOk) << batch.err;
  std::vector<std::string> answers = lines(batch.out);
  ASSERT_EQ(answers.size(), 2u) << batch.out;
  json error = json::parse(answers[0]);
  ASSERT_EQ(error.size(), 3u) << error;
  EXPECT_EQ(error[0], "wdClipSave");
  EXPECT_NE(error[1].get<std::string>().find("refused by test"), std::string::npos) << error;
  EXPECT_EQ(error[2], "0");
  // The command after the failed one is answered normally, so the error did not end the session.
  EXPECT_EQ(json::parse(answers[1]), json({"wdLogin", "1"}));

  // exec and save: the message on standard error, exit 4.
  TavRun exec = tav({"exec", "wdClipSave", "0", "", "", "https://b.example/", "", "", "kw", "1"});
  EXPECT_EQ(exec.code(), tav::kExitDatabase);
  // Standard output stays empty, so a script that reads it cannot take the error for a value.
  EXPECT_EQ(exec.out, "");
  EXPECT_NE(exec.err.find("refused by test"), std::string::npos) << exec.err;
  TavRun save = tav({"save", "https://b.example/", "-k", "second"});
  EXPECT_EQ(save.code(), tav::kExitDatabase);
  EXPECT_NE(save.err.find("database error in wdClipSave"), std::string::npos) << save.err;
  // Three saves were refused, by batch, exec and save. Only the clip from before the trigger may
  // be there.
  EXPECT_EQ(listed({}), (std::vector<int>{1}));
}

// Both sessions work on one record in the shared region: what one writes, the other must read at
// once, and either may clear it.
TEST_F(TavTest, TwoBatchSessionsShareBrowserRecords) {
  BatchSession a, b;
  json made = a.send({"wdBrowserInit"});
  ASSERT_EQ(made.size(), 2u) << made;
  // The id is passed on as plain text; it is all that session b needs to find the record.
  std::string id = made[1];
  ASSERT_GT(std::stoi(id), 0);
  EXPECT_EQ(a.send({"wdUrlSet", id, "https://a.example/"}), json({"wdUrlSet"}));
  EXPECT_EQ(a.send({"wdTextSet", id, "picked, text"}), json({"wdTextSet"}));

  // The other session, running at the same time, reads and changes it.
  EXPECT_EQ(b.send({"wdUrlGet", id}), json({"wdUrlGet", "https://a.example/"}));
  EXPECT_EQ(b.send({"wdTextGet", id}), json({"wdTextGet", "picked, text"}));
  EXPECT_EQ(b.send({"wdTitleSet", id, "Set by B"}), json({"wdTitleSet"}));
  EXPECT_EQ(b.send({"wdUrlSet", id, "https://b.example/"}), json({"wdUrlSet"}));
  EXPECT_EQ(a.send({"wdUrlGet", id}), json({"wdUrlGet", "https://b.example/"}));
  EXPECT_EQ(a.send({"wdTitleGet", id}), json({"wdTitleGet", "Set by B"}));

  // A third process lists it, marked active by the text set above.
  TavRun sessions = tav({"--json", "sessions"});
  ASSERT_EQ(sessions.code(), tav::kExitOk) << sessions.err;
  json rows = sessions.outJson();
  // Only session a made a record. Session b and the two sessions runs add none of their own.
  ASSERT_EQ(rows.size(), 1u) << sessions.out;
  EXPECT_EQ(rows[0]["isUrl"], "https://b.example/");
  EXPECT_EQ(rows[0]["isTitle"], "Set by B");
  // The number that TavSession::open puts into agentBase.
  EXPECT_EQ(rows[0]["iiAgent"], "10000");
  EXPECT_EQ(rows[0]["active"], true);
  TavRun table = tav({"sessions"});
  // The star in the first column is the table's form of the active flag checked above.
  EXPECT_NE(table.out.find("*       10000  https://b.example/  Set by B"), std::string::npos)
      << table.out;

  // Session b clears a record that a made. The id stays in a's own list, since only a's commands
  // update that, so a has to pass over an id without a record when it ends. Its exit code below
  // shows whether it does.
  EXPECT_EQ(b.send({"wdBrowserClear", id}), json({"wdBrowserClear"}));
  // An answer with the name alone means that the record is gone.
  EXPECT_EQ(a.send({"wdUrlGet", id}), json({"wdUrlGet"}));
  EXPECT_TRUE(port::exitedWith(a.finish(), 0));
  EXPECT_TRUE(port::exitedWith(b.finish(), 0));
}

TEST_F(TavTest, UsageErrorsAndHelp) {
  // --help on every command.
  for (const auto& args : std::vector<std::vector<std::string>>{{"--help"},
                                                                {"exec", "--help"},
                                                                {"batch", "--help"},
                                                                {"save", "--help"},
                                                                {"list", "--help"},
                                                                {"review", "--help"},
                                                                {"edit", "--help"},
                                                                {"rm", "--help"},
                                                                {"schedule", "--help"},
                                                                {"login", "--help"},
                                                                {"lock", "--help"},
                                                                {"passwd", "--help"},
                                                                {"config", "--help"},
                                                                {"config", "get", "--help"},
                                                                {"config", "set", "--help"},
                                                                {"sessions", "--help"}}) {
    // Each help text has to come on standard output with exit code 0, not as a usage error.
    TavRun help = tav(args);
    EXPECT_EQ(help.code(), tav::kExitOk) << ::testing::PrintToString(args);
    EXPECT_NE(help.out.find("Usage:"), std::string::npos) << ::testing::PrintToString(args);
  }
  EXPECT_NE(tav({"--help"}).out.find("2 store is locked"), std::string::npos);

  // The message is looked for anywhere in standard error. An empty message is found in any text,
  // so those cases check the exit code alone.
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* message;
  } cases[] = {
      {{}, tav::kExitUsage, "subcommand"},
      {{"frobnicate"}, tav::kExitUsage, ""},
      {{"list", "--bogus"}, tav::kExitUsage, "--bogus"},
      {{"list", "--sort", "size"}, tav::kExitUsage, "--sort"},
      {{"list", "--page", "0"}, tav::kExitUsage, "bad page number"},
      {{"list", "--page", "2x"}, tav::kExitUsage, "bad page number"},
      {{"list", "--page", "2", "--all"}, tav::kExitUsage, "excludes"},
      {{"list", "--since", "last week"}, tav::kExitUsage, "bad time for --since"},
      {{"list", "--until", "2021-13-01"}, tav::kExitUsage, "bad time for --until"},
      {{"save", "https://a.example/"}, tav::kExitUsage, "--keyword"},
      {{"save", "https://a.example/", "-k", ""}, tav::kExitUsage, "keyword must not be empty"},
      {{"save", "https://a.example/", "-k", "x", "-p", "ten"}, tav::kExitUsage, "--points"},
      {{"save", "https://a.example/", "-k", "x", "-p", "99999999999"}, tav::kExitUsage, "--points"},
      {{"review", "abc"}, tav::kExitUsage, "bad clip number"},
      {{"review", "0"}, tav::kExitUsage, "bad clip number"},
      {{"review", "7"}, tav::kExitNoClip, "no clip 7"},
      {{"rm", "-3"}, tav::kExitUsage, ""},
      {{"edit", "1"}, tav::kExitUsage, "nothing to change"},
      {{"edit", "1", "--review", ""}, tav::kExitUsage, "cannot be emptied"},
      {{"schedule", "1;2"}, tav::kExitUsage, "bad clip list"},
      {{"config", "get"}, tav::kExitUsage, "PATH"},
      {{"config", "set", "Settings/x", "y"}, tav::kExitUsage, "reserved"},
      {{"passwd"}, tav::kExitUsage, "--password-stdin"},
      {{"exec"}, tav::kExitUsage, "command name"},
      {{"exec", "wdNoSuchCommand", "-5"}, tav::kExitUnknownCommand, "unknown command"},
  };
  // No clip is saved in this test, yet "edit 1" expects a usage error and not a missing clip: the
  // arguments are judged before the clip is looked up. "review 7" is well formed and does get as
  // far as the lookup. The "-5" after the unknown command must pass as a parameter and not be
  // refused as an option.
  for (const Case& c : cases) {
    TavRun run = tav(c.args);
    EXPECT_EQ(run.code(), c.code) << ::testing::PrintToString(c.args) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos)
        << ::testing::PrintToString(c.args) << ": " << run.err;
  }

  // exec prints the value as it is; parameters may look like options.
  EXPECT_EQ(tav({"exec", "wdEnvSet", "TavTestValue", "--a b, c"}).out, "");
  // The leading dashes, the blank and the comma must all come back unchanged.
  EXPECT_EQ(tav({"exec", "wdEnvGet", "TavTestValue"}).out, "--a b, c\n");
  // With --json, exec prints the whole result list, the command name included.
  EXPECT_EQ(tav({"--json", "exec", "wdEnvGet", "TavTestValue"}).outJson(),
            json({"wdEnvGet", "--a b, c"}));
  TavRun config = tav({"config", "set", "panel / width", "240"});
  EXPECT_EQ(config.code(), tav::kExitOk) << config.err;
  // Set as "panel / width" and read as "/panel/width/": blanks around the slash and slashes at
  // either end do not matter, so both name the same setting.
  EXPECT_EQ(tav({"config", "get", "/panel/width/"}).out, "240\n");
}

TEST_F(TavTest, WithoutTheStoreLibraryTavStopsClearly) {
  // tav alone in a folder: no libClipstore.so beside it.
  std::string copy = root_.path() + "/tav";
  // The store library is looked for beside the program, so a copy of the program alone cannot find
  // it.
  std::filesystem::copy_file(kTav, copy);
  TavRun run = tav({"list"}, "", copy);
  // The list command needs the store, so the failure to bind the library ends the run with the
  // startup code.
  EXPECT_EQ(run.code(), tav::kExitStartup);
  EXPECT_NE(run.err.find("cannot load the clip store"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
}

// Starts the child by hand because the tav helper gives it a pipe as standard input, and a prompt
// with hidden typing needs a terminal. Prompts come over one pipe, the result over another, and
// the echo would show on the master side.
TEST_F(TavTest, PasswordsFromTheTerminalAreNotEchoed) {
  // tav's standard input is a pseudo-terminal; the test types at its
  // master side after each prompt and reads back what the terminal echoed.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  // Copied into a string before the fork, as ptsname returns a buffer of its own that a later call
  // may overwrite.
  std::string slaveName = ptsname(master);
  int err[2], out[2];
  ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  pid_t pid = fork();
  if (pid == 0) {
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the process.
    int slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY);
    dup2(slave, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    execl(kTav.c_str(), kTav.c_str(), "passwd", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent gives up its write ends. While it held them, a read would not see the end of the
  // output after the child died, and readUntil would sit out its 20 seconds.
  close(err[1]);
  close(out[1]);
  std::string prompts, echoed;
  // Reads fd until `want` appears in *text (or 20 s pass: a hung child).
  auto readUntil = [](int fd, std::string* text, const std::string& want) {
    // The text gathers across calls, so bytes that arrive together with an earlier prompt are not
    // lost. If the wanted text is already there, the call returns without reading.
    while (text->find(want) == std::string::npos) {
      struct pollfd pfd = {fd, POLLIN, 0};
      if (poll(&pfd, 1, 20000) <= 0) return false;
      char buffer[256];
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) return false;
      text->append(buffer, static_cast<size_t>(n));
    }
    return true;
  };
  ASSERT_TRUE(readUntil(err[0], &prompts, "New password: ")) << prompts;
  // Twelve letters and the newline that ends the line make 13 bytes. Each line is typed only after
  // its prompt has been seen.
  ASSERT_EQ(write(master, "typed-secret\n", 13), 13);
  ASSERT_TRUE(readUntil(err[0], &prompts, "Repeat the new password: ")) << prompts;
  ASSERT_EQ(write(master, "typed-secret\n", 13), 13);
  std::string output;
  // The result is not checked here, because the comparison of output below fails if the line did
  // not come.
  readUntil(out[0], &output, "\n");
  int status = -1;
  // Waits for the child before emptying the master side, so that everything echoed during the run
  // is there to be read.
  waitpid(pid, &status, 0);
  // Whatever the terminal sent back: only the line ends, never the text.
  struct pollfd pfd = {master, POLLIN, 0};
  // A timeout of zero takes only what is already waiting. Once the other side is closed the read
  // may fail instead, which ends the loop as well.
  while (poll(&pfd, 1, 0) > 0) {
    char buffer[256];
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    echoed.append(buffer, static_cast<size_t>(n));
  }
  close(master);
  close(err[0]);
  close(out[0]);
  EXPECT_TRUE(port::exitedWith(status, 0)) << prompts;
  EXPECT_EQ(output, "password set\n");
  EXPECT_EQ(echoed.find("typed-secret"), std::string::npos) << echoed;
  EXPECT_EQ(tav({"exec", "wdEnvGet", "UserPass"}).out, "1\n");
  // The password works (read from standard input this time).
  EXPECT_EQ(tav({"--password-stdin", "list"}, "typed-secret\n").code(), tav::kExitOk);
  // The run before this one gave the password, but no session is held open here, so its login went
  // with the region and the store is locked again.
  EXPECT_EQ(tav({"list"}).code(), tav::kExitLocked);
}

}  // namespace
