// The request to end the process, as the main flow sees it: the first
// interrupt or termination that arrived, a sleep it cuts short, and actions
// that run the moment it comes (to close a dialog the main flow is blocked in).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

#include "internal/foundation/registration.h"
#include "internal/foundation/stop_signals.h"

namespace kiv {

class StopRequest {
 public:
  StopRequest() = default;
  StopRequest(const StopRequest&) = delete;
  StopRequest& operator=(const StopRequest&) = delete;

  /// Records `signal` unless a request was already recorded, wakes every
  /// sleep and runs every action once. Any thread.
  void post(StopSignal signal);

  /// The first request, if one came.
  std::optional<StopSignal> signal() const;
  bool requested() const { return signal().has_value(); }

  /// Sleeps for `duration` or until a request comes, whichever is first.
  /// Returns false when a request cut it short (or had come before).
  bool sleepFor(std::chrono::milliseconds duration) const;

  /// Runs `action` on the posting thread when a request comes, or at once
  /// (on this thread) if one came already; at most once. The action is
  /// forgotten when the returned registration ends, and once that has
  /// happened it is neither running nor will it run. The registration must
  /// end before this request is destroyed.
  Registration onRequest(std::function<void()> action);

 private:
  struct Action {
    std::function<void()> run;
  };

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::optional<StopSignal> signal_;
  // Held while actions run, and by a registration that forgets its action, so
  // that an action never runs after its registration has ended.
  std::mutex actionsMu_;
  std::list<Action> actions_;
};

/// Subscribes to the process's stop signals for as long as the returned
/// registration lives, posting each into `request`.
Result<Registration> subscribeStopRequest(std::shared_ptr<StopRequest> request);

}  // namespace kiv
