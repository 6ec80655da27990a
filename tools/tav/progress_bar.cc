/*
 * Each frame is built as one string that starts with a carriage return, so it overwrites the last
 * one on stderr; drawn_ and last_ decide whether a call writes anything.
 */
#include "tools/tav/progress_bar.h"

#include <cstdio>
#include <string>

void ProgressBar::show(uint64_t done, uint64_t entries) {
  if (!enabled_) return;
  auto now = std::chrono::steady_clock::now();
  if (drawn_ && now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  std::string line = "\rimporting ";
  if (total_ > 0) {
    constexpr int kWidth = 30;
    // The clamp keeps kWidth - filled from going negative. With total 200 and done 50, filled is
    // 50 * 30 / 200 = 7 and the percentage 25.
    uint64_t part = done > total_ ? total_ : done;
    int filled = static_cast<int>(part * kWidth / total_);
    line += "[" + std::string(static_cast<size_t>(filled), '#') +
            std::string(static_cast<size_t>(kWidth - filled), '.') + "] " +
            std::to_string(part * 100 / total_) + "%  ";
  }
  line += std::to_string(entries) + " entries\x1b[K";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  drawn_ = true;
}

void ProgressBar::clear() {
  if (!drawn_) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
}
