// The protocol connection against a real headless Chromium: replies matched
// to callers, events routed per session onto an executor, calls from many
// threads, messages of a mebibyte, texts Chromium sends that are no valid
// UTF-8 JSON, and the browser dying under waiting calls.
#include "platform/cdp_connection.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "platform/browser_test_support.h"
#include "platform/cdp_json_text.h"
#include "platform/chromium_process.h"

namespace platform {
namespace {

// Starts a fresh headless browser for each test and connects to it over its debugging pipe. Tests
// open pages through the fixture and address them by the session id they get back.
class CdpConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ChromiumOptions options;
    options.headless = true;
    port::ScopedFd pipe;
    port::Status s = ChromiumProcess::start(options, &browser_, &pipe);
    ASSERT_TRUE(s.ok()) << s.message();
    connection_ = std::make_unique<CdpConnection>(std::move(pipe));
  }
  // The connection is closed first, so the reader has finished before the browser is stopped. Both
  // pointers are checked because a failed SetUp() can leave either of them empty.
  void TearDown() override {
    if (connection_) connection_->close();
    if (browser_) {
      // Read before stop(), because the count afterwards needs both values to look for processes
      // left behind.
      pid_t group = browser_->pid();
      std::string profile = browser_->profileDir();
      browser_->stop();
      EXPECT_EQ(countBrowserProcesses(group, profile), 0);
    }
  }

  // A new page target with an attached session; returns the session id.
  std::string openPage() {
    CdpReply target = connection_->send("Target.createTarget", {{"url", "about:blank"}});
    EXPECT_TRUE(target.ok()) << target.message;
    // With flatten, the page's messages travel over this same connection and are told apart by
    // their sessionId field, which is what the sink routing depends on.
    CdpReply attached =
        connection_->send("Target.attachToTarget",
                          {{"targetId", textField(target.result, "targetId")}, {"flatten", true}});
    EXPECT_TRUE(attached.ok()) << attached.message;
    return textField(attached.result, "sessionId");
  }

  CdpReply evaluate(const std::string& session, const std::string& expression,
                    std::chrono::milliseconds timeout = CdpConnection::kDefaultTimeout) {
    return connection_->send("Runtime.evaluate",
                             {{"expression", expression}, {"returnByValue", true}}, session,
                             timeout);
  }

  // Runtime.evaluate wraps its answer: the reply's result holds a remote object, again named
  // "result", whose "value" is the plain value. Yields JSON null when either level is absent, so a
  // comparison fails instead of crashing.
  static nlohmann::json valueOf(const CdpReply& reply) {
    const nlohmann::json* result = fieldOf(reply.result, "result");
    const nlohmann::json* value = result ? fieldOf(*result, "value") : nullptr;
    return value ? *value : nlohmann::json();
  }

  std::unique_ptr<ChromiumProcess> browser_;
  std::unique_ptr<CdpConnection> connection_;
};

TEST_F(CdpConnectionTest, RepliesAndProtocolErrorsReachTheirCallers) {
  CdpReply version = connection_->send("Browser.getVersion");
  ASSERT_TRUE(version.ok()) << version.message;
  EXPECT_EQ(textField(version.result, "protocolVersion"), "1.3");

  CdpReply unknown = connection_->send("Nothing.likeThis");
  EXPECT_EQ(unknown.error, CdpError::kProtocol);
  // The JSON-RPC code for a method that does not exist.
  EXPECT_EQ(unknown.protocolCode, -32601);
  EXPECT_NE(unknown.message.find("wasn't found"), std::string::npos) << unknown.message;

  std::string session = openPage();
  CdpReply thrown = evaluate(session, "throw new Error('boom')");
  ASSERT_TRUE(thrown.ok()) << "an exception in the page is a result, not a protocol error";
  EXPECT_NE(fieldOf(thrown.result, "exceptionDetails"), nullptr);

  // The asynchronous form delivers on the reader thread.
  std::mutex mutex;
  std::condition_variable changed;
  bool answered = false;
  nlohmann::json value;
  connection_->sendAsync("Runtime.evaluate", {{"expression", "'async'"}}, session,
                         [&](CdpReply reply) {
                           // The handler runs on the reader thread while the test waits on its
                           // own, so the mutex guards both value and answered.
                           std::lock_guard<std::mutex> lock(mutex);
                           value = valueOf(reply);
                           answered = true;
                           changed.notify_all();
                         });
  ASSERT_TRUE(waitUntil(mutex, changed, [&] { return answered; }));
  EXPECT_EQ(value, "async");
}

