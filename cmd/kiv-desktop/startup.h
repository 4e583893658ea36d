// The wait for a just-started service to answer its health path.
#pragma once

#include <chrono>
#include <string>

#include "cmd/kiv-desktop/launch_effects.h"
#include "cmd/kiv-desktop/service/server_process.h"
#include "cmd/kiv-desktop/timings.h"
#include "internal/foundation/error.h"

namespace kiv::desktop {

/// Probes `address` at once and then after each pause until it answers
/// (success; an answer from another user's listener does not count, see
/// probeOwner), the service ends (its exit result is taken: "kiv 在启动过程中退出：
/// <exit result>\n\n<output>") or kStartupLimit has passed ("等待 <address>
/// 响应超时（30s）\n\n<output>"). Gives up with an error of its own as soon
/// as effects.clock.stopRequest().
Result<void> waitForStartup(serverProcess& service, const std::string& address,
                            const LaunchEffects& effects = LaunchEffects{});

}  // namespace kiv::desktop
