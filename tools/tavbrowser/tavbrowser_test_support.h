// Test helpers for the helper object in a browser: a page server on
// 127.0.0.1, an instance root with the helper object registered and a
// probe panel page, tabs opened in the test's own process (the test plays
// tavbrowser, with direct access to its Chromium), and the record list read
// by another process (tav sessions).
//
// Header-only, for *_test.cc files.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/browser_engine.h"
#include "port/test_eventually.h"
#include "port/test_loopback_listener.h"
#include "port/test_root.h"
#include "tools/tav/tav_test_process.h"
#include "tools/tavbrowser/browser_tab.h"
#include "tools/tavbrowser/helper_objects.h"
#include "tools/tavbrowser/tls_test_identity.h"

namespace tavbrowser_test {

inline constexpr char kContentSubfolder[] =
    "/src/XpclinkChrome/{5A3E9C21-7B44-4F0D-9E12-6C8D2B7F4A90}/content/";

// Serves pages by path, each connection on a thread of its own (browsers
// open several at once, some of them idle); a path with a query that is not
// known as it stands gets the page of its path without the query. Unknown
// paths get 404. With tls, the server speaks HTTPS with the test identity
// (tls_test_identity.h).
class PageServer {
 public:
  explicit PageServer(bool tls = false) : tls_(tls) {
    listen_ = port::listenOnLoopback(32, &port_);
    if (listen_ < 0) {
      ADD_FAILURE() << "cannot start the page server";
      return;
    }
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~PageServer() {
    stop_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& t : connections_) t.join();
    close(listen_);
  }

  void page(const std::string& path, const std::string& body,
            const std::string& type = "text/html") {
    std::lock_guard<std::mutex> lock(mutex_);
    pages_[path] = {body, type};
  }
  std::string url(const std::string& path) const {
    return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + path;
  }
  // Requests answered so far for path (its query left out).
  int hits(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    return hits_[path];
  }

 private:
  void acceptLoop() {
    while (!stop_) {
      pollfd p = {listen_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      connections_.emplace_back([this, fd] {
        if (tls_) {
          serveTls(fd);
        } else {
          serve(
              fd, [fd](char* to, size_t n) { return read(fd, to, n); },
              [fd](const char* from, size_t n) { return write(fd, from, n); });
        }
        close(fd);
      });
    }
  }
  void serveTls(int fd) {
    SSL_CTX* context = TlsTestIdentity::instance().serverContext();
    if (context == nullptr) return;
    // A handshake that never comes must not keep the thread.
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    SSL* ssl = SSL_new(context);
    if (ssl == nullptr) return;
    if (SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1) {
      serve(
          fd,
          [ssl](char* to, size_t n) -> ssize_t {
            int got = SSL_read(ssl, to, static_cast<int>(n));
            return got > 0 ? got : -1;
          },
          [ssl](const char* from, size_t n) -> ssize_t {
            int put = SSL_write(ssl, from, static_cast<int>(n));
            return put > 0 ? put : -1;
          });
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
  }
  template <typename Read, typename Write>
  void serve(int fd, Read readSome, Write writeSome) {
    std::string request;
    char chunk[2048];
    while (request.find("\r\n\r\n") == std::string::npos && !stop_) {
      // TLS reads block (with a time limit): the library may hold read
      // data that the socket no longer shows.
      pollfd p = {fd, POLLIN, 0};
      if (!tls_ && poll(&p, 1, 100) <= 0) continue;
      ssize_t n = readSome(chunk, sizeof chunk);
      if (n <= 0) return;
      request.append(chunk, static_cast<size_t>(n));
    }
    size_t start = request.find(' ');
    size_t end = request.find(' ', start + 1);
    if (start == std::string::npos || end == std::string::npos) return;
    std::string path = request.substr(start + 1, end - start - 1);
    std::pair<std::string, std::string> found;
    bool known = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = pages_.find(path);
      if (it == pages_.end()) it = pages_.find(path.substr(0, path.find('?')));
      ++hits_[path.substr(0, path.find('?'))];
      if (it != pages_.end()) {
        found = it->second;
        known = true;
      }
    }
    std::string answer = known ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n";
    answer += "Content-Type: " + (known ? found.second : std::string("text/plain")) +
              "\r\nCache-Control: no-store\r\nConnection: close\r\nContent-Length: " +
              std::to_string(found.first.size()) + "\r\n\r\n" + found.first;
    size_t sent = 0;
    while (sent < answer.size()) {
      ssize_t n = writeSome(answer.data() + sent, answer.size() - sent);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }

  const bool tls_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::mutex mutex_;  // guards pages_, hits_ and connections_
  std::map<std::string, std::pair<std::string, std::string>> pages_;
  std::map<std::string, int> hits_;
  std::vector<std::thread> connections_;
};

// The tab panel page of the tests: it defines what the helper object calls
// and keeps, in window.ran, every script text it is asked to run (the calls
// one text makes are joined, as the text was).
inline constexpr char kProbePanel[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>probe</title><script>
window.ran = [];
var pending = null;
function note(t) {
  if (pending === null) { pending = ''; Promise.resolve().then(function () { window.ran.push(pending); pending = null; }); }
  pending += t;
}
function tavOnClick(x, y, k) { note('tavOnClick(' + x + ', ' + y + ', ' + k + ');'); }
function tavOnUrlTip(x, y, k) { note('tavOnUrlTip(' + x + ', ' + y + ', ' + k + ');'); }
function tavOnPointMove(x, y) { note('tavOnPointMove(' + x + ', ' + y + ');'); }
var panel = { show: function (x, y) { note('gW().show(' + x + ', ' + y + ');'); },
              hide: function () { note('gW().hide();'); } };
function gW() { return panel; }
var point = {};
Object.defineProperty(point, 'x', { set: function (v) { note('Vp().x=' + v + ';'); } });
Object.defineProperty(point, 'y', { set: function (v) { note('Vp().y=' + v + ';'); } });
function Vp() { return point; }
</script></head><body>probe</body></html>
)";

using port::eventually;

class HelperObjectFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = root_.path() + "/tmp";
    std::filesystem::create_directories(tmp_);
    setenv("TMPDIR", tmp_.c_str(), 1);
    // Whichever test starts this process's Chromium, it accepts the page
    // server's test certificate (and no other that fails verification).
    platform::EngineOptions options;
    options.chromium.extraArguments.push_back(TlsTestIdentity::instance().chromiumSwitch());
    platform::BrowserEngine::instance().configure(options);
    install_ = root_.path() + "/install";
    std::filesystem::create_directories(install_ + kContentSubfolder);
    std::ofstream(install_ + kContentSubfolder + "tavExt.html") << kProbePanel;
    // The registration entries from the build tree's script, then this
    // test's install folder for the panel page.
    tavtest::TavRun reg = tavtest::tav({"--register"}, "", tavbrowserProgram());
    ASSERT_EQ(reg.code(), 0) << reg.err;
    setSetting("InstallCfg", "1");
    setSetting("InstallDir", install_);
  }
  void TearDown() override {
    for (auto& tab : tabs_) tab->close();
    tabs_.clear();
    unsetenv("TMPDIR");
  }

