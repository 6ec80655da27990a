// Password changes through the real tav: killed at any moment, with the
// setting that mirrors the password unwritable, and logins that fail beside
// another process's good one. Each case has its own instance root; the key
// rows are read from the configuration file with SQLite directly.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "port/instance_root.h"
#include "port/test_root.h"
#include "tools/tav/exit_codes.h"
#include "tools/tav/store_file_test_support.h"
#include "tools/tav/tav_test_process.h"

namespace {

using nlohmann::json;
using tavtest::tav;
using tavtest::TavRun;

class TavPasswordTest : public ::testing::Test {
 protected:
  void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }

  // Length of a key row's value (0 when the row is missing).
  static long long keyRowLength(int row) {
    tavtest::StoreFile config("wbConfig.dat");
    return config.number("select coalesce((select length(isVal) from AppConfig where iiAuto=" +
                         std::to_string(row) + "), 0)");
  }
  // The review of clip 1 read with `password` ("" for none); "" when the
  // store does not open with it.
  static std::string reviewWith(const std::string& password) {
    TavRun run = password.empty()
                     ? tav({"--json", "review", "1"})
                     : tav({"--json", "--password-stdin", "review", "1"}, password + "\n");
    if (run.code() != tav::kExitOk) return std::string();
    json rows = run.outJson();
    return rows.is_array() && !rows.empty() ? rows[0].value("TavClip.isReview", "") : "";
  }

  port::ScopedTestRoot root_;
};

// A `tav passwd` that changes the password, killed (SIGKILL) at moments
// spread over its whole run: the store then opens with the old password or
// the new one, never without one, and the data key is the same.
TEST_F(TavPasswordTest, APasswordChangeKilledAtAnyMomentLeavesTheOldOrTheNewPassword) {
  const std::string kReview = "written-before-any-password";
  ASSERT_EQ(tav({"save", "https://kill.example/", "-k", "kw", "-r", kReview}).code(), tav::kExitOk);
  ASSERT_EQ(tav({"passwd", "--password-stdin"}, "p0\n").code(), tav::kExitOk);

  // How long a whole change takes here (the quickest of three): the kill
  // moments cover it and a little more.
  std::chrono::steady_clock::duration quickest = std::chrono::hours(1);
  for (int i = 1; i <= 3; ++i) {
    auto begin = std::chrono::steady_clock::now();
    std::string input = "p" + std::to_string(i - 1) + "\np" + std::to_string(i) + "\n";
    TavRun whole = tav({"passwd", "--password-stdin"}, input);
    quickest = std::min(quickest, std::chrono::steady_clock::now() - begin);
    ASSERT_EQ(whole.code(), tav::kExitOk) << whole.err;
    ASSERT_EQ(whole.out, "password changed\n");
  }

  constexpr int kMoments = 40;
  std::string current = "p3";
  int killed = 0;
  for (int i = 0; i < kMoments; ++i) {
    std::string next = "p" + std::to_string(i + 4);
    pid_t pid = tavtest::startTav({"passwd", "--password-stdin"}, current + "\n" + next + "\n");
    ASSERT_GT(pid, 0);
    // Latest moment first.
    std::this_thread::sleep_for(quickest * 12 * (kMoments - 1 - i) / (kMoments * 10));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) ++killed;

    SCOPED_TRACE("kill moment " + std::to_string(i) + " of " + std::to_string(kMoments));
    EXPECT_EQ(keyRowLength(2), 32);
    EXPECT_EQ(keyRowLength(1), 32 + 24);
    // One new process: locked without a password; then the old password,
    // else the new one, opens the store, and the value written before any
    // password reads back.
    std::string lines;
    for (const json& command : {json({"wdLogin", "", "9"}), json({"wdLogin", current, "0"}),
                                json({"wdLogin", next, "0"}), json({"wdReviewLoad", "0", "1"})}) {
      lines += command.dump() + "\n";
    }
    TavRun check = tav({"batch"}, lines);
    ASSERT_EQ(check.code(), tav::kExitOk) << check.err;
    std::vector<json> answers;
    for (size_t start = 0, nl; (nl = check.out.find('\n', start)) != std::string::npos;
         start = nl + 1) {
      answers.push_back(json::parse(check.out.substr(start, nl - start), nullptr, false));
    }
    ASSERT_EQ(answers.size(), 4u) << check.out;
    ASSERT_EQ(answers[0], json({"wdLogin", "0"})) << "the store opened with no password";
    bool oldOpens = answers[1] == json({"wdLogin", "1"});
    ASSERT_TRUE(oldOpens || answers[2] == json({"wdLogin", "1"})) << "neither password opens it";
    EXPECT_EQ(answers[3], json({"wdReviewLoad", kReview}));
    if (!oldOpens) current = next;
  }
  // Some moments fell inside a change (the later ones may fall after it).
  EXPECT_GT(killed, 0);
  // Whatever the kills left, a whole change from there works.
  TavRun last = tav({"passwd", "--password-stdin"}, current + "\nlast\n");
  EXPECT_EQ(last.code(), tav::kExitOk) << last.err;
  EXPECT_EQ(reviewWith("last"), kReview);
}

