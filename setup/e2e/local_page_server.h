// Test helper: serves a few fixed pages on 127.0.0.1 (an ephemeral port) and
// keeps the path of every request, so a test knows when a browser has
// loaded a page (its load script asks for a path of its own).
//
// Header-only, for *_test.cc files. Each connection is served on a thread
// of its own: browsers open several at once and leave some of them idle.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "port/test_loopback_listener.h"

namespace setup {

class LocalPageServer {
 public:
  LocalPageServer() {
    listen_ = port::listenOnLoopback(32, &port_);
    if (listen_ < 0) {
      ADD_FAILURE() << "cannot start the page server";
      return;
    }
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~LocalPageServer() {
    stop_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> connections;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      connections.swap(connections_);
    }
    for (std::thread& t : connections) t.join();
    if (listen_ >= 0) ::close(listen_);
  }
  LocalPageServer(const LocalPageServer&) = delete;
  LocalPageServer& operator=(const LocalPageServer&) = delete;

  // A page that, once loaded, asks for "/loaded" + path: see wasLoaded().
  void page(const std::string& path, const std::string& title) {
    std::string body = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + title +
                       "</title><script>addEventListener('load', function () { new Image().src "
                       "= '/loaded" +
                       path + "'; });</script></head><body><p>" + title + "</p></body></html>";
    std::lock_guard<std::mutex> lock(mutex_);
    pages_[path] = body;
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  bool wasLoaded(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& requested : requests_) {
      if (requested == "/loaded" + path) return true;
    }
    return false;
  }

 private:
  void acceptLoop() {
    while (!stop_) {
      pollfd p = {listen_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      connections_.emplace_back([this, fd] {
        serve(fd);
        ::close(fd);
      });
    }
  }
  void serve(int fd) {
    std::string request;
    char chunk[2048];
    while (request.find("\r\n\r\n") == std::string::npos && !stop_ && request.size() < 65536) {
      pollfd p = {fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) return;
      request.append(chunk, static_cast<size_t>(n));
    }
    size_t start = request.find(' ');
    size_t end = start == std::string::npos ? start : request.find(' ', start + 1);
    if (end == std::string::npos) return;
    std::string path = request.substr(start + 1, end - start - 1);
    std::string body;
    bool known = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(path);
      auto it = pages_.find(path);
      if (it != pages_.end()) {
        body = it->second;
        known = true;
      }
    }
    std::string answer = known ? "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                               : "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n";
    answer += "Cache-Control: no-store\r\nConnection: close\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\n\r\n" + body;
    size_t sent = 0;
    while (sent < answer.size()) {
      ssize_t n = ::write(fd, answer.data() + sent, answer.size() - sent);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }

  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;  // guards pages_, requests_ and connections_
  std::map<std::string, std::string> pages_;
  std::vector<std::string> requests_;
  std::vector<std::thread> connections_;
};

}  // namespace setup
