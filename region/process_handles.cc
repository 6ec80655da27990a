#include "region/process_handles.h"

#include <unistd.h>

#include <mutex>
#include <random>
#include <unordered_map>

namespace {

struct Entry {
  ProcessHandleKind kind;
  void* pointer;
};

struct Table {
  std::mutex mutex;
  std::unordered_map<int32_t, Entry> entries;
  std::mt19937 random{std::random_device{}()};
};

Table& table() {
  // Never destroyed: a handle may be dropped from a static destructor.
  static Table* t = new Table();
  return *t;
}

// Golden-ratio mixing spreads the process id over all 31 bits, so that a
// forked child, whose generator state equals its parent's, still draws other
// handles.
uint32_t processMix() { return static_cast<uint32_t>(::getpid()) * 0x9E3779B1u; }

}  // namespace

int32_t processHandleAdd(ProcessHandleKind kind, void* p) {
  if (p == nullptr) return 0;
  Table& t = table();
  std::lock_guard<std::mutex> guard(t.mutex);
  for (;;) {
    auto handle = static_cast<int32_t>((t.random() ^ processMix()) & 0x7FFFFFFFu);
    if (handle == 0 || t.entries.count(handle) != 0) continue;
    t.entries.emplace(handle, Entry{kind, p});
    return handle;
  }
}

void* processHandleLookup(ProcessHandleKind kind, int32_t handle) {
  if (handle <= 0) return nullptr;
  Table& t = table();
  std::lock_guard<std::mutex> guard(t.mutex);
  auto it = t.entries.find(handle);
  if (it == t.entries.end() || it->second.kind != kind) return nullptr;
  return it->second.pointer;
}

void* processHandleRemove(ProcessHandleKind kind, int32_t handle) {
  if (handle <= 0) return nullptr;
  Table& t = table();
  std::lock_guard<std::mutex> guard(t.mutex);
  auto it = t.entries.find(handle);
  if (it == t.entries.end() || it->second.kind != kind) return nullptr;
  void* p = it->second.pointer;
  t.entries.erase(it);
  return p;
}

int32_t processHandleCount() {
  Table& t = table();
  std::lock_guard<std::mutex> guard(t.mutex);
  return static_cast<int32_t>(t.entries.size());
}