TEST_F(CdpConnectionTest, EventsGoToTheirSessionsSinkThroughItsExecutor) {
  std::string first = openPage();
  std::string second = openPage();
  ASSERT_FALSE(first.empty());
  ASSERT_NE(first, second);

  WorkerThread worker;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> firstEvents;
  bool onWorker = true;
  int secondEvents = 0;
  CdpSink sink;
  sink.onEvent = [&](const std::string& method, const nlohmann::json& params) {
    std::lock_guard<std::mutex> lock(mutex);
    // Accumulates over all events, so a single delivery on a wrong thread leaves it false for
    // good.
    onWorker = onWorker && std::this_thread::get_id() == worker.id();
    firstEvents.push_back(method);
    changed.notify_all();
  };
  uint64_t firstSink = connection_->addSink(first, sink, worker.executor());
  CdpSink counting;
  counting.onEvent = [&](const std::string&, const nlohmann::json&) {
    std::lock_guard<std::mutex> lock(mutex);
    ++secondEvents;
  };
  // No executor here: this sink would run directly on the reader thread.
  connection_->addSink(second, counting);

  // Page events are sent only to a session that has enabled them, so the second session, which
  // never does, should stay silent.
  ASSERT_TRUE(connection_->send("Page.enable", {}, first).ok());
  ASSERT_TRUE(
      connection_->send("Page.navigate", {{"url", "data:text/html,<p>one</p>"}}, first).ok());
  auto sawLoad = [&] {
    for (const std::string& m : firstEvents) {
      if (m == "Page.loadEventFired") return true;
    }
    return false;
  };
  ASSERT_TRUE(waitUntil(mutex, changed, sawLoad));
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_TRUE(onWorker) << "every event ran on the executor's thread";
    EXPECT_EQ(secondEvents, 0) << "the other session enabled nothing and got nothing";
  }

  // After removal the sink gets nothing more.
  connection_->removeSink(firstSink);
  // The count is taken after removal; any later growth means that a removed sink was still called.
  size_t before;
  {
    std::lock_guard<std::mutex> lock(mutex);
    before = firstEvents.size();
  }
  ASSERT_TRUE(connection_->send("Page.reload", {}, first).ok());
  // A reply on the same session after the reload's events proves they were
  // read (the reader handles messages in order).
  ASSERT_TRUE(connection_->send("Runtime.evaluate", {{"expression", "1"}}, first).ok());
  // The replies show that the reader is past the events, but closures could still be queued on the
  // worker. This marker is posted behind them, and waiting for it lets them run or be skipped
  // before the final count.
  std::promise<void> drained;
  worker.post([&] { drained.set_value(); });
  drained.get_future().wait();
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(firstEvents.size(), before);
}

