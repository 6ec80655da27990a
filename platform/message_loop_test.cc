/*
 * Drives the message loop against the real thread queue: a full Run with a window, filters and an
 * idle handler, then direct calls through the filters, then the registry seen from two threads.
 * Run blocks on an empty queue, so the idle handler itself must supply the next message and
 * finally the quit. The second thread is kept in step by promises, not by sleeping.
 */
#include "platform/message_loop.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "platform/window_system.h"

namespace platform {
namespace {

// Consumes the messages whose wParam equals `consume`; records what it saw.
class RecordingFilter final : public MessageFilter {
 public:
  RecordingFilter(std::vector<WPARAM>* seen, WPARAM consume) : seen_(seen), consume_(consume) {}
  bool PreTranslateMessage(Message* msg) override {
    // Recorded before the decision, so the list also shows the message this filter consumes.
    seen_->push_back(msg->wParam);
    return msg->wParam == consume_;
  }

 private:
  std::vector<WPARAM>* seen_;
  WPARAM consume_;
};

TEST(MessageLoopTest, FiltersMayConsumeAndIdleHandlersRunWhenTheQueueIsEmpty) {
  std::vector<WPARAM> dispatched;
  WindowCreateParams params;
  params.proc = [&](HWND, UINT message, WPARAM wParam, LPARAM) -> LRESULT {
    if (message == WM_USER) dispatched.push_back(wParam);
    return 0;
  };
  const HWND window = CreateWindow(params);
  ASSERT_NE(window, 0u);

  std::vector<WPARAM> firstFilterSaw, secondFilterSaw;
  RecordingFilter first(&firstFilterSaw, 2);    // consumes 2
  RecordingFilter second(&secondFilterSaw, 3);  // added later, so asked first; consumes 3
  MessageLoop loop;
  ASSERT_TRUE(loop.AddMessageFilter(&first));
  ASSERT_TRUE(loop.AddMessageFilter(&second));
  EXPECT_FALSE(loop.AddMessageFilter(&second));

  struct Idle final : IdleHandler {
    HWND window;
    std::vector<WPARAM>* dispatched;
    std::vector<size_t> dispatchedAtIdle;
    void OnIdle() override {
      dispatchedAtIdle.push_back(dispatched->size());
      // The first idle turn posts message 4, which keeps the loop going; the second posts the
      // quit. Without either, GetMessage would wait forever.
      if (dispatchedAtIdle.size() == 1) {
        PostMessage(window, WM_USER, 4, 0);
      } else {
        PostQuitMessage(5);
      }
    }
  } idle;
  idle.window = window;
  idle.dispatched = &dispatched;
  ASSERT_TRUE(loop.AddIdleHandler(&idle));

  for (WPARAM w : {1, 2, 3}) ASSERT_TRUE(PostMessage(window, WM_USER, w, 0));
  EXPECT_EQ(loop.Run(), 5);

  // 3 stops at the second filter and 2 at the first, so only 1 and 4 reach the window procedure.
  EXPECT_EQ(dispatched, (std::vector<WPARAM>{1, 4}));
  EXPECT_EQ(secondFilterSaw, (std::vector<WPARAM>{1, 2, 3, 4}));
  EXPECT_EQ(firstFilterSaw, (std::vector<WPARAM>{1, 2, 4}));  // 3 never reached it
  // Idle came once the three were handled, then once after the fourth.
  EXPECT_EQ(idle.dispatchedAtIdle, (std::vector<size_t>{1, 2}));
  EXPECT_TRUE(loop.RemoveMessageFilter(&first));
  EXPECT_FALSE(loop.RemoveMessageFilter(&first));
  EXPECT_TRUE(loop.RemoveIdleHandler(&idle));
  DestroyWindow(window);
}

TEST(MessageLoopTest, AFilterMayRemoveItselfWhileItRuns) {
  MessageLoop loop;
  struct SelfRemoving final : MessageFilter {
    MessageLoop* loop;
    int calls = 0;
    bool PreTranslateMessage(Message*) override {
      ++calls;
      loop->RemoveMessageFilter(this);
      return false;
    }
  } filter;
  filter.loop = &loop;
  loop.AddMessageFilter(&filter);
  // Handed straight to the filters, so neither a queue nor a window is needed.
  Message msg{0, WM_USER, 0, 0};
  EXPECT_FALSE(loop.PreTranslateMessage(&msg));
  // The filter left the list during the first call, so this one finds none and the count stays at
  // 1.
  EXPECT_FALSE(loop.PreTranslateMessage(&msg));
  EXPECT_EQ(filter.calls, 1);
}

TEST(MessageLoopTest, LoopsAreFoundByThreadUntilTheirThreadEnds) {
  MessageLoop mine;
  addMessageLoop(&mine);
  EXPECT_EQ(getMessageLoop(), &mine);

  MessageLoop theirs;
  std::promise<ThreadId> registered;
  std::promise<void> finish;
  std::thread other([&] {
    addMessageLoop(&theirs);
    registered.set_value(currentThreadId());
    // Holds the thread alive while the main thread looks up its loop; its end would drop the
    // entry.
    finish.get_future().wait();
  });
  // The id arrives only after addMessageLoop has returned, so the lookup cannot come too early.
  const ThreadId id = registered.get_future().get();
  EXPECT_EQ(getMessageLoop(id), &theirs);
  EXPECT_EQ(getMessageLoop(), &mine);
  finish.set_value();
  other.join();
  // join returns after the thread's thread_local objects are destroyed, and that destruction is
  // what removed the entry.
  EXPECT_EQ(getMessageLoop(id), nullptr);

  // The registry keeps only a pointer, so the entry must go before the local loop does.
  removeMessageLoop();
  EXPECT_EQ(getMessageLoop(), nullptr);
}

}  // namespace
}  // namespace platform
