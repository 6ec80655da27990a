/*
 * Gives a thread a queue on first use, through which other threads hand it messages, tasks and
 * calls. Calls have their own list and run first; tasks and messages share another in posting
 * order. Fetching a message runs the calls and tasks met on the way, while waiting on a CallEvent
 * runs calls alone and leaves the rest queued. The registry refers to queues weakly; the owning
 * thread holds its queue and, as it ends, unregisters and closes it.
 */
#include "platform/message_queue.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <unordered_map>
#include <utility>

#include "platform/thread_queue_internal.h"

namespace platform {
namespace {

// Queues by thread. Deliberately never destroyed: threads that outlive
// static destruction at process exit still end through it.
struct QueueRegistry {
  std::mutex mu;
  std::unordered_map<ThreadId, std::weak_ptr<ThreadQueue>> queues;  // guarded by mu
};

QueueRegistry& registry() {
  static QueueRegistry* r = new QueueRegistry;
  return *r;
}

// Ends the thread's part in the runtime when the thread ends.
struct QueueHolder {
  std::shared_ptr<ThreadQueue> queue;
  ~QueueHolder() {
    if (!queue) return;
    ThreadId thread = queue->thread();
    // The apartment, windows and loop entry go while the queue is still registered and open;
    // closing comes last.
    closeApartmentOfEndingThread(*queue);
    removeWindowsOfEndingThread(thread);
    forgetMessageLoopOfEndingThread(thread);
    {
      std::lock_guard<std::mutex> lock(registry().mu);
      auto it = registry().queues.find(thread);
      if (it != registry().queues.end() && it->second.lock() == queue) registry().queues.erase(it);
    }
    // A poster that found the queue before it was unregistered may still be about to post. Its
    // item is either swept up by close or refused, never left behind.
    queue->close();
  }
};

thread_local QueueHolder tlsQueue;

// False when the thread has no queue or a closed one. The item is then discarded and neither of
// its callbacks runs, so the caller must handle the failure itself.
bool postItem(ThreadId thread, QueueItem item) {
  std::shared_ptr<ThreadQueue> queue = findQueue(thread);
  return queue != nullptr && queue->post(std::move(item));
}

}  // namespace

ThreadId currentThreadId() {
  thread_local ThreadId id = static_cast<ThreadId>(::syscall(SYS_gettid));
  return id;
}

std::shared_ptr<ThreadQueue> currentQueue() {
  // Needs no lock, since tlsQueue is the calling thread's own. Until a thread gets here, posts to
  // it fail.
  if (!tlsQueue.queue) {
    auto queue = std::make_shared<ThreadQueue>(currentThreadId());
    std::lock_guard<std::mutex> lock(registry().mu);
    registry().queues[queue->thread()] = queue;
    tlsQueue.queue = std::move(queue);
  }
  return tlsQueue.queue;
}

std::shared_ptr<ThreadQueue> findQueue(ThreadId thread) {
  std::lock_guard<std::mutex> lock(registry().mu);
  auto it = registry().queues.find(thread);
  return it == registry().queues.end() ? nullptr : it->second.lock();
}

bool ThreadQueue::post(QueueItem item) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Checked under the lock that close takes to set it, so an item accepted here is still in a
    // list when close empties them, unless it was fetched before.
    if (closed_) return false;
    (item.kind == QueueItem::Kind::kCall ? calls_ : posted_).push_back(std::move(item));
  }
  cv_.notify_all();
  return true;
}

void ThreadQueue::postQuit(int exitCode) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Quit is a flag, not a queued item: next reports it only once the posted list is empty, so
    // messages posted even after it still come first. A second call before the fetch replaces the
    // code.
    quit_ = true;
    quitCode_ = exitCode;
  }
  cv_.notify_all();
}

void ThreadQueue::wake() {
  // Taking the lock orders the waker's change before the owner's next check
  // of its predicate, so the notification cannot fall between the two.
  { std::lock_guard<std::mutex> lock(mu_); }
  cv_.notify_all();
}

// Returns true once done() holds, or its last answer when the deadline passes. done() runs with
// mu_ held, so it must not post to or wake this queue.
bool ThreadQueue::waitServingCalls(const std::function<bool()>& done,
                                   std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (done()) return true;
    if (!calls_.empty()) {
      QueueItem item = std::move(calls_.front());
      calls_.pop_front();
      // The call runs unlocked, because it may post to this thread or wait on an event itself.
      lock.unlock();
      item.run();
      item = QueueItem();  // the closure's captures go before the lock is retaken
      lock.lock();
      continue;
    }
    if (!deadline) {
      cv_.wait(lock);
    } else if (cv_.wait_until(lock, *deadline) == std::cv_status::timeout) {
      // One last check, for a change that came together with the timeout.
      return done();
    }
  }
}