  static std::string tavbrowserProgram() { return std::string(TAV_BIN_DIR) + "/tavbrowser"; }

  static void setSetting(const std::string& name, const std::string& value) {
    tavtest::TavRun run = tavtest::tav({"setting", "set", name, value});
    ASSERT_EQ(run.code(), 0) << run.err;
  }

  BrowserTab* openTab(const std::string& url) {
    std::unique_ptr<BrowserTab> tab;
    port::Status s = BrowserTab::open(url, true, registeredHelperObjects(), &tab);
    EXPECT_TRUE(s.ok()) << s.message();
    if (!s.ok()) return nullptr;
    tabs_.push_back(std::move(tab));
    return tabs_.back().get();
  }

  // The records other processes see: url -> {title, icon}.
  static std::map<std::string, std::pair<std::string, std::string>> sessions() {
    std::map<std::string, std::pair<std::string, std::string>> out;
    tavtest::TavRun run = tavtest::tav({"--json", "sessions"});
    nlohmann::json rows = run.outJson();
    if (!rows.is_array()) return out;
    for (const auto& row : rows) {
      out[row.value("isUrl", "")] = {row.value("isTitle", ""), row.value("isIcon", "")};
    }
    return out;
  }

  // A protocol session on a page target of this process's browser whose
  // address ends with suffix.
  static std::unique_ptr<platform::BrowserSession> attachByUrl(const std::string& suffix) {
    std::unique_ptr<platform::BrowserSession> session;
    eventually([&] {
      platform::CdpReply targets = platform::BrowserEngine::instance().call("Target.getTargets");
      if (!targets.ok()) return false;
      for (const auto& info : targets.result["targetInfos"]) {
        std::string url = info.value("url", "");
        if (info.value("type", "") == "page" && url.size() >= suffix.size() &&
            url.compare(url.size() - suffix.size(), suffix.size(), suffix) == 0) {
          return platform::BrowserEngine::instance()
              .attachPage(info.value("targetId", ""), {}, &session)
              .ok();
        }
      }
      return false;
    });
    return session;
  }
  static std::unique_ptr<platform::BrowserSession> attachById(const std::string& targetId) {
    std::unique_ptr<platform::BrowserSession> session;
    platform::BrowserEngine::instance().attachPage(targetId, {}, &session);
    return session;
  }

  static std::string eval(platform::BrowserSession& page, const std::string& expression) {
    std::string out;
    port::Status s = page.evaluate(expression, &out);
    return s.ok() ? out : "<error: " + s.message() + ">";
  }

  // The texts the probe panel ran so far, as one JSON array text.
  static std::vector<std::string> ran(platform::BrowserSession& panel) {
    nlohmann::json list =
        nlohmann::json::parse(eval(panel, "JSON.stringify(window.ran || [])"), nullptr, false);
    std::vector<std::string> out;
    if (list.is_array()) {
      for (const auto& t : list) out.push_back(t.is_string() ? t.get<std::string>() : "");
    }
    return out;
  }

  port::ScopedTestRoot root_;
  std::string tmp_;
  std::string install_;
  PageServer server_;
  std::vector<std::unique_ptr<BrowserTab>> tabs_;
};

}  // namespace tavbrowser_test
