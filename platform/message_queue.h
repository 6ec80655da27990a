// Per-thread message queues: posted window and thread messages, closures
// posted to a thread, and the waits that keep serving calls from other
// threads.
//
// Each thread has at most one queue. It is made on the thread's first use of
// a queue function (CreateWindow, GetMessage, PeekMessage, CoInitialize,
// createMessageQueue) and goes when the thread ends: the thread's windows are
// removed, its apartment closes, items still queued are dropped (a dropped
// closure's `dropped` callback runs, so a waiting caller learns of it), and
// posts to the thread fail from then on.
//
// A queue holds two kinds of items, each in first-in first-out order:
//  * posted items: window messages, thread messages and tasks (postTask),
//    handled by the thread's GetMessage/PeekMessage loop. Items that one
//    thread posts to another keep their order.
//  * calls (postCall): synchronous requests of other threads (SendMessage to
//    a window of this thread, calls through interface proxies), which a
//    thread serves ahead of its posted items, and also while it waits for a
//    call of its own (SendMessage, a proxy call, CallEvent::wait).
//
// Re-entrancy rule: a thread that waits for a call into another thread keeps
// serving the calls that arrive for it (but no posted messages or tasks), so
// two threads that call each other, directly or through a chain, never
// deadlock; code that makes such calls must expect to be re-entered by
// incoming calls at that point. A thread that blocks without waiting through
// these functions (a plain mutex, a sleep) serves nothing meanwhile.
//
// Naming: calls that play a Windows facility keep its name (PostMessage,
// GetMessage); the runtime's own additions are lowerCamel (postTask).
// Every function may be called from any thread unless it says otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/platform_api.h"

namespace platform {

// Kernel thread id (gettid) of a thread.
using ThreadId = std::uint32_t;
// Window handle: the id of a window object (window_system.h); 0 is none.
using HWND = std::uint32_t;
using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;  // wide enough for a pointer
using LRESULT = std::intptr_t;

struct Message {
  HWND hwnd = 0;  // 0 for a thread message
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

// Message numbers the queue itself produces.
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_QUIT = 0x0012;

// PeekMessage flags.
inline constexpr UINT PM_NOREMOVE = 0;
inline constexpr UINT PM_REMOVE = 1;

TAV_PLATFORM_API ThreadId currentThreadId();

// Makes the calling thread's queue if it has none (always succeeds).
TAV_PLATFORM_API void createMessageQueue();
// True while the thread has a queue (it made one and has not ended).
TAV_PLATFORM_API bool hasMessageQueue(ThreadId thread);

// Posts a message to the thread that owns hwnd; hwnd 0 posts a thread
// message to the calling thread. False when the window does not exist or its
// thread has no queue. A message whose window is destroyed before it is
// retrieved is dropped.
TAV_PLATFORM_API bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Posts a thread message (hwnd 0). False when the thread has no queue.
TAV_PLATFORM_API bool PostThreadMessage(ThreadId thread, UINT message, WPARAM wParam,
                                        LPARAM lParam);
// Asks the calling thread's loop to end: once no posted item is left,
// GetMessage answers WM_QUIT with wParam = exitCode and returns false.
TAV_PLATFORM_API void PostQuitMessage(int exitCode);

// Waits for the next message of the calling thread's queue. Serves calls and
// runs tasks while it waits. Returns false, with *msg set to WM_QUIT, when
// the loop is asked to end (PostQuitMessage).
TAV_PLATFORM_API bool GetMessage(Message* msg);
// Like GetMessage without waiting: true and the message (removed with
// PM_REMOVE, left in place with PM_NOREMOVE) when there is one; false when
// the queue holds no message. Serves calls and runs tasks that are due.
TAV_PLATFORM_API bool PeekMessage(Message* msg, UINT removeFlags);
// Calls the window procedure of msg.hwnd (window_system.h) on the calling
// thread, which must own the window; returns its result. A thread message, a
// destroyed window, or a window of another thread gives 0 and calls nothing.
TAV_PLATFORM_API LRESULT DispatchMessage(const Message& msg);

// Posts a closure for the thread's message loop (GetMessage/PeekMessage runs
// it in turn with the posted messages). When the closure will never run
// (the thread ended first), `dropped` runs instead, on the ending thread.
// False, and neither runs, when the thread has no queue.
TAV_PLATFORM_API bool postTask(ThreadId thread, std::function<void()> run,
                               std::function<void()> dropped = {});
// Like postTask, but the closure is a call: the thread also runs it while it
// waits for calls of its own (see the re-entrancy rule above).
TAV_PLATFORM_API bool postCall(ThreadId thread, std::function<void()> run,
                               std::function<void()> dropped = {});

// A one-shot event that a thread waits for while serving incoming calls: the
// way to wait for an answer from another thread without deadlocking. Copies
// share one event. set() may be called from any thread, any number of times.
class CallEvent {
 public:
  TAV_PLATFORM_API CallEvent();
  TAV_PLATFORM_API void set();
  TAV_PLATFORM_API bool isSet() const;
  // Waits until set, serving the calling thread's incoming calls. With a
  // timeout, returns false when it passed first.
  TAV_PLATFORM_API void wait();
  TAV_PLATFORM_API bool waitFor(std::chrono::milliseconds timeout);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform
