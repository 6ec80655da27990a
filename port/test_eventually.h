// Test helper: waiting for something another thread or process brings
// about, without a fixed sleep.
//
// Header-only, for *_test.cc files, test-support headers and benchmarks.
#pragma once

#include <chrono>
#include <thread>

namespace port {

// Polls check every period until it holds or the bound passes. The bound is a
// guard against a hung test, not a timing check: keep it generous.
template <typename Check>
bool eventually(Check check, std::chrono::milliseconds bound = std::chrono::seconds(20),
                std::chrono::milliseconds period = std::chrono::milliseconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!check()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(period);
  }
  return true;
}

}  // namespace port
