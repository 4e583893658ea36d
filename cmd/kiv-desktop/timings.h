// Every deadline and pause of the launcher, in one place. Each wait is bounded
// by one of these; none is a guess at how long something "usually" takes.
#pragma once

#include <chrono>

namespace kiv::desktop {

/// The limit for one health probe's whole exchange, redirects included.
inline constexpr std::chrono::milliseconds kProbeTimeLimit{1000};

/// How long a just-started service has to answer its health path.
inline constexpr std::chrono::seconds kStartupLimit{30};
/// The pause between two passes of the start-up wait.
inline constexpr std::chrono::milliseconds kStartupPollInterval{150};

/// How long a launcher waits for another one that is starting the service of
/// the same port: that one's start-up limit, and a margin.
inline constexpr std::chrono::milliseconds kPortLockWaitLimit =
    kStartupLimit + std::chrono::seconds(5);
/// The pause between two attempts at the port's lock.
inline constexpr std::chrono::milliseconds kPortLockRetryInterval{20};

/// How long the exit watcher keeps waiting for the end of the service's output
/// once the service itself has ended (a process it started may hold the pipe).
inline constexpr std::chrono::milliseconds kOutputDrainLimit{2000};

/// How long supervision waits for the service's end after stopping it.
inline constexpr std::chrono::milliseconds kStoppedServiceWait{5000};

/// How long the release waits for the service's tree to be ended (POSIX: for
/// the guardian to have killed and reaped it). After that the launcher kills
/// what it can reach of the tree itself and goes on.
inline constexpr std::chrono::milliseconds kReleaseLimit{3000};

/// How long the stop command waits for the port to fall silent once it has
/// ended the recorded service.
inline constexpr std::chrono::seconds kStopWaitLimit{10};
/// The pause between two probes of the stop command's wait.
inline constexpr std::chrono::milliseconds kStopPollInterval{150};

/// How long a desktop notification may take to be sent. notify-send waits for
/// the notification daemon's answer, and one that does not answer held it
/// for 75 seconds; it is ended after this, and the launcher goes on.
inline constexpr std::chrono::milliseconds kNotificationLimit{5000};

}  // namespace kiv::desktop
