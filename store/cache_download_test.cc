// wdCacheGet against an HTTP server on 127.0.0.1 that the test runs: canned
// answers on an ephemeral port, one thread per connection.
#include "store/cache_download.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "port/instance_root.h"
#include "port/test_loopback_listener.h"
#include "port/test_root.h"
#include "store/clipstore.h"
#include "store/test_support.h"

namespace {

std::string response(int status, const std::string& body, bool withLength = true) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error") +
                     "\r\nConnection: close\r\n";
  // Without the length the client learns the body's size only by receiving it until the connection
  // closes, which forces the limit to be checked while writing.
  if (withLength) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return head + "\r\n" + body;
}

// One acceptor thread runs run() and starts a serve() thread for each connection. answers_ is not
// changed after construction, so those threads read it without a lock; requests_ is atomic because
// several of them may count at once.
class CannedHttpServer {
 public:
  // Answers "GET <path>" with answers[path], anything else with a 404.
  explicit CannedHttpServer(std::map<std::string, std::string> answers)
      : answers_(std::move(answers)) {
    listen_ = port::listenOnLoopback(16, &port_);
    if (listen_ < 0 || pipe2(stop_, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "cannot start the test server";
      return;
    }
    acceptor_ = std::thread([this] { run(); });
  }
  ~CannedHttpServer() {
    // The order matters: the byte in the pipe ends the acceptor, and once it is joined nobody adds
    // to connections_, so the loop below needs no lock. The descriptors are closed last, when no
    // thread uses them any more. After a failed start there is no acceptor to stop.
    if (acceptor_.joinable()) {
      (void)!write(stop_[1], "x", 1);
      acceptor_.join();
    }
    for (std::thread& t : connections_) t.join();
    close(listen_);
    close(stop_[0]);
    close(stop_[1]);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int requests() const { return requests_; }

 private:
  void run() {
    for (;;) {
      // Waiting on both descriptors without a time-out lets the destructor end an idle server at
      // once.
      pollfd fds[2] = {{listen_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN)) return;
      int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) connections_.emplace_back([this, fd] { serve(fd); });
    }
  }
  void serve(int fd) {
    std::string request;
    char chunk[1024];
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd pfd = {fd, POLLIN, 0};
      // A client that sends nothing for five seconds is given up, so the destructor's join cannot
      // hang on it.
      if (poll(&pfd, 1, 5000) <= 0) break;
      ssize_t n = read(fd, chunk, sizeof chunk);
      if (n <= 0) break;
      request.append(chunk, static_cast<size_t>(n));
    }
    // Counted before the answer goes out, so a client that has its answer is already included in
    // requests().
    ++requests_;
    // For "GET /ok HTTP/1.1" the first blank is at 3, so start is 4; the next blank is at 7, which
    // gives three characters, "/ok". With no blank at all, npos + 1 wraps to 0 and the whole text
    // becomes the path, which ends in a 404.
    size_t start = request.find(' ') + 1;
    std::string path = request.substr(start, request.find(' ', start) - start);
    auto it = answers_.find(path);
    std::string answer = it != answers_.end() ? it->second : response(404, "not here");
    for (size_t sent = 0; sent < answer.size();) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would
      // end the test process.
      ssize_t n = send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;  // the client gave up (a body over its limit)
      sent += static_cast<size_t>(n);
    }
    shutdown(fd, SHUT_WR);
    close(fd);
  }

  std::map<std::string, std::string> answers_;
  int listen_ = -1;
  int stop_[2] = {-1, -1};
  int port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> connections_;  // only the acceptor adds to it
  std::atomic<int> requests_{0};
};

// A port on 127.0.0.1 on which nobody listens.
int closedPort() {
  int port = 0;
  int fd = port::listenOnLoopback(1, &port);
  if (fd >= 0) close(fd);
  return port;
}

const std::string kBody = "the body of a cached file\n";
const std::string kBig(5000, 'b');

std::string largeBody() {
  std::string body;
  // The running numbers make the content differ from place to place, so parts that are swapped,
  // missing or written twice show up in a comparison. The size is just over 1 MiB, well below the
  // default limit.
  for (int i = 0; body.size() < (1 << 20); ++i) body += std::to_string(i) + ",";
  return body;
}
const std::string kLarge = largeBody();

