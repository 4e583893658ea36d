// The launcher's command line to a command: -version, -stop (stopServer) or the
// launch, each with its record of effects. Portable.
#include "cmd/kiv-desktop/run.h"

#include <memory>

#include "cmd/kiv-desktop/launch.h"
#include "cmd/kiv-desktop/options.h"
#include "cmd/kiv-desktop/os/session_end.h"
#include "cmd/kiv-desktop/launch_effects.h"
#include "cmd/kiv-desktop/stop_effects.h"
#include "cmd/kiv-desktop/stop.h"
#include "internal/foundation/console.h"
#include "internal/foundation/stop_request.h"
#include "internal/foundation/stop_signals.h"
#include "internal/foundation/version.h"

namespace kiv::desktop {

int run(const std::vector<std::string>& args) {
  Result<CommandLine> parsed = parseCommandLine(args);
  if (!parsed.ok()) {
    writeStderr(parsed.error().message() + "\n" + usageText());
    return 2;
  }
  if (parsed.value().helpRequested) {
    writeStderr(usageText());
    return 2;
  }
  const Options& o = parsed.value().options;
  if (o.version) {
    writeStdout("kiv-desktop " + std::string(kVersion) + "\n");
    return 0;
  }
  // Both commands answer a request to end at every moment of their run.
  // Should the subscription fail (a thread or the signal mask that cannot be
  // had, a console handler the system refuses), the request is left to the
  // system's default action, which ends the launcher, and the job binding
  // ends the service with it; kept blocked, Ctrl+C would be ignored for the
  // whole run.
  auto request = std::make_shared<StopRequest>();
  Result<Registration> subscription = subscribeStopRequest(request);
  if (!subscription.ok()) restoreStopSignalDefaults();
  // The end of the session, a request of the same kind (Windows: a program
  // without a console learns of it only this way). Ending this registration
  // lets the session go on ending, so it ends when run returns, once the
  // command's teardown is done. Without it the command runs on as before.
  const Result<Registration> sessionEnd = watchSessionEnd(request);
  if (o.stop) return stopServer(o.host, o.port, StopEffects::forRequest(request));
  return launch(o, LaunchEffects::forRequest(request));
}

}  // namespace kiv::desktop
