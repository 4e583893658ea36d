// The started service: its process, the tail of its output, the one exit
// result its watcher posts, and the release action that ends it with the
// launcher.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/kiv-desktop/service/tail_buffer.h"
#include "cmd/kiv-desktop/timings.h"
#include "internal/foundation/error.h"
#include "internal/foundation/one_slot.h"
#include "internal/foundation/process.h"

namespace kiv::desktop {

/// What the exit watcher posts: nothing for a clean end (exit code 0), else
/// the error that describes the end.
using ExitResult = std::optional<Error>;

/// The placeholder for a service that printed nothing but white space.
inline constexpr std::string_view kNoOutput = "（进程没有输出）";

/// The largest single read of the output copier, and so the largest write it
/// hands the tail: a quarter of the service's output pipe (1 MiB on Linux
/// where the kernel allows it), and the copier's only buffer.
inline constexpr size_t kCopyChunkBytes = 256 * 1024;

/// "exit status N" (N in hexadecimal from 0x10000 up, so crash codes read as
/// such), "signal: <description>" for a death by signal; nothing for success.
ExitResult exitResultOf(const ExitStatus& status);

/// An exit result as messages show it: its text, or "<nil>" for a clean end.
std::string exitResultText(const ExitResult& result);

/// The tail as messages show it: without white space at either end, or
/// kNoOutput when nothing is left.
std::string outputForMessage(std::string_view tail);

/// One started service.
struct serverProcess {
  /// The running service; null only in records that tests build by hand.
  std::shared_ptr<Process> cmd;
  std::shared_ptr<tailBuffer> tail = std::make_shared<tailBuffer>(kOutputTailBytes);
  /// Receives the one exit result.
  std::shared_ptr<OneSlot<ExitResult>> done = std::make_shared<OneSlot<ExitResult>>();
  /// Ends the service (and what it started) if it still runs; run it once,
  /// when the launcher is done with the service.
  std::function<void()> release = [] {};
  mutable std::mutex mu;
  bool wasStopped = false;

  /// The service's process id; 0 when there is no process.
  int pid() const;
  /// Marks the service stopped and kills it, without waiting; its end arrives
  /// in `done`. Never reaches another process, also after the end was seen.
  Result<void> stop();
  /// Whether stop() was called.
  bool stopped() const;
  /// outputForMessage of the tail.
  std::string output() const;
};

/// The service's environment from the launcher's `entries` ("NAME=value").
/// With Windows rules, names that differ only in letter case are reduced to
/// their last occurrence, and SYSTEMROOT is added with `systemRoot` when no
/// variable of that name is there. Otherwise the entries as they are.
std::vector<std::string> serviceEnvironment(const std::vector<std::string>& entries,
                                            bool windowsRules, std::string_view systemRoot);

/// Finds the service and starts it: hidden, on `host`:`port`, in `workspace`
/// (else KivHome/workspace), its output into the tail, bound to the launcher's
/// lifetime, watched by the exit watcher. Errors: the discovery error, or
/// "无法启动 <path>: <cause>". `heldLock` (POSIX; null for none) is a lock
/// that the binding keeps until the service and all it started are gone, also
/// when the launcher dies first. `request` (null for none), once it comes,
/// cuts short the wait for the service's start (POSIX: the guardian's first
/// report): the service's tree is ended then, and the start fails with
/// "无法启动 <path>: " and kStartAbandoned.
Result<std::unique_ptr<serverProcess>> startServer(const std::string& host, int64_t port,
                                                   const std::string& workspace,
                                                   const LockHandle* heldLock = nullptr,
                                                   StopRequest* request = nullptr);

/// startServer with the service program given instead of found.
Result<std::unique_ptr<serverProcess>> startServerProgram(const std::string& program,
                                                          const std::string& host, int64_t port,
                                                          const std::string& workspace,
                                                          const LockHandle* heldLock = nullptr,
                                                          StopRequest* request = nullptr);

}  // namespace kiv::desktop
