// Settings from scripts and from people: which settings script commands may
// write, `tav setting`, a data folder that went wrong, and the browsers that
// "wdBrowserStart" runs. Real tav processes on their own instance root.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "port/test_root.h"
#include "tools/tav/exit_codes.h"
#include "tools/tav/tav_test_process.h"

namespace {

using nlohmann::json;
using tavtest::runTav;
using tavtest::BatchSession;
using tavtest::TavRun;

std::string settingOf(const std::string& name) {
  TavRun run = runTav({"setting", "get", name});
  EXPECT_EQ(run.code(), 0) << run.err;
  return run.out.empty() ? run.out : run.out.substr(0, run.out.size() - 1);
}

TEST(SettingCommands, ScriptsCannotWriteSettingsThatNameProgramsFoldersOrFiles) {
  port::ScopedTestRoot root;
  struct Case {
    std::string name;
    bool scriptMayWrite;
  } cases[] = {
      {"BrowserIE", false}, {"BrowserFF", false}, {"DatDir", false},    {"InstallDir", false},
      {"DebugLog", false},  {"browserff", false}, {"DATDIR", false},    {"InstallCfg", true},
      {"DebugLvl", true},   {"PanelName", true},  {"BrowserFFx", true},
  };
  const std::string folder = root.path();  // a value that is valid for every setting
  BatchSession batch;
  for (const Case& c : cases) {
    ASSERT_EQ(runTav({"setting", "set", c.name, folder}).code(), 0) << c.name;
    EXPECT_EQ(batch.send({"wdEnvSet", c.name, "/from/a/script"}), json({"wdEnvSet"})) << c.name;
    EXPECT_EQ(settingOf(c.name), c.scriptMayWrite ? "/from/a/script" : folder) << c.name;
    // Reading stays open to scripts.
    EXPECT_EQ(batch.send({"wdEnvGet", c.name}), json({"wdEnvGet", settingOf(c.name)})) << c.name;
  }
  EXPECT_TRUE(tavtest::exitedWithZero(batch.finish()));

  // `tav exec` is a script command too.
  EXPECT_EQ(runTav({"exec", "wdEnvSet", "DebugLog", "/tmp/elsewhere"}).code(), 0);
  EXPECT_EQ(settingOf("DebugLog"), folder);
}

TEST(SettingCommands, ABadDataFolderIsNamedAndMendedWithoutTheStore) {
  port::ScopedTestRoot root;
  // The issue's own steps: a script's wdEnvSet of DatDir no longer shuts
  // the store.
  EXPECT_EQ(runTav({"exec", "wdEnvSet", "DatDir", "/nonexistent"}).code(), 0);
  TavRun list = runTav({"list"});
  EXPECT_EQ(list.code(), 0) << list.err;

  // People are told what is wrong before anything is written.
  std::string plainFile = root.path() + "/plain";
  { std::ofstream(plainFile) << "x"; }
  struct Case {
    std::string value;
    std::string why;
  } refused[] = {
      {"/nonexistent", "does not exist"},
      {"relative/dat", "is not an absolute path"},
      {plainFile, "is not a folder"},
  };
  for (const Case& c : refused) {
    TavRun set = runTav({"setting", "set", "DatDir", c.value});
    EXPECT_EQ(set.code(), tav::kExitUsage) << c.value;
    EXPECT_NE(set.err.find("DatDir"), std::string::npos) << set.err;
    EXPECT_NE(set.err.find(c.why), std::string::npos) << set.err;
  }
  EXPECT_EQ(settingOf("DatDir"), "");

  // A data folder that goes away later: store commands fail naming the
  // setting; setting and browser commands still work, and so does the
  // repair.
  const std::string dat = root.path() + "/mydat";
  ASSERT_TRUE(std::filesystem::create_directory(dat));
  ASSERT_EQ(runTav({"setting", "set", "DatDir", dat}).code(), 0);
  ASSERT_EQ(runTav({"save", "https://a.example/", "--keyword", "k"}).code(), 0);
  std::filesystem::remove_all(dat);

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"list"}, {"exec", "wdClipLoad", "0"}}) {
    TavRun broken = runTav(args);
    EXPECT_EQ(broken.code(), tav::kExitStartup) << args[0];
    EXPECT_NE(broken.err.find("the setting DatDir names no usable folder"), std::string::npos)
        << broken.err;
    EXPECT_NE(broken.err.find(dat), std::string::npos) << broken.err;
  }
  TavRun set = runTav({"exec", "wdEnvSet", "PanelName", "p"});
  EXPECT_EQ(set.code(), 0) << set.err;
  EXPECT_EQ(runTav({"exec", "wdEnvGet", "PanelName"}).out, "p\n");
  TavRun batch = runTav({"batch"}, R"(["wdEnvGet", "DatDir"])"
                                   "\n"
                                   R"(["wdBrowserInit"])"
                                   "\n"
                                   R"(["wdClipLoad", "0"])"
                                   "\n");
  EXPECT_EQ(batch.code(), 0) << batch.err;
  std::vector<std::string> answers;
  for (size_t start = 0, nl; (nl = batch.out.find('\n', start)) != std::string::npos;
       start = nl + 1) {
    answers.push_back(batch.out.substr(start, nl - start));
  }
  ASSERT_EQ(answers.size(), 3u) << batch.out;
  EXPECT_EQ(json::parse(answers[0]), json({"wdEnvGet", dat}));
  // wdBrowserInit is a store command.
  json clipLoad = json::parse(answers[2]);
  ASSERT_EQ(clipLoad.size(), 3u) << answers[2];
  EXPECT_NE(clipLoad[1].get<std::string>().find("DatDir"), std::string::npos);

  ASSERT_EQ(runTav({"setting", "set", "DatDir", ""}).code(), 0);
  TavRun mended = runTav({"list"});
  EXPECT_EQ(mended.code(), 0) << mended.err;
}

