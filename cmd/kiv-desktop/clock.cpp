// The real clock of a run, its pauses cut short by a request to end. Portable.
#include "cmd/kiv-desktop/clock.h"

namespace kiv::desktop {

Clock clockFor(std::shared_ptr<StopRequest> request) {
  Clock clock;
  clock.sleep = [request](std::chrono::milliseconds d) { (void)request->sleepFor(d); };
  clock.stopRequest = [request] { return request->signal(); };
  return clock;
}

}  // namespace kiv::desktop
