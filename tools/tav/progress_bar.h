// A one-line progress bar on standard error, redrawn in place at most ten
// times a second; only when standard error is a terminal. Main thread.
#pragma once

#include <chrono>
#include <cstdint>

class ProgressBar {
 public:
  // `total` bytes (0 when unknown: only the count is shown).
  ProgressBar(bool enabled, uint64_t total) : enabled_(enabled), total_(total) {}
  ~ProgressBar() { clear(); }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void show(uint64_t done, uint64_t entries);
  // Removes the bar (before the summary line).
  void clear();

 private:
  bool enabled_;
  uint64_t total_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_{};
};