// A program for "wdBrowserStart": appends its pid to `marker`, then ends.
std::string markerProgram(const std::string& folder, const std::string& name) {
  std::string path = folder + "/" + name;
  {
    std::ofstream script(path);
    script << "#!/bin/sh\necho $$ >> '" << folder << "/" << name << ".ran'\n";
  }
  chmod(path.c_str(), 0700);
  return path;
}

std::vector<pid_t> pidsIn(const std::string& file) {
  std::vector<pid_t> pids;
  std::ifstream in(file);
  for (pid_t pid; in >> pid;) pids.push_back(pid);
  return pids;
}

TEST(SettingCommands, BrowserStartRunsOnlyTheProgramPeopleSetAndLeavesNoZombie) {
  port::ScopedTestRoot root;
  // Orphans of this test's descendants come back to it, so the started
  // programs are reaped here and never linger.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const std::string chosen = markerProgram(root.path(), "chosen");
  const std::string planted = markerProgram(root.path(), "planted");
  ASSERT_EQ(runTav({"setting", "set", "BrowserFF", chosen}).code(), 0);

  BatchSession batch;
  EXPECT_EQ(batch.send({"wdEnvSet", "InstallCfg", "01"}), json({"wdEnvSet"}));
  EXPECT_EQ(batch.send({"wdEnvSet", "BrowserFF", planted}), json({"wdEnvSet"}));
  constexpr int kStarts = 3;
  for (int i = 0; i < kStarts; ++i) {
    EXPECT_EQ(batch.send({"wdBrowserStart", "-1 0"}), json({"wdBrowserStart"}));
  }
  // Every start ran the chosen program, and the session that started them
  // is the parent of none of them: nothing of its own is left to reap.
  EXPECT_TRUE(tavtest::waitUntil([&] { return pidsIn(chosen + ".ran").size() == kStarts; }));
  std::vector<pid_t> ran = pidsIn(chosen + ".ran");
  EXPECT_EQ(tavtest::childrenOf(batch.pid()), std::vector<pid_t>{});
  EXPECT_FALSE(std::filesystem::exists(planted + ".ran"));
  EXPECT_TRUE(tavtest::exitedWithZero(batch.finish()));
  // The orphans are this (subreaper) test's to reap.
  for (pid_t pid : ran) {
    EXPECT_TRUE(tavtest::waitUntil([pid] { return waitpid(pid, nullptr, WNOHANG) == pid; })) << pid;
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
