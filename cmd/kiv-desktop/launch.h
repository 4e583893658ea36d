#pragma once

#include <cstdint>
#include <string>

#include "cmd/kiv-desktop/seams.h"

namespace kiv::desktop {

/// The default command: make sure a service answers at host:port, open it in
/// the browser and supervise it until the end. Returns the exit code; when a
/// request to end came outside supervision, exitCodeFor that request, after
/// the service was stopped and without a browser, PID file or alert.
int launch(const std::string& host, int64_t port, bool openBrowser, const std::string& workspace,
           const Seams& seams);

}  // namespace kiv::desktop
