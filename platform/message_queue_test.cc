/*
 * Tests the per-thread queues with the test thread as receiver: it posts to itself or lets a
 * helper thread post to it, then reads back with GetMessage and PeekMessage. The cases cover order
 * under concurrent senders, the place of the quit request, tasks and destroyed windows, a thread
 * that ends with items queued, and CallEvent waits. gtest runs the cases on one thread, so they
 * share its queue, and a case has to leave it empty for the next.
 */
#include "platform/message_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <thread>
#include <vector>

#include "platform/window_system.h"

namespace platform {
namespace {

// Sender s puts its own number in wParam and a counter in lParam, so each sequence can be checked
// without assuming how the senders interleave. 8 senders of 2000 posts make 16000.
TEST(MessageQueueTest, ManySendersLoseNothingAndKeepTheirOrder) {
  constexpr int kSenders = 8;
  constexpr int kPerSender = 2000;
  std::vector<std::pair<HWND, UINT>> dispatched;
  WindowCreateParams params;
  params.proc = [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; };
  const HWND window = CreateWindow(params);  // makes this thread's queue
  ASSERT_NE(window, 0u);
  const ThreadId receiver = currentThreadId();

  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([=] {
      for (int i = 0; i < kPerSender; ++i) {
        // Even senders post to the window, odd ones to the thread.
        bool posted = (s % 2 == 0) ? PostMessage(window, WM_APP, s, i)
                                   : PostThreadMessage(receiver, WM_APP + 1, s, i);
        ASSERT_TRUE(posted);
      }
    });
  }
  std::map<WPARAM, LPARAM> lastBySender;
  int received = 0;
  Message msg;
  // The count is tested first because GetMessage on an empty queue waits instead of returning.
  while (received < kSenders * kPerSender && GetMessage(&msg)) {
    ++received;
    ASSERT_EQ(msg.hwnd, (msg.wParam % 2 == 0) ? window : 0u);
    // try_emplace inserts just for a sender not seen before, which must start at 0. Later values
    // must be one above the stored one: after 41 comes 42, so a loss, a repeat or a swap fails
    // here.
    auto [it, first] = lastBySender.try_emplace(msg.wParam, msg.lParam);
    if (first) {
      EXPECT_EQ(msg.lParam, 0);
    } else {
      EXPECT_EQ(msg.lParam, it->second + 1) << "sender " << msg.wParam;
      it->second = msg.lParam;
    }
  }
  for (std::thread& t : senders) t.join();
  EXPECT_EQ(received, kSenders * kPerSender);
  for (const auto& [sender, last] : lastBySender) EXPECT_EQ(last, kPerSender - 1);
  EXPECT_FALSE(PeekMessage(&msg, PM_REMOVE));
  DestroyWindow(window);
}

TEST(MessageQueueTest, PeekLeavesOrTakesAndQuitComesAfterPostedMessages) {
  createMessageQueue();
  Message msg;
  EXPECT_FALSE(PeekMessage(&msg, PM_NOREMOVE));
  ASSERT_TRUE(PostThreadMessage(currentThreadId(), WM_USER, 1, 10));
  // Quit is requested between the two posts, yet message 2 must still come out before WM_QUIT, as
  // the request waits until no posted item is left.
  PostQuitMessage(7);
  ASSERT_TRUE(PostMessage(0, WM_USER, 2, 20));  // hwnd 0: a thread message to this thread

  ASSERT_TRUE(PeekMessage(&msg, PM_NOREMOVE));
  EXPECT_EQ(msg.wParam, 1u);
  ASSERT_TRUE(PeekMessage(&msg, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 1u);
  ASSERT_TRUE(GetMessage(&msg));
  EXPECT_EQ(msg.wParam, 2u);
  EXPECT_FALSE(GetMessage(&msg));
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 7u);
  EXPECT_FALSE(PeekMessage(&msg, PM_REMOVE));  // the quit request was taken
}

TEST(MessageQueueTest, TasksRunInTurnAndAPostToADestroyedWindowIsDropped) {
  std::vector<UINT> seen;
  WindowCreateParams params;
  params.proc = [&](HWND, UINT message, WPARAM, LPARAM) -> LRESULT {
    seen.push_back(message);
    return 0;
  };
  const HWND doomed = CreateWindow(params);
  const HWND survivor = CreateWindow(params);
  seen.clear();  // WM_CREATE
  ASSERT_TRUE(PostMessage(doomed, WM_USER + 1, 0, 0));
  ASSERT_TRUE(postTask(currentThreadId(), [&] { seen.push_back(WM_APP); }));
  ASSERT_TRUE(PostMessage(survivor, WM_USER + 2, 0, 0));
  // Destroyed while its message is still queued ahead of the task, so the GetMessage below has to
  // discard that item instead of returning it.
  ASSERT_TRUE(DestroyWindow(doomed));
  EXPECT_FALSE(PostMessage(doomed, WM_USER + 3, 0, 0));
  seen.clear();  // WM_DESTROY, WM_NCDESTROY

  Message msg;
  ASSERT_TRUE(GetMessage(&msg));  // runs the task, skips the dead window's message
  EXPECT_EQ(msg.hwnd, survivor);
  DispatchMessage(msg);
  EXPECT_EQ(seen, (std::vector<UINT>{WM_APP, WM_USER + 2}));
  // Dispatching a message of a window that is gone calls nothing.
  EXPECT_EQ(DispatchMessage(Message{doomed, WM_USER + 4, 0, 0}), 0);
  EXPECT_EQ(seen.size(), 2u);
  DestroyWindow(survivor);
}

TEST(MessageQueueTest, AnEndedThreadsQueueRefusesPostsAndDropsWhatItHeld) {
  std::promise<ThreadId> started;
  std::promise<void> finish;
  std::thread worker([&] {
    createMessageQueue();
    started.set_value(currentThreadId());
    finish.get_future().wait();  // ends without reading its queue
  });
  const ThreadId id = started.get_future().get();
  EXPECT_TRUE(hasMessageQueue(id));
  std::atomic<int> ran{0}, dropped{0};
  ASSERT_TRUE(postTask(
      id, [&] { ++ran; }, [&] { ++dropped; }));
  ASSERT_TRUE(postCall(
      id, [&] { ++ran; }, [&] { ++dropped; }));
  ASSERT_TRUE(PostThreadMessage(id, WM_USER, 0, 0));
  finish.set_value();
  // Dropped closures run on the ending thread, so the counts are read after the join. The task and
  // the call make 2; the thread message carries no closure.
  worker.join();

  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(dropped.load(), 2);
  EXPECT_FALSE(hasMessageQueue(id));
  EXPECT_FALSE(PostThreadMessage(id, WM_USER, 0, 0));
  EXPECT_FALSE(postTask(
      id, [&] { ++ran; }, [&] { ++dropped; }));
  EXPECT_EQ(dropped.load(), 2);  // a refused post runs neither closure
}

// The helper sets answered only after its call has run on this thread, which is by then inside
// answered.wait. A wait that did not serve calls would leave both threads waiting for each other.
TEST(MessageQueueTest, CallEventWaitServesIncomingCallsButNotPostedMessages) {
  createMessageQueue();
  const ThreadId self = currentThreadId();
  ASSERT_TRUE(PostThreadMessage(self, WM_USER, 0, 0));
  CallEvent answered;
  std::atomic<ThreadId> callRanOn{0};
  std::thread other([&] {
    // The closure captures a copy, which shares the event's state, so its set() does not depend on
    // this local, which goes away when the helper returns.
    CallEvent served;
    // A call into the waiting thread, then the answer it waits for.
    postCall(self, [&, served]() mutable {
      callRanOn = currentThreadId();
      served.set();
    });
    served.wait();
    answered.set();
  });
  answered.wait();
  other.join();
  EXPECT_EQ(callRanOn.load(), self);
  // The posted message waited for the loop.
  Message msg;
  ASSERT_TRUE(PeekMessage(&msg, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER);

  // Nobody sets this event, so the wait can end only by its timeout.
  CallEvent never;
  EXPECT_FALSE(never.waitFor(std::chrono::milliseconds(10)));
}

}  // namespace
}  // namespace platform