class CacheDownloadTest : public ::testing::Test {
 protected:
  // 1000 bytes let kBody (26 bytes) through and stop kBig (5000). The limit is global to the
  // process, so TearDown restores the default for later tests.
  void SetUp() override { setCacheDownloadLimit(1000); }
  void TearDown() override { setCacheDownloadLimit(0); }
  // The files in the cache folder (complete downloads only, no leftovers).
  std::vector<std::string> cacheFiles() {
    std::vector<std::string> names;
    std::error_code ec;
    // With ec given, a folder that does not exist yet counts as empty instead of throwing. Every
    // entry is listed, so a temporary file left behind would be seen as well.
    for (const auto& e : std::filesystem::directory_iterator(port::cacheDir() + "/downloads", ec)) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }
  port::ScopedTestRoot root_;
  CannedHttpServer server_{{
      {"/ok", response(200, kBody)},
      {"/empty", response(200, "")},
      {"/big", response(200, kBig)},
      {"/large", response(200, kLarge)},
      {"/big-unannounced", response(200, kBig, false)},
      {"/to-file",
       "HTTP/1.1 302 Found\r\nLocation: file:///etc/hostname\r\n"
       "Content-Length: 0\r\nConnection: close\r\n\r\n"},
      {"/moved",
       "HTTP/1.1 301 Moved\r\nLocation: /ok\r\nContent-Length: 0\r\n"
       "Connection: close\r\n\r\n"},
  }};
};

TEST_F(CacheDownloadTest, ADownloadLandsInTheCacheOrInTheTarget) {
  ZuStr out("old");
  wdCacheGet(server_.url("/ok").c_str(), nullptr, out);
  const std::string cached = out.str();
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(cached.rfind(port::cacheDir() + "/downloads/", 0), 0u) << cached;
  EXPECT_EQ(storetest::readFile(cached), kBody);

  ZuStr empty("old");
  wdCacheGet(server_.url("/ok").c_str(), "", empty);  // an empty target: the cache file
  EXPECT_EQ(empty.str(), cached);

  const std::string target = root_.path() + "/target.txt";
  { std::ofstream(target) << "an older and longer file that is replaced"; }
  ZuStr copied("old");
  // Covers two things at once: the redirect to /ok is followed, and the target's older text of 41
  // characters leaves no tail behind the 26 new ones.
  wdCacheGet(server_.url("/moved").c_str(), target.c_str(), copied);
  EXPECT_EQ(copied.str(), target);
  EXPECT_EQ(storetest::readFile(target), kBody);

  ZuStr nothing("old");
  wdCacheGet(server_.url("/empty").c_str(), nullptr, nothing);
  EXPECT_EQ(storetest::readFile(nothing.str()), "");
  // An empty body is still a success; the name in out tells it from a failure, which would leave
  // out empty.
  EXPECT_FALSE(nothing.str().empty());
}

TEST_F(CacheDownloadTest, EveryFailureEmptiesOutAndLeavesNoFile) {
  const std::string target = root_.path() + "/never.txt";
  const std::string cases[] = {
      server_.url("/missing"),                                   // 404
      "http://127.0.0.1:" + std::to_string(closedPort()) + "/",  // refused
      "file:///etc/hostname",                                    // not a network scheme
      server_.url("/to-file"),                                   // nor by a redirect
      server_.url("/big"),                                       // announced over the limit
      server_.url("/big-unannounced"),                           // found over the limit
      "gopher://127.0.0.1/",
      "not a url",
      "",
  };
  for (const std::string& url : cases) {
    // Each address is tried with and without a target, since a failed download must not create the
    // target either.
    for (const char* to : {static_cast<const char*>(nullptr), target.c_str()}) {
      ZuStr out("old");
      wdCacheGet(url.c_str(), to, out);
      EXPECT_EQ(out.str(), "") << url;
    }
  }
  ZuStr out("old");
  wdCacheGet(nullptr, nullptr, out);
  EXPECT_EQ(out.str(), "");
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_EQ(cacheFiles(), std::vector<std::string>{});
  // Four of the addresses are served here (/missing, /to-file, /big and /big-unannounced), each
  // fetched twice, which makes 8.
  EXPECT_GE(server_.requests(), 8);  // the network cases reached the server
  setCacheDownloadLimit(0);          // the default limit lets the body through
  ZuStr big;
  wdCacheGet(server_.url("/big").c_str(), nullptr, big);
  EXPECT_EQ(storetest::readFile(big.str()), kBig);
}

TEST_F(CacheDownloadTest, ThreadsFetchingOneAddressEachGetTheWholeFile) {
  setCacheDownloadLimit(0);
  std::vector<std::thread> threads;
  // Sized before the threads start, so each one writes its own element and the vector never moves.
  std::vector<std::string> results(6);
  for (size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([this, i, &results] {
      ZuStr out;
      wdCacheGet(server_.url("/large").c_str(), nullptr, out);
      results[i] = storetest::readFile(out.str());
    });
  }
  for (std::thread& t : threads) t.join();
  // Compared inside EXPECT_TRUE so that a failure prints the size and not a mebibyte of text.
  for (const std::string& r : results) EXPECT_TRUE(r == kLarge) << r.size();
  // One address gives one file name, so six downloads end as a single file, each rename replacing
  // the one before.
  EXPECT_EQ(cacheFiles().size(), 1u);
}

}  // namespace
