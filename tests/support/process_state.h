// Test support: whether a process, by id, is still alive.
#pragma once

#include <chrono>
#include <thread>

namespace kivtest {

/// Whether the process with this id has ended (a zombie counts as ended).
bool processGone(int pid);

/// Waits until processGone(pid) or the deadline; returns processGone(pid).
inline bool waitUntilGone(int pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!processGone(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace kivtest
