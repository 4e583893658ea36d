// The launcher's long wait once the service is up.
#pragma once

#include "cmd/kiv-desktop/launch_effects.h"
#include "cmd/kiv-desktop/service/server_process.h"

namespace kiv::desktop {

/// What supervision makes of the service's end.
enum class ServiceEnd {
  quiet,  ///< the launcher ends with 0 and says nothing
  crash,  ///< "Kiv 异常退出", then the launcher ends with 1
};

/// The service ended with `result`. A crash is an end with an error that the
/// launcher did not cause (`stoppedByLauncher`), while no request to end has
/// come (`requested`) and the user's session is not ending
/// (`sessionEnding`): the service, a console program, gets its own log-off
/// event at a session's end and dies of it, maybe before the launcher hears
/// of that end, and the user signing out must not be shown a crash. For the
/// same reason an end with STATUS_CONTROL_C_EXIT (0xC000013A), which only the
/// system's console events give the service, is never a crash.
ServiceEnd judgeServiceEnd(const ExitResult& result, bool stoppedByLauncher, bool requested,
                           bool sessionEnding);

/// Waits for an interrupt or termination request or the service's end,
/// whichever comes first. A request stops the service, waits up to
/// effects.stoppedServiceWait for its end and returns 0. An end that
/// judgeServiceEnd takes for a crash first releases the service (what it
/// started ends too), then shows the alert "Kiv 异常退出" with the exit result
/// and the output and returns 1 once it is dismissed; any other end returns 0.
int supervise(serverProcess& service, const LaunchEffects& effects = LaunchEffects{});

}  // namespace kiv::desktop
