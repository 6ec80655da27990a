// Test helper: the real tav (and the libClipstore.so beside it) as child
// processes with pipes: one run with its input and both outputs, a run to
// kill at a chosen moment, and a long-lived `tav batch` session (which keeps
// the region, and so a login, alive between runs), plus direct SQLite
// access to the store files of the test's instance root.
//
// Header-only, for *_test.cc files; used from the test's thread.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "port/instance_root.h"

namespace tavtest {

inline const std::string kTav = std::string(TAV_BIN_DIR) + "/tav";

struct TavRun {
  int status = -1;
  std::string out;
  std::string err;

  int code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - status; }
  nlohmann::json outJson() const { return nlohmann::json::parse(out, nullptr, false); }
};

// Forks tav with args; its standard input, output and error are the given
// descriptors (closed in the parent by the caller).
inline pid_t spawnTav(const std::vector<std::string>& args, int in, int out, int err) {
  std::vector<std::string> all{kTav};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execv(kTav.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

// Runs tav to its end with `input` on standard input; both outputs pumped
// together, so no side can block the other.
inline TavRun tav(const std::vector<std::string>& args, const std::string& input = std::string()) {
  TavRun run;
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe";
    return run;
  }
  pid_t pid = spawnTav(args, in[0], out[1], err[1]);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  size_t written = 0;
  int inFd = in[1];
  if (input.empty()) {
    close(inFd);
    inFd = -1;
  }
  int fds[2] = {out[0], err[0]};
  while (fds[0] >= 0 || fds[1] >= 0) {
    struct pollfd p[3] = {{inFd, POLLOUT, 0}, {fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
    if (poll(p, 3, 30000) <= 0) {
      ADD_FAILURE() << "tav hangs";
      kill(pid, SIGKILL);
      break;
    }
    if (inFd >= 0 && (p[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = write(inFd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      if (n < 0 || written == input.size()) {
        close(inFd);
        inFd = -1;
      }
    }
    for (int i = 0; i < 2; ++i) {
      if (!(p[i + 1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      ssize_t n = read(fds[i], buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? run.out : run.err).append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i]);
        fds[i] = -1;
      }
    }
  }
  for (int fd : fds) {
    if (fd >= 0) close(fd);
  }
  if (inFd >= 0) close(inFd);
  waitpid(pid, &run.status, 0);
  return run;
}

// Starts tav with `input` already waiting on its standard input and its
// outputs discarded; the caller kills and reaps it.
inline pid_t startTav(const std::vector<std::string>& args, const std::string& input) {
  int in[2];
  if (pipe2(in, O_CLOEXEC) != 0) return -1;
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid_t pid = spawnTav(args, in[0], null, null);
  close(in[0]);
  close(null);
  // Short input fits the pipe's buffer: the write never blocks.
  EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(in[1]);
  return pid;
}

// A long-lived `tav batch` session that answers one command line at a time.
class BatchSession {
 public:
  BatchSession() {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_ = spawnTav({"batch"}, in[0], out[1], null);
    close(null);
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~BatchSession() {
    if (in_ >= 0) close(in_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  BatchSession(const BatchSession&) = delete;
  BatchSession& operator=(const BatchSession&) = delete;

  // Sends one command and returns the answer line, parsed ("" after 20 s of
  // silence: a guard against a hung test, not a timing assertion).
  nlohmann::json send(const nlohmann::json& command) {
    std::string line = command.dump() + "\n";
    EXPECT_EQ(write(in_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    for (;;) {
      size_t nl = buffered_.find('\n');
      if (nl != std::string::npos) {
        std::string answer = buffered_.substr(0, nl);
        buffered_.erase(0, nl + 1);
        return nlohmann::json::parse(answer, nullptr, false);
      }
      struct pollfd p = {out_, POLLIN, 0};
      if (poll(&p, 1, 20000) <= 0) return nlohmann::json();
      char chunk[4096];
      ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) return nlohmann::json();
      buffered_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffered_;
};

// A connection to one of the store files of the current instance root, as
// another program would open it.
class StoreFile {
 public:
  explicit StoreFile(const char* name) {
    std::string path = port::dataDir() + "/dat/" + name;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK)
        << path;
    sqlite3_busy_timeout(db_, 10000);
  }
  ~StoreFile() { sqlite3_close_v2(db_); }
  StoreFile(const StoreFile&) = delete;
  StoreFile& operator=(const StoreFile&) = delete;

  // The first column of the first row as bytes ("" for none or NULL).
  std::string bytes(const std::string& sql) {
    sqlite3_stmt* q = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &q, nullptr) == SQLITE_OK &&
        sqlite3_step(q) == SQLITE_ROW) {
      const void* blob = sqlite3_column_blob(q, 0);
      out.assign(static_cast<const char*>(blob), static_cast<size_t>(sqlite3_column_bytes(q, 0)));
    }
    EXPECT_NE(q, nullptr) << sql << ": " << sqlite3_errmsg(db_);
    sqlite3_finalize(q);
    return out;
  }
  long long number(const std::string& sql) {
    sqlite3_stmt* q = nullptr;
    long long n = -1;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &q, nullptr) == SQLITE_OK &&
        sqlite3_step(q) == SQLITE_ROW) {
      n = sqlite3_column_int64(q, 0);
    }
    EXPECT_NE(q, nullptr) << sql << ": " << sqlite3_errmsg(db_);
    sqlite3_finalize(q);
    return n;
  }
  // Runs sql with one blob bound to its "?" (none when `blob` is null).
  void exec(const std::string& sql, const std::string* blob = nullptr) {
    sqlite3_stmt* q = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &q, nullptr), SQLITE_OK)
        << sql << ": " << sqlite3_errmsg(db_);
    if (blob != nullptr) {
      sqlite3_bind_blob(q, 1, blob->data(), static_cast<int>(blob->size()), SQLITE_TRANSIENT);
    }
    EXPECT_EQ(sqlite3_step(q), SQLITE_DONE) << sql << ": " << sqlite3_errmsg(db_);
    sqlite3_finalize(q);
  }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace tavtest
