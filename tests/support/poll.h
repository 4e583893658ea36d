// Test support: waiting for something another process or thread does, bounded
// by a deadline.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace kivtest {

/// Calls `done` until it returns true or `limit` has passed, pausing
/// `interval` between calls; a zero interval only yields the processor.
/// `done` runs at least once. Returns whether it returned true.
inline bool pollUntil(std::chrono::milliseconds limit, const std::function<bool()>& done,
                      std::chrono::milliseconds interval = std::chrono::milliseconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (interval.count() > 0) {
      std::this_thread::sleep_for(interval);
    } else {
      std::this_thread::yield();
    }
  }
  return true;
}

}  // namespace kivtest
