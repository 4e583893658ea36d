// The launcher's default command (launch); portable.
#pragma once

#include "cmd/kiv-desktop/options.h"
#include "cmd/kiv-desktop/launch_effects.h"

namespace kiv::desktop {

/// The default command: make sure a service answers at options.host:port,
/// open it in the browser (unless options.noOpen) and supervise it until the
/// end. Returns the exit code, or exitCodeFor a request to end that came
/// outside supervision; a launch cut short by one starts nothing further and
/// shows no alert of its own failure. Whichever way it ends, the service it
/// started, its PID file and the port's lock go with it.
int launch(const Options& options, const LaunchEffects& effects);

}  // namespace kiv::desktop
