// The launcher's -stop command (stopServer). Portable.
#pragma once

#include <cstdint>
#include <string>

#include "cmd/kiv-desktop/stop_effects.h"

namespace kiv::desktop {

/// The -stop command: ends the service an earlier launch recorded in the PID
/// file, if it still answers at host:port; all it does goes through
/// `effects`. Returns the exit code; when a request to end comes while it
/// waits for the port to close, at once exitCodeFor that request.
int stopServer(const std::string& host, int64_t port, const StopEffects& effects);

}  // namespace kiv::desktop
