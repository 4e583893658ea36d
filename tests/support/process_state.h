// Test support: whether a process, by id, is still alive.
#pragma once

#include <chrono>

#include "tests/support/poll.h"

namespace kivtest {

/// Whether the process with this id has ended (a zombie counts as ended).
bool processGone(int pid);

/// The id of the process's parent (POSIX, from /proc/<pid>/stat); -1 when it
/// cannot be told, and always on Windows.
int parentOf(int pid);

/// Waits until processGone(pid) or the deadline; returns processGone(pid).
inline bool waitUntilGone(int pid, std::chrono::milliseconds timeout) {
  return pollUntil(timeout, [pid] { return processGone(pid); });
}

}  // namespace kivtest
