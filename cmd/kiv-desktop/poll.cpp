// The rule of every bounded wait of the launcher (pollWithin). Portable.
#include "cmd/kiv-desktop/poll.h"

namespace kiv::desktop {

PollEnd pollWithin(const Clock& clock, std::chrono::milliseconds limit,
                   std::chrono::milliseconds interval, const std::function<bool()>& step) {
  const auto deadline = clock.now() + limit;
  for (;;) {
    if (clock.stopRequest()) return PollEnd::requested;
    if (step()) return PollEnd::done;
    if (clock.now() > deadline) return PollEnd::timedOut;
    clock.sleep(interval);
  }
}

}  // namespace kiv::desktop
