// The real effects of a launch, their waits and dialogs cut short by a request
// to end. Portable.
#include "cmd/kiv-desktop/launch_effects.h"

namespace kiv::desktop {

LaunchEffects LaunchEffects::forRequest(std::shared_ptr<StopRequest> request) {
  LaunchEffects effects;
  effects.clock = clockFor(request);
  effects.alert = [request](std::string_view title, std::string_view message) {
    desktop::alert(title, message, request.get());
  };
  effects.subscribeStopSignals = [request](StopSignalCallback onSignal) -> Result<Registration> {
    return request->onRequest(
        [request, onSignal = std::move(onSignal)] { onSignal(*request->signal()); });
  };
  // The start's own wait (for the service to have started at all) ends when
  // the request comes, too.
  effects.startService = [request](const Options& o, const PortLock* lock) {
    return startServer(o.host, o.port, o.workspace, lock ? lock->heldLock() : nullptr,
                       request.get());
  };
  return effects;
}

}  // namespace kiv::desktop