TEST_F(CdpConnectionTest, CallsFromManyThreadsGetTheirOwnReplies) {
  std::string session = openPage();
  constexpr int kThreads = 4;
  constexpr int kCalls = 40;
  std::atomic<int> mismatches{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        // Unique for each call, as kCalls is below 1000: thread 3 in round 39 asks for "r3039". A
        // reply handed to the wrong caller therefore shows up as a mismatch.
        int n = t * 1000 + i;
        // Alternate page and browser calls so replies interleave.
        CdpReply reply = evaluate(session, "'r' + " + std::to_string(n));
        if (!reply.ok()) {
          // Counted in atomics rather than asserted here, and checked once all threads have
          // joined.
          ++failures;
        } else if (valueOf(reply) != "r" + std::to_string(n)) {
          ++mismatches;
        }
        if (!connection_->send("Browser.getVersion").ok()) ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(mismatches.load(), 0);
}

TEST_F(CdpConnectionTest, MessagesOfAMebibyteAndMoreGoBothWays) {
  std::string session = openPage();
  const std::string big(1 << 20, 'x');
  // The expression carries the whole mebibyte out, while only a short number comes back.
  CdpReply length = evaluate(session, "'" + big + "'.length");
  ASSERT_TRUE(length.ok()) << length.message;
  EXPECT_EQ(valueOf(length), 1 << 20);

  // The opposite direction: a short command whose reply exceeds 3 MiB. The reader takes at most
  // 256 KiB at a time, so it must assemble the message from at least twelve chunks.
  CdpReply back = evaluate(session, "'y'.repeat(3 * 1024 * 1024)");
  ASSERT_TRUE(back.ok()) << back.message;
  EXPECT_EQ(valueOf(back).get<std::string>(), std::string(3 << 20, 'y'));
}

TEST_F(CdpConnectionTest, TextsThatAreNoValidUnicodeGetADefinedAnswer) {
  // The expected bytes EF BF BD are U+FFFD, the replacement character, which stands for each lone
  // surrogate or invalid byte. The valid pair D83D DE00 must come through as the one character
  // U+1F600, F0 9F 98 80 in UTF-8.
  std::string session = openPage();
  struct Case {
    const char* what;
    std::string expression;
    std::string expected;
  } cases[] = {
      {"lone high surrogate from the page", "'a' + String.fromCharCode(0xD800) + 'b'",
       "a\xEF\xBF\xBD"
       "b"},
      {"lone low surrogate from the page", "String.fromCharCode(0xDC00)", "\xEF\xBF\xBD"},
      {"a pair stays a pair", "String.fromCharCode(0xD83D, 0xDE00)", "\xF0\x9F\x98\x80"},
      {"bytes that are no UTF-8 from our side",
       "'c\xFF"
       "d'",
       "c\xEF\xBF\xBD"
       "d"},
  };
  for (const Case& c : cases) {
    CdpReply reply = evaluate(session, c.expression);
    ASSERT_TRUE(reply.ok()) << c.what << ": " << reply.message;
    EXPECT_EQ(valueOf(reply), c.expected) << c.what;
  }
}

TEST_F(CdpConnectionTest, ABrowserKilledUnderAWaitingCallFailsItAndEveryLaterCall) {
  std::string session = openPage();
  std::mutex mutex;
  std::condition_variable changed;
  bool disconnected = false;
  CdpSink sink;
  sink.onDisconnected = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    disconnected = true;
    changed.notify_all();
  };
  connection_->addSink(session, sink);

  // The page is busy far longer than the test; the call must not wait for it.
  CdpReply waiting;
  std::thread caller([&] {
    // The loop keeps the page busy for 60 seconds and the timeout is 120, so an early answer can
    // come only from the disconnection.
    waiting = evaluate(session, "for (const t = Date.now(); Date.now() - t < 60000;) {}",
                       std::chrono::seconds(120));
  });
  // Gives the command time to be sent, so that the kill hits a call already waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(::kill(browser_->pid(), SIGKILL), 0);
  caller.join();
  EXPECT_EQ(waiting.error, CdpError::kDisconnected) << waiting.message;
  EXPECT_FALSE(connection_->connected());
  // The word comes from the reason readLoop() gives when it meets end of file.
  EXPECT_NE(connection_->disconnectReason().find("ended"), std::string::npos);
  // Waiting calls are answered before the sinks are told, so the caller may have returned while
  // this notification is still on its way.
  EXPECT_TRUE(waitUntil(mutex, changed, [&] { return disconnected; }));

  CdpReply later =
      connection_->send("Browser.getVersion", {}, std::string(), std::chrono::seconds(120));
  EXPECT_EQ(later.error, CdpError::kDisconnected);
  // A plain bool is enough, because on a dead connection the handler runs on this thread before
  // sendAsync() returns.
  bool asyncFailed = false;
  connection_->sendAsync("Browser.getVersion", {}, std::string(), [&](CdpReply reply) {
    asyncFailed = reply.error == CdpError::kDisconnected;
  });
  EXPECT_TRUE(asyncFailed) << "answered on the calling thread at once";
  bool lateSinkTold = false;
  // The sink has no event handler and no executor, so its onDisconnected runs inside addSink()
  // itself.
  connection_->addSink("any", CdpSink{nullptr, [&] { lateSinkTold = true; }});
  EXPECT_TRUE(lateSinkTold);
}

