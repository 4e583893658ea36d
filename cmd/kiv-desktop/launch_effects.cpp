#include "cmd/kiv-desktop/launch_effects.h"

namespace kiv::desktop {

Seams Seams::forRequest(std::shared_ptr<StopRequest> request) {
  Seams seams;
  seams.sleep = [request](std::chrono::milliseconds d) { (void)request->sleepFor(d); };
  seams.alert = [request](std::string_view title, std::string_view message) {
    desktop::alert(title, message, request.get());
  };
  seams.subscribeStopSignals = [request](StopSignalCallback onSignal) -> Result<Registration> {
    return request->onRequest(
        [request, onSignal = std::move(onSignal)] { onSignal(*request->signal()); });
  };
  seams.stopRequest = [request] { return request->signal(); };
  // The start's own wait (for the service to have started at all) ends when
  // the request comes, too.
  seams.startService = [request](const Options& o, const PortLock* lock) {
    return startServer(o.host, o.port, o.workspace, lock ? lock->heldLock() : nullptr,
                       request.get());
  };
  return seams;
}

}  // namespace kiv::desktop
