// Opening the service's page, or telling the user where to find it.
#pragma once

#include <string>

#include "cmd/kiv-desktop/launch_effects.h"

namespace kiv::desktop {

/// Opens `address` in the browser: 0. If the browser cannot be launched, an
/// alert names the address to visit by hand and the reason: 1.
int openOrReport(const std::string& address, const LaunchEffects& effects = LaunchEffects{});

}  // namespace kiv::desktop
