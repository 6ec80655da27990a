/*
 * Formats a failed call's text from the err passed in; an empty path drops the parentheses.
 */
#include "port/status.h"

#include <cstring>

namespace port {

Status Status::FromErrno(const char* call, const std::string& path, int err) {
  std::string text = call;
  if (!path.empty()) text += "(" + path + ")";
  text += ": ";
  text += std::strerror(err);
  return Status(std::move(text));
}

}  // namespace port
