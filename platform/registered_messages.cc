// RegisterWindowMessage (window_system.h): one id per name for the life of
// the process.
#include <map>
#include <mutex>
#include <string>

#include "platform/window_system.h"

namespace platform {
namespace {

// Orders names with ASCII letters folded to lower case, so "Foo" and "FOO" are one key and get one
// id. Other bytes compare as unsigned values, and a prefix sorts before the longer name.
struct CaseInsensitiveLess {
  static char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  bool operator()(const std::string& a, const std::string& b) const {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
      char x = lower(a[i]), y = lower(b[i]);
      if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    }
    return a.size() < b.size();
  }
};

struct RegisteredMessages {
  std::mutex mu;
  std::map<std::string, UINT, CaseInsensitiveLess> ids;  // guarded by mu
  UINT next = kFirstRegisteredMessage;                   // guarded by mu
};

// Allocated once and not destroyed, so a call during static destruction at process exit still
// finds a live table.
RegisteredMessages& registeredMessages() {
  static RegisteredMessages* messages = new RegisteredMessages;
  return *messages;
}

}  // namespace

UINT RegisterWindowMessage(std::string_view name) {
  if (name.empty()) return 0;
  RegisteredMessages& messages = registeredMessages();
  std::lock_guard<std::mutex> lock(messages.mu);
  auto it = messages.ids.find(std::string(name));
  if (it != messages.ids.end()) return it->second;
  // The lookup comes first, so known names keep their ids after the range is used up; a new name
  // then gets 0.
  if (messages.next > kLastRegisteredMessage) return 0;
  UINT id = messages.next++;
  messages.ids.emplace(std::string(name), id);
  return id;
}

}  // namespace platform
