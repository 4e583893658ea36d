// The launcher's bounded waits: one step repeated on the Clock (clock.h) until it
// is done, a request to end comes, or the wait's limit has passed.
#pragma once

#include <chrono>
#include <functional>

#include "cmd/kiv-desktop/clock.h"

namespace kiv::desktop {

/// How a pollWithin ended.
enum class PollEnd { done, requested, timedOut };

/// Runs `step` at once and then after each pause of `interval` until it
/// returns true (done). A request to end (clock.stopRequest), looked at before
/// each step, ends the wait (requested). After a step that was not done, the
/// wait ends once the clock has passed `limit`, counted from the call
/// (timedOut): a step taken at the very moment the limit runs out is not the
/// last, and the last pause is always followed by a step.
PollEnd pollWithin(const Clock& clock, std::chrono::milliseconds limit,
                   std::chrono::milliseconds interval, const std::function<bool()>& step);

}  // namespace kiv::desktop
