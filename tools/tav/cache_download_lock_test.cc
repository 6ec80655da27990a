// A slow download must not hold the record lock: while `tav exec
// wdCacheGet` fetches from a server that sends one byte at a time, another
// tav process works. Real processes, a real server on 127.0.0.1.
#include <gtest/gtest.h>

#include <string>

#include "port/test_child_process.h"
#include "port/test_root.h"
#include "tools/tav/tav_test_process.h"
#include "tools/tav/test_http_server.h"

namespace {

using tavtest::runTav;
using tavtest::TavRun;

TEST(CacheDownloadLock, OtherProcessesWorkWhileADownloadCrawls) {
  port::ScopedTestRoot root;
  const std::string body(2000, 'x');
  tavtest::DribblingHttpServer server(body, /*held=*/true);
  port::ChildProcess download =
      port::ChildProcess::start(tavtest::kTav, {"exec", "wdCacheGet", server.url("/slow")});
  ASSERT_TRUE(download.running());
  // The transfer has begun: the downloading process is inside the command.
  ASSERT_TRUE(tavtest::waitUntil([&] { return server.bodySent() >= 2; }));

  // Each of these takes the record lock (the list makes and clears a browser
  // record); none may wait for the download.
  TavRun list = runTav({"list"});
  EXPECT_FALSE(list.hung) << "tav list waited for the download";
  EXPECT_EQ(list.code(), 0) << list.err;
  TavRun sessions = runTav({"exec", "wdSessionGet"});
  EXPECT_FALSE(sessions.hung);
  EXPECT_EQ(sessions.code(), 0) << sessions.err;
  // ...and all of that happened while the body was still on its way.
  EXPECT_LT(server.bodySent(), body.size());
  EXPECT_EQ(server.completed(), 0);

  server.release();
  std::string cached = download.readLine();
  EXPECT_TRUE(port::exitedWith(download.wait(), 0));
  EXPECT_EQ(tavtest::readFile(cached), body) << cached;
}

}  // namespace
