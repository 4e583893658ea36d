// What process.cpp shares with process_linux.cpp and process_windows.cpp; no
// other file includes it.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "internal/foundation/process.h"

namespace kiv {

/// A started child: the record of its end, kept the same way on every system
/// (process.cpp), and the system's own part (Os).
struct Process::Impl {
  /// Each system's: what the owner's end does to the child.
  ~Impl();

  int pid = 0;
  bool inJob = false;
  std::optional<PipeReader> out;
  std::optional<PipeReader> err;

  /// Guards what follows. kill() holds it while it signals, so the end cannot
  /// be recorded between its check and the signal.
  std::mutex mutex;
  /// Notified when an observer is done.
  std::condition_variable observerDone;
  /// Whether a thread is watching for the end (observeEnd, peekEnd); only one
  /// at a time does, since a guardian's report of the end arrives once.
  bool observing = false;
  bool ended = false;
  ExitStatus status;

  struct Os;
  std::unique_ptr<Os> os;

  /// Process::kill(): signalChild() unless the end has been recorded.
  Result<void> killUnlessEnded();

  // Each system's part (process_linux.cpp, process_windows.cpp).

  /// Blocks until the child has ended. Runs without the lock, as the one
  /// observer.
  Result<ExitStatus> observeEnd();
  /// The end if it has come; does not block. Runs without the lock, as the
  /// one observer.
  std::optional<ExitStatus> peekEnd();
  /// Kills the child; runs with the lock held, before the end is recorded.
  Result<void> signalChild();
  /// Process::killGroup(); runs without the lock.
  Result<void> killTree();
};

}  // namespace kiv