TEST_F(CdpConnectionTest, ABlockingCallOnTheReaderThreadIsRefused) {
  std::string session = openPage();
  std::promise<CdpReply> nested;
  connection_->sendAsync("Browser.getVersion", {}, std::string(), [&](CdpReply) {
    // This handler runs on the reader thread. Waiting here would block the thread that has to read
    // the reply, so send() must answer at once.
    nested.set_value(connection_->send("Browser.getVersion"));
  });
  CdpReply reply = nested.get_future().get();
  EXPECT_EQ(reply.error, CdpError::kInvalidCall);
}

// Chromium never sends malformed messages; a peer of our own does, to show
// that the reader skips them and keeps routing what follows.
TEST(CdpConnectionPeer, MalformedMessagesAreSkippedAndAnEndFailsTheCaller) {
  // Two connected stream sockets: one end serves as the connection's pipe, the other is the peer
  // played by the test.
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  port::ScopedFd peer(ends[1]);
  CdpConnection connection{port::ScopedFd(ends[0])};
  std::thread answering([&] {
    char buffer[4096];
    ssize_t n = ::recv(peer.get(), buffer, sizeof buffer, 0);
    ASSERT_GT(n, 0);
    // The last byte received is the NUL that ends the message, and it is left out of the JSON
    // text.
    nlohmann::json request = parseProtocolText(std::string_view(buffer, n - 1));
    int64_t id = integerField(request, "id");
    // The first five entries are unusable in different ways: no JSON, no object, an id that is no
    // integer, an id nobody waits for, a method that is no string. The real answer comes last, so
    // it arrives only if the reader survived the others.
    std::string junk[] = {
        "not json",           "[1,2,3]",
        "{\"id\": \"text\"}", "{\"id\": 999999, \"result\": {}}",
        "{\"method\": 5}",    "{\"id\": " + std::to_string(id) + ", \"result\": {\"fine\": true}}",
    };
    for (const std::string& message : junk) {
      // One byte more than the text, so the terminating NUL of c_str() goes out as the message
      // delimiter.
      ASSERT_EQ(::send(peer.get(), message.c_str(), message.size() + 1, MSG_NOSIGNAL),
                static_cast<ssize_t>(message.size() + 1));
    }
  });
  CdpReply reply = connection.send("Any.method", {}, std::string(), std::chrono::seconds(20));
  answering.join();
  ASSERT_TRUE(reply.ok()) << reply.message;
  EXPECT_EQ(reply.result["fine"], true);

  std::thread ending([&] {
    // Leaves the call below time to start waiting before the peer goes away.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Closing the peer's end gives the reader end of file, which fails the waiting call long
    // before its 20 seconds are over.
    peer.reset();
  });
  CdpReply failed = connection.send("Any.method", {}, std::string(), std::chrono::seconds(20));
  ending.join();
  EXPECT_EQ(failed.error, CdpError::kDisconnected);
}

}  // namespace
}  // namespace platform
