// ThreadQueue: the queue object behind message_queue.h. Internal to the
// platform runtime (not installed for its users).
//
// Guarded by mu_: calls_, posted_, closed_, quit_, quitCode_. The queue is
// shared (shared_ptr) by its thread and by the registry of queues, which
// holds it weakly; other threads hold it only for the moment of a post or a
// wake-up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/message_queue.h"

namespace platform {

struct Apartment;  // com_apartment_internal.h

struct QueueItem {
  enum class Kind { kMessage, kTask, kCall };
  Kind kind = Kind::kMessage;
  Message message;                // kMessage
  std::function<void()> run;      // kTask, kCall
  std::function<void()> dropped;  // kTask, kCall: runs instead of `run` when dropped
};

class ThreadQueue {
 public:
  explicit ThreadQueue(ThreadId thread) : thread_(thread) {}
  ThreadQueue(const ThreadQueue&) = delete;
  ThreadQueue& operator=(const ThreadQueue&) = delete;

  ThreadId thread() const { return thread_; }

  // Appends an item; false once the queue has closed.
  bool post(QueueItem item);
  void postQuit(int exitCode);
  // Wakes the owner if it waits (after another thread changed what a wait
  // predicate reads).
  void wake();

  // Owner thread only. Serves calls until done() holds or the deadline
  // passes; done() is evaluated under the queue's lock and must not take it.
  bool waitServingCalls(const std::function<bool()>& done,
                        std::optional<std::chrono::steady_clock::time_point> deadline);

  enum class Fetch { kMessage, kQuit, kEmpty };
  // Owner thread only. Serves calls and runs tasks, then answers the first
  // posted message (removing it when `remove`), the quit request, or kEmpty
  // when nothing is left and `block` is false. Messages whose window no
  // longer exists are dropped on the way.
  Fetch next(Message* out, bool block, bool remove);

  // Owner thread, at its end: no more posts; queued items are dropped and the
  // `dropped` callbacks of closures run.
  void close();

  // Owner thread only (no lock): the thread's apartment (com_apartment.cc).
  std::shared_ptr<Apartment> apartment;
  int apartmentInits = 0;

 private:
  const ThreadId thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<QueueItem> calls_;
  std::deque<QueueItem> posted_;
  bool closed_ = false;
  bool quit_ = false;
  int quitCode_ = 0;
};

// The calling thread's queue, made on first use.
std::shared_ptr<ThreadQueue> currentQueue();
// The queue of a thread, or null when it has none.
std::shared_ptr<ThreadQueue> findQueue(ThreadId thread);

// Thread-end work of the other parts of the runtime, called by the queue's
// owner thread as it ends, before its queue closes.
void closeApartmentOfEndingThread(ThreadQueue& queue);  // com_apartment.cc
void removeWindowsOfEndingThread(ThreadId thread);      // window_system.cc
void forgetMessageLoopOfEndingThread(ThreadId thread);  // message_loop.cc
// True when hwnd names an existing window (window_system.cc).
bool windowExists(HWND hwnd);

}  // namespace platform