// "UserPass" only mirrors the key rows. While the setting cannot be
// written, passwd still sets, changes and removes the password and says so
// truly; a stale mirror misleads it in neither direction; a run that can
// write the setting repairs it.
TEST_F(TavPasswordTest, PasswdReportsTheKeyRowsWhateverTheUserPassSetting) {
  ASSERT_EQ(tav({"save", "https://mirror.example/", "-k", "kw", "-r", "kept"}).code(),
            tav::kExitOk);
  // A folder where the settings' next values file is written: every write of
  // a setting fails (also for root), reads still work.
  const std::string blocker = port::configDir() + "/registry/HKCU/Software/TavExt/values.reg.tmp";

  struct Step {
    bool settingWritable;
    std::vector<std::string> args;
    std::string input;
    int code;
    std::string out;       // what passwd prints
    std::string password;  // the store's password afterwards ("" none)
    std::string mirror;    // "UserPass" afterwards
  } steps[] = {
      {false, {"passwd", "--password-stdin"}, "first\n", 0, "password set\n", "first", ""},
      {false,
       {"passwd", "--remove", "--password-stdin"},
       "first\n",
       0,
       "password removed\n",
       "",
       ""},
      {false, {"passwd", "--password-stdin"}, "second\n", 0, "password set\n", "second", ""},
      {true,
       {"passwd", "--password-stdin"},
       "second\nthird\n",
       0,
       "password changed\n",
       "third",
       "1"},
      // From here on the mirror says "1" while the rows say otherwise.
      {false,
       {"passwd", "--remove", "--password-stdin"},
       "third\n",
       0,
       "password removed\n",
       "",
       "1"},
      {false, {"passwd", "--password-stdin"}, "fourth\n", 0, "password set\n", "fourth", "1"},
      {false,
       {"passwd", "--remove", "--password-stdin"},
       "fourth\n",
       0,
       "password removed\n",
       "",
       "1"},
      {true, {"passwd", "--remove", "--password-stdin"}, "fourth\n", tav::kExitUsage, "", "", "0"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(::testing::PrintToString(step.args) + " " + step.input);
    if (step.settingWritable) {
      std::filesystem::remove(blocker);
    } else {
      std::filesystem::create_directories(blocker);
    }
    TavRun run = tav(step.args, step.input);
    EXPECT_EQ(run.code(), step.code) << run.err;
    EXPECT_EQ(run.out, step.out);
    if (step.code == tav::kExitUsage) {
      EXPECT_NE(run.err.find("the store has no password"), std::string::npos) << run.err;
    }
    EXPECT_EQ(keyRowLength(2), step.password.empty() ? 16 : 32);
    EXPECT_EQ(tav({"list"}).code(), step.password.empty() ? tav::kExitOk : tav::kExitLocked);
    EXPECT_EQ(reviewWith(step.password), "kept");
    EXPECT_EQ(tav({"exec", "wdEnvGet", "UserPass"}).out, step.mirror + "\n");
  }
}

// A login made by one process serves every process of the region; a wrong
// password tried in a process that is still locked, to log in or to change
// the password, leaves that login in place.
TEST_F(TavPasswordTest, AFailedLoginInALockedProcessLeavesAnotherProcesssLogin) {
  ASSERT_EQ(tav({"save", "https://login.example/", "-k", "kw", "-r", "shared"}).code(),
            tav::kExitOk);
  ASSERT_EQ(tav({"passwd", "--password-stdin"}, "right\n").code(), tav::kExitOk);

  tavtest::BatchSession locked;  // started before the login: stays locked
  ASSERT_EQ(locked.send({"wdLogin", "", "9"}), json({"wdLogin", "0"}));
  ASSERT_EQ(tav({"login", "--password-stdin"}, "right\n").code(), tav::kExitOk);
  ASSERT_EQ(reviewWith(""), "shared");

  const json wrongAttempts[] = {
      {"wdLogin", "wrong", "0"},
      {"wdLogin", "wrong", "-1"},
      {"wdPassChange", "wrong", "other"},
      {"wdPassChange", "wrong", ""},
  };
  for (const json& attempt : wrongAttempts) {
    SCOPED_TRACE(attempt.dump());
    EXPECT_EQ(locked.send(attempt), json({attempt[0], "0"}));
    // A new process still finds the good login.
    EXPECT_EQ(reviewWith(""), "shared");
    EXPECT_EQ(keyRowLength(2), 32);
  }
  // The locked session itself takes up the login with an empty password.
  EXPECT_EQ(locked.send({"wdLogin", "", "0"}), json({"wdLogin", "1"}));
}

}  // namespace
