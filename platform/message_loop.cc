/*
 * Runs a thread's message loop and keeps the registry that finds a loop by thread id. Run gives
 * the idle handlers a turn when the queue is empty, then takes a message, offers it to the filters
 * and dispatches it if none consumed it. The filter and handler lists have no lock and belong to
 * the loop's thread; the registry is shared between threads under its mutex. It stores plain
 * pointers, so a loop must be unregistered before it is destroyed.
 */
#include "platform/message_loop.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "platform/thread_queue_internal.h"

namespace platform {
namespace {

struct LoopRegistry {
  std::mutex mu;
  std::unordered_map<ThreadId, MessageLoop*> loops;  // guarded by mu
};

LoopRegistry& loopRegistry() {
  // Never freed, so a thread that ends during process exit can still remove its entry.
  static LoopRegistry* registry = new LoopRegistry;
  return *registry;
}

template <typename T>
bool addOnce(std::vector<T*>& list, T* item) {
  if (item == nullptr || std::find(list.begin(), list.end(), item) != list.end()) return false;
  list.push_back(item);
  return true;
}

template <typename T>
bool removeFrom(std::vector<T*>& list, T* item) {
  auto it = std::find(list.begin(), list.end(), item);
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}

template <typename T>
bool contains(const std::vector<T*>& list, T* item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

bool MessageLoop::AddMessageFilter(MessageFilter* filter) { return addOnce(filters_, filter); }
bool MessageLoop::RemoveMessageFilter(MessageFilter* filter) {
  return removeFrom(filters_, filter);
}
bool MessageLoop::AddIdleHandler(IdleHandler* handler) { return addOnce(idleHandlers_, handler); }
bool MessageLoop::RemoveIdleHandler(IdleHandler* handler) {
  return removeFrom(idleHandlers_, handler);
}

bool MessageLoop::PreTranslateMessage(Message* msg) {
  // A filter may remove itself or others while it runs (a window destroyed
  // from its own filter): walk a copy and skip the ones removed meanwhile.
  std::vector<MessageFilter*> snapshot(filters_.rbegin(), filters_.rend());
  for (MessageFilter* filter : snapshot) {
    // The membership test compares pointers only, so a filter removed and destroyed meanwhile is
    // not touched. One added meanwhile is absent from the copy and sees the next message first.
    if (contains(filters_, filter) && filter->PreTranslateMessage(msg)) return true;
  }
  return false;
}

void MessageLoop::OnIdle() {
  std::vector<IdleHandler*> snapshot(idleHandlers_);
  for (IdleHandler* handler : snapshot) {
    if (contains(idleHandlers_, handler)) handler->OnIdle();
  }
}

int MessageLoop::Run() {
  Message msg;
  for (;;) {
    // Peeking leaves the message for GetMessage below. A pending quit also counts as something to
    // fetch, so no idle turn precedes the exit.
    if (!PeekMessage(&msg, PM_NOREMOVE)) OnIdle();
    if (!GetMessage(&msg)) break;
    if (!PreTranslateMessage(&msg)) DispatchMessage(msg);
  }
  // GetMessage has filled msg with WM_QUIT before answering false, so wParam holds the exit code.
  return static_cast<int>(msg.wParam);
}

void addMessageLoop(MessageLoop* loop) {
  currentQueue();  // the queue's end is what drops the entry with the thread
  std::lock_guard<std::mutex> lock(loopRegistry().mu);
  if (loop == nullptr) {
    loopRegistry().loops.erase(currentThreadId());
  } else {
    loopRegistry().loops[currentThreadId()] = loop;
  }
}

void removeMessageLoop() {
  std::lock_guard<std::mutex> lock(loopRegistry().mu);
  loopRegistry().loops.erase(currentThreadId());
}

MessageLoop* getMessageLoop(ThreadId thread) {
  std::lock_guard<std::mutex> lock(loopRegistry().mu);
  auto it = loopRegistry().loops.find(thread);
  return it == loopRegistry().loops.end() ? nullptr : it->second;
}

// Called as the thread's queue is torn down. The kernel may reuse thread ids, and a stale entry
// would give a new thread the old one's loop.
void forgetMessageLoopOfEndingThread(ThreadId thread) {
  std::lock_guard<std::mutex> lock(loopRegistry().mu);
  loopRegistry().loops.erase(thread);
}

}  // namespace platform