ThreadQueue::Fetch ThreadQueue::next(Message* out, bool block, bool remove) {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    // A task runs only when it reaches the front. With a call queued and the posted list holding a
    // task, then a message, the call runs, then the task, and the message is returned.
    if (!calls_.empty() ||
        (!posted_.empty() && posted_.front().kind != QueueItem::Kind::kMessage)) {
      std::deque<QueueItem>& from = calls_.empty() ? posted_ : calls_;
      QueueItem item = std::move(from.front());
      from.pop_front();
      lock.unlock();
      item.run();
      item = QueueItem();
      lock.lock();
      continue;
    }
    if (!posted_.empty()) {
      // Only this thread removes items, so the front stays put while the
      // lock is dropped for the window lookup (the window table has its own
      // lock, which is never taken inside this one).
      Message message = posted_.front().message;
      if (message.hwnd != 0) {
        lock.unlock();
        bool exists = windowExists(message.hwnd);
        lock.lock();
        // The window is gone, so its message is discarded. Posts made while the lock was dropped
        // went to the back, so the front is still the one checked.
        if (!exists) {
          posted_.pop_front();
          continue;
        }
      }
      *out = message;
      if (remove) posted_.pop_front();
      return Fetch::kMessage;
    }
    if (quit_) {
      // A peek without removal leaves the quit pending, so MessageLoop::Run can peek it and then
      // receive it from GetMessage.
      if (remove) quit_ = false;
      *out = Message{0, WM_QUIT, static_cast<WPARAM>(quitCode_), 0};
      return Fetch::kQuit;
    }
    if (!block) return Fetch::kEmpty;
    cv_.wait(lock);
  }
}

void ThreadQueue::close() {
  std::deque<QueueItem> calls, posted;
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    // The lists are swapped out so that the dropped callbacks run without the lock and may use
    // queues themselves; a post to this one is refused by then.
    calls.swap(calls_);
    posted.swap(posted_);
  }
  for (std::deque<QueueItem>* items : {&calls, &posted}) {
    for (QueueItem& item : *items) {
      if (item.dropped) item.dropped();
    }
  }
}

void createMessageQueue() { currentQueue(); }

bool hasMessageQueue(ThreadId thread) { return findQueue(thread) != nullptr; }

bool PostThreadMessage(ThreadId thread, UINT message, WPARAM wParam, LPARAM lParam) {
  QueueItem item;
  item.kind = QueueItem::Kind::kMessage;
  item.message = Message{0, message, wParam, lParam};
  return postItem(thread, std::move(item));
}

void PostQuitMessage(int exitCode) { currentQueue()->postQuit(exitCode); }

bool GetMessage(Message* msg) {
  Message scratch;
  Message* out = msg != nullptr ? msg : &scratch;
  // A blocking fetch returns a message or the quit, so false means WM_QUIT.
  return currentQueue()->next(out, /*block=*/true, /*remove=*/true) == ThreadQueue::Fetch::kMessage;
}

bool PeekMessage(Message* msg, UINT removeFlags) {
  Message scratch;
  Message* out = msg != nullptr ? msg : &scratch;
  // A pending quit counts as available. Even without PM_REMOVE, calls and leading tasks run during
  // the peek.
  return currentQueue()->next(out, /*block=*/false, (removeFlags & PM_REMOVE) != 0) !=
         ThreadQueue::Fetch::kEmpty;
}

bool postTask(ThreadId thread, std::function<void()> run, std::function<void()> dropped) {
  if (!run) return false;
  QueueItem item;
  item.kind = QueueItem::Kind::kTask;
  item.run = std::move(run);
  item.dropped = std::move(dropped);
  return postItem(thread, std::move(item));
}

// Unlike a task, a call is also served while the thread waits in a CallEvent, so a blocked thread
// can still answer. Of run and dropped, an accepted item gets at most one.
bool postCall(ThreadId thread, std::function<void()> run, std::function<void()> dropped) {
  if (!run) return false;
  QueueItem item;
  item.kind = QueueItem::Kind::kCall;
  item.run = std::move(run);
  item.dropped = std::move(dropped);
  return postItem(thread, std::move(item));
}

struct CallEvent::State {
  std::atomic<bool> set{false};
  std::mutex mu;
  // Weak, so an event does not keep an ended thread's queue alive. There is room for one waiter,
  // so only one thread may wait at a time.
  std::weak_ptr<ThreadQueue> waiter;  // guarded by mu
};

CallEvent::CallEvent() : state_(std::make_shared<State>()) {}

void CallEvent::set() {
  // The flag is set before the waiter is read, while wait registers before it checks the flag.
  // Whichever takes the mutex first, either set finds the waiter or the waiter finds the flag.
  state_->set.store(true, std::memory_order_release);
  std::shared_ptr<ThreadQueue> waiter;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    waiter = state_->waiter.lock();
  }
  if (waiter) waiter->wake();
}

bool CallEvent::isSet() const { return state_->set.load(std::memory_order_acquire); }

void CallEvent::wait() {
  std::shared_ptr<ThreadQueue> queue = currentQueue();
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->waiter = queue;
  }
  queue->waitServingCalls([this] { return isSet(); }, std::nullopt);
}

bool CallEvent::waitFor(std::chrono::milliseconds timeout) {
  std::shared_ptr<ThreadQueue> queue = currentQueue();
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->waiter = queue;
  }
  // The deadline is fixed at the start, so time spent serving calls counts against it. A running
  // call is not interrupted and may carry the wait past it.
  return queue->waitServingCalls([this] { return isSet(); },
                                 std::chrono::steady_clock::now() + timeout);
}

}  // namespace platform
