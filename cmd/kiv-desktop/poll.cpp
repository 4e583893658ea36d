#include "cmd/kiv-desktop/poll.h"

namespace kiv::desktop {

PollEnd pollWithin(const Seams& seams, std::chrono::milliseconds limit,
                   std::chrono::milliseconds interval, const std::function<bool()>& step) {
  const auto deadline = seams.now() + limit;
  for (;;) {
    if (seams.stopRequest()) return PollEnd::requested;
    if (step()) return PollEnd::done;
    if (seams.now() > deadline) return PollEnd::timedOut;
    seams.sleep(interval);
  }
}

}  // namespace kiv::desktop
