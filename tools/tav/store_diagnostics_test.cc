// With "DebugLvl" 1 the store library's own diagnostics reach the sink: the
// library keeps a sink of its own (its own module state), which it opens as
// the program's region library does.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "port/test_root.h"
#include "tools/tav/tav_test_process.h"
#include "tools/tav/test_http_server.h"

namespace {

using tavtest::runTav;
using tavtest::TavRun;

TEST(StoreDiagnostics, AFailedCopyOfADownloadIsInTheDebugLog) {
  port::ScopedTestRoot root;
  const std::string log = root.path() + "/debug.log";
  ASSERT_EQ(runTav({"setting", "set", "DebugLvl", "1"}).code(), 0);
  ASSERT_EQ(runTav({"setting", "set", "DebugLog", log}).code(), 0);
  tavtest::DribblingHttpServer server("a small file\n", /*held=*/false);

  // Targets the copy cannot write: a folder that does not exist, and a FIFO
  // (refused at once instead of waited on).
  const std::string fifo = root.path() + "/target.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string target;
    std::string logged;
  } cases[] = {
      {root.path() + "/no/such/folder/file", "No such file or directory"},
      {fifo, "is not a regular file"},
  };
  for (const Case& c : cases) {
    TavRun run = runTav({"exec", "wdCacheGet", server.url("/file"), c.target});
    EXPECT_FALSE(run.hung) << c.target;
    EXPECT_EQ(run.code(), 0) << run.err;
    // As before, the answer names the target even when the copy failed.
    EXPECT_EQ(run.out, c.target + "\n");
    std::string text = tavtest::readFile(log);
    EXPECT_NE(text.find("\nwdCacheGet, copy failed(" + c.target + "): "), std::string::npos)
        << text;
    EXPECT_NE(text.find(c.logged), std::string::npos) << text;
  }
  // The store's own start line is there too, beside the region's lines.
  std::string text = tavtest::readFile(log);
  EXPECT_NE(text.find("\nwdInit"), std::string::npos);
  EXPECT_NE(text.find("\nZuMem::init"), std::string::npos);
}

}  // namespace
