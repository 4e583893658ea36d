// The launcher's long wait once the service is up.
#pragma once

#include "cmd/kiv-desktop/seams.h"
#include "cmd/kiv-desktop/service/server_process.h"

namespace kiv::desktop {

/// Waits for an interrupt or termination request or the service's end,
/// whichever comes first. A request stops the service, waits up to
/// seams.stoppedServiceWait for its end and returns 0. An end with an error
/// that the launcher did not cause first releases the service (what it
/// started ends too), then shows the alert "Kiv 异常退出" with the exit result
/// and the output and returns 1 once it is dismissed; any other end returns 0.
int supervise(serverProcess& service, const Seams& seams = Seams{});

}  // namespace kiv::desktop
