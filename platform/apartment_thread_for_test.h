// Test helper: a thread with its own apartment and message loop, and a way
// to run code on it and wait for the answer. Header-only, for *_test.cc.
#pragma once

#include <future>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/com_apartment.h"
#include "platform/message_loop.h"
#include "platform/message_queue.h"

namespace platform::test {

class ApartmentThread {
 public:
  ApartmentThread() {
    std::promise<ThreadId> started;
    std::future<ThreadId> id = started.get_future();
    thread_ = std::thread([&started] {
      CoInitialize();
      MessageLoop loop;
      started.set_value(currentThreadId());
      loop.Run();
      CoUninitialize();
    });
    id_ = id.get();
  }
  ~ApartmentThread() { stop(); }
  ApartmentThread(const ApartmentThread&) = delete;
  ApartmentThread& operator=(const ApartmentThread&) = delete;

  ThreadId id() const { return id_; }

  // Runs fn on the thread and returns its result; the calling thread serves
  // its own incoming calls meanwhile.
  template <typename F>
  auto run(F fn) -> decltype(fn()) {
    using R = decltype(fn());
    CallEvent done;
    if constexpr (std::is_void_v<R>) {
      postTask(id_, [&]() mutable {
        fn();
        done.set();
      });
      done.wait();
    } else {
      std::optional<R> result;
      postTask(id_, [&]() mutable {
        result.emplace(fn());
        done.set();
      });
      done.wait();
      return std::move(*result);
    }
  }

  // Ends the loop (after what is queued before) and joins the thread.
  void stop() {
    if (!thread_.joinable()) return;
    postTask(id_, [] { PostQuitMessage(0); });
    thread_.join();
  }

 private:
  std::thread thread_;
  ThreadId id_ = 0;
};

}  // namespace platform::test
