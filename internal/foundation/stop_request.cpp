// A request to end, posted once and waited for by sleeps, dialogs and starts.
// Portable.
#include "internal/foundation/stop_request.h"

#include <utility>

namespace kiv {

void StopRequest::post(StopSignal signal) {
  {
    std::lock_guard lock(mu_);
    if (signal_) return;
    signal_ = signal;
  }
  cv_.notify_all();
  std::lock_guard lock(actionsMu_);
  for (Action& action : actions_) {
    if (action.run) std::exchange(action.run, nullptr)();
  }
}

std::optional<StopSignal> StopRequest::signal() const {
  std::lock_guard lock(mu_);
  return signal_;
}

bool StopRequest::sleepFor(std::chrono::milliseconds duration) const {
  std::unique_lock lock(mu_);
  return !cv_.wait_for(lock, duration, [&] { return signal_.has_value(); });
}

Registration StopRequest::onRequest(std::function<void()> action) {
  std::list<Action>::iterator it;
  {
    std::lock_guard lock(actionsMu_);
    it = actions_.insert(actions_.end(), Action{std::move(action)});
  }
  // A request that came before the action was listed would never run it.
  if (requested()) {
    std::lock_guard lock(actionsMu_);
    if (it->run) std::exchange(it->run, nullptr)();
  }
  return Registration([this, it] {
    std::lock_guard lock(actionsMu_);
    actions_.erase(it);
  });
}

Result<Registration> subscribeStopRequest(std::shared_ptr<StopRequest> request) {
  return subscribeStopSignals(
      [request = std::move(request)](StopSignal signal) { request->post(signal); });
}

}  // namespace kiv
