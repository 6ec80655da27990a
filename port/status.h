// Status: the one error type of the platform layer.
#pragma once

#include <string>
#include <utility>

namespace port {

class Status {
 public:
  Status() = default;  // success
  static Status Ok() { return Status(); }
  static Status Error(std::string message) { return Status(std::move(message)); }
  // "call(path): strerror(errno)" for a failed system call.
  static Status FromErrno(const char* call, const std::string& path, int err);

  bool ok() const { return message_.empty(); }
  const std::string& message() const { return message_; }

 private:
  explicit Status(std::string message) : message_(std::move(message)) {
    if (message_.empty()) message_ = "unknown error";
  }
  std::string message_;
};

}  // namespace port
