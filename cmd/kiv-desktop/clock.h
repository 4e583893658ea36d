// The time of the launcher's commands: the clock, the pauses and the request
// to end that cuts them short. Both commands' records of effects hold one
// (launch_effects.h, stop_effects.h), so tests run every wait on a fake clock.
// Portable.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "internal/foundation/stop_request.h"
#include "internal/foundation/stop_signals.h"

namespace kiv::desktop {

struct Clock {
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
  std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
  };
  /// The request to end the process, once one came.
  std::function<std::optional<StopSignal>()> stopRequest = [] {
    return std::optional<StopSignal>();
  };
};

/// The real clock of a run whose requests to end come through `request`:
/// a pause ends early when one comes.
Clock clockFor(std::shared_ptr<StopRequest> request);

}  // namespace kiv::desktop
