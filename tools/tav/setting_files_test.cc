// FIFOs and links where tav expects regular files: the settings values file
// and the diagnostic log. Every run must end; none may wait on a FIFO or
// write through a link. Real tav processes, real FIFOs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "port/instance_root.h"
#include "port/scoped_fd.h"
#include "port/test_root.h"
#include "tools/tav/exit_codes.h"
#include "tools/tav/tav_test_process.h"

namespace {

using tavtest::runTav;
using tavtest::TavRun;

std::string settingsFolder() { return port::configDir() + "/registry/HKCU/Software/TavExt"; }

TEST(SettingFiles, AFifoAsTheValuesFileIsAnErrorNotAHang) {
  port::ScopedTestRoot root;
  std::filesystem::create_directories(settingsFolder());
  ASSERT_EQ(mkfifo((settingsFolder() + "/values.reg").c_str(), 0600), 0);

  // Every program reads "DebugLvl" at start: it reads as empty.
  TavRun get = runTav({"exec", "wdEnvGet", "DebugLvl"});
  EXPECT_FALSE(get.hung);
  EXPECT_EQ(get.code(), 0) << get.err;
  EXPECT_EQ(get.out, "\n");
  TavRun list = runTav({"list"});
  EXPECT_FALSE(list.hung);
  EXPECT_EQ(list.code(), 0) << list.err;
  // People are told.
  for (const auto& args : {std::vector<std::string>{"setting", "get", "DebugLvl"},
                           std::vector<std::string>{"setting", "set", "PanelName", "p"}}) {
    TavRun run = runTav(args);
    EXPECT_FALSE(run.hung);
    EXPECT_EQ(run.code(), tav::kExitStartup) << args[1];
    EXPECT_NE(run.err.find("values.reg is not a regular file"), std::string::npos) << run.err;
  }
  // A script's write goes nowhere and ends.
  TavRun set = runTav({"exec", "wdEnvSet", "PanelName", "p"});
  EXPECT_FALSE(set.hung);
  EXPECT_EQ(set.code(), 0);

  // A FIFO left where the next values file is written is replaced.
  std::filesystem::remove(settingsFolder() + "/values.reg");
  ASSERT_EQ(mkfifo((settingsFolder() + "/values.reg.tmp").c_str(), 0600), 0);
  TavRun write = runTav({"setting", "set", "PanelName", "p"});
  EXPECT_FALSE(write.hung);
  EXPECT_EQ(write.code(), 0) << write.err;
  EXPECT_EQ(runTav({"setting", "get", "PanelName"}).out, "p\n");
}

TEST(SettingFiles, TheDebugLogIsARegularFileNeverAFifoOrALink) {
  port::ScopedTestRoot root;
  const std::string fifo = root.path() + "/log.fifo";
  const std::string real = root.path() + "/real.log";
  const std::string link = root.path() + "/link.log";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  { std::ofstream(real) << ""; }
  std::filesystem::create_symlink(real, link);
  ASSERT_EQ(runTav({"setting", "set", "DebugLvl", "1"}).code(), 0);

  struct Case {
    std::string log;
    bool reader;  // a process reads the FIFO (else opening it for writing would block)
  } cases[] = {{fifo, false}, {fifo, true}, {link, false}};
  for (const Case& c : cases) {
    ASSERT_EQ(runTav({"setting", "set", "DebugLog", c.log}).code(), 0);
    port::ScopedFd reader;
    if (c.reader) reader.reset(open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    TavRun list = runTav({"list"});
    EXPECT_FALSE(list.hung) << c.log;
    EXPECT_EQ(list.code(), 0) << list.err;
    // The diagnostics go to standard error instead, saying why.
    EXPECT_NE(list.err.find("the setting DebugLog is not used"), std::string::npos) << list.err;
    EXPECT_NE(list.err.find("\nZuMem::init"), std::string::npos) << c.log;
    if (c.reader) {
      char byte;
      EXPECT_LE(read(reader.get(), &byte, 1), 0) << "the log was written into the FIFO";
    }
  }
  EXPECT_EQ(tavtest::readFile(real), "") << "the log was written through the link";

  // A regular file is the log.
  const std::string file = root.path() + "/file.log";
  ASSERT_EQ(runTav({"setting", "set", "DebugLog", file}).code(), 0);
  TavRun list = runTav({"list"});
  EXPECT_EQ(list.code(), 0) << list.err;
  EXPECT_NE(tavtest::readFile(file).find("\nZuMem::init"), std::string::npos);
}

}  // namespace
