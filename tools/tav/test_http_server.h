// Test helper: an HTTP server on 127.0.0.1 that serves one body, at full
// speed or one byte at a time until the test lets it go.
//
// Header-only, for *_test.cc files. One thread serves the connections one
// after another. While held, the body goes out one byte every 50 ms (at most
// the body's length, so a forgotten hold still ends); release() sends the
// rest at once. The destructor releases and joins.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "port/test_loopback_listener.h"

namespace tavtest {

class DribblingHttpServer {
 public:
  DribblingHttpServer(std::string body, bool held) : body_(std::move(body)), held_(held) {
    listen_ = port::listenOnLoopback(8, &port_);
    if (listen_ < 0) {
      ADD_FAILURE() << "cannot start the test server";
      return;
    }
    thread_ = std::thread([this] { run(); });
  }
  ~DribblingHttpServer() {
    stop_ = true;
    release();
    if (thread_.joinable()) thread_.join();
    close(listen_);
  }
  DribblingHttpServer(const DribblingHttpServer&) = delete;
  DribblingHttpServer& operator=(const DribblingHttpServer&) = delete;

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  void release() { held_ = false; }
  // Body bytes sent on the current (or last) connection.
  size_t bodySent() const { return sent_; }
  // Connections whose whole answer went out.
  int completed() const { return completed_; }

 private:
  void run() {
    while (!stop_) {
      pollfd p = {listen_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      serve(fd);
      close(fd);
    }
  }
  void serve(int fd) {
    std::string request;
    char chunk[1024];
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) return;
      ssize_t n = read(fd, chunk, sizeof chunk);
      if (n <= 0) return;
      request.append(chunk, static_cast<size_t>(n));
    }
    sent_ = 0;
    std::string head =
        "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " + std::to_string(body_.size()) +
        "\r\n\r\n";
    if (!sendAll(fd, head)) return;
    while (sent_ < body_.size()) {
      size_t n = held_ ? 1 : body_.size() - sent_;
      if (!sendAll(fd, body_.substr(sent_, n))) return;
      sent_ += n;
      if (held_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    shutdown(fd, SHUT_WR);
    ++completed_;
  }
  static bool sendAll(int fd, const std::string& data) {
    for (size_t done = 0; done < data.size();) {
      ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  std::string body_;
  std::atomic<bool> held_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> sent_{0};
  std::atomic<int> completed_{0};
  int listen_ = -1;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace tavtest
