#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "cmd/kiv-desktop/seams.h"
#include "cmd/kiv-desktop/startup.h"

namespace kiv::desktop {

/// How long a launcher waits for another one that is starting the service
/// of the same port: that one's start-up limit, and a margin.
inline constexpr std::chrono::milliseconds kPortLockWaitLimit = kStartupLimit + std::chrono::seconds(5);
/// The pause between two attempts at the port's lock.
inline constexpr std::chrono::milliseconds kPortLockRetryInterval{20};

/// The default command: make sure a service answers at host:port, open it in
/// the browser and supervise it until the end. Returns the exit code; when a
/// request to end came outside supervision, exitCodeFor that request, after
/// the service was stopped and without a browser, PID file or alert.
int launch(const std::string& host, int64_t port, bool openBrowser, const std::string& workspace);

}  // namespace kiv::desktop
