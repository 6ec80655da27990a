// MessageLoop: a thread's loop over its message queue, with message filters
// that see each message first and idle handlers that run when the queue has
// run dry.
//
//   loop:  when the queue holds no message, each idle handler runs once;
//          then the next message is taken (waiting for it); each filter, the
//          most recently added first, may consume it; a message no filter
//          consumed is dispatched to its window (DispatchMessage).
//          The loop ends on WM_QUIT (PostQuitMessage); run() returns its code.
//
// Calls and tasks posted to the thread (message_queue.h) are served while the
// loop waits; they never reach the filters.
//
// A MessageLoop belongs to the thread that runs it: create it there, add and
// remove filters and handlers there (also from inside a filter, handler or
// window procedure: the change takes effect at once), and run it there. It
// does not own its filters and handlers; remove them before they go.
//
// The registry of loops: a thread may register the loop it runs, so that code
// that meets a window on that thread (a window procedure at its creation)
// finds the loop to add its filter to. Entries are keyed by thread id and
// are dropped when their thread ends.
#pragma once

#include <vector>

#include "platform/message_queue.h"
#include "platform/platform_api.h"

namespace platform {

class MessageFilter {
 public:
  // True when the filter consumed the message (it is then not dispatched).
  virtual bool PreTranslateMessage(Message* msg) = 0;

 protected:
  ~MessageFilter() = default;
};

class IdleHandler {
 public:
  virtual void OnIdle() = 0;

 protected:
  ~IdleHandler() = default;
};

class MessageLoop {
 public:
  MessageLoop() = default;
  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;

  // Adding one already added, or removing one not added, does nothing and
  // answers false.
  TAV_PLATFORM_API bool AddMessageFilter(MessageFilter* filter);
  TAV_PLATFORM_API bool RemoveMessageFilter(MessageFilter* filter);
  TAV_PLATFORM_API bool AddIdleHandler(IdleHandler* handler);
  TAV_PLATFORM_API bool RemoveIdleHandler(IdleHandler* handler);

  // Runs until WM_QUIT; returns the quit code.
  TAV_PLATFORM_API int Run();

  // One message through the filters; true when one consumed it.
  TAV_PLATFORM_API bool PreTranslateMessage(Message* msg);
  // Each idle handler once.
  TAV_PLATFORM_API void OnIdle();

 private:
  std::vector<MessageFilter*> filters_;
  std::vector<IdleHandler*> idleHandlers_;
};

// Registers loop as the calling thread's loop (replacing any other).
TAV_PLATFORM_API void addMessageLoop(MessageLoop* loop);
// Forgets the calling thread's loop.
TAV_PLATFORM_API void removeMessageLoop();
// The loop registered for the thread (by default the calling one), or null.
TAV_PLATFORM_API MessageLoop* getMessageLoop(ThreadId thread = currentThreadId());

}  // namespace platform
