// The fake service's few system-specific operations, in fake_service_posix.cpp
// and fake_service_windows.cpp. Texts are UTF-8.
#pragma once

#include <string>
#include <vector>

#include "internal/foundation/error.h"

namespace fakeservice {

/// The fake's program, given its arguments with the program itself first.
int fakeServiceMain(const std::vector<std::string>& argv);

/// What a read of standard input gives at once: "eof", "data", "error", or
/// "waiting" when nothing arrives within a short time (an open pipe, a console).
std::string stdinState();

/// Facts only this system has, each a line ending in "\n" (Windows: the
/// show-window request of the startup information, whether there is a console).
std::string systemFacts();

/// This process's id.
long long ownPid();

/// From now on interrupt and termination requests (SIGINT and SIGTERM; the
/// console control events on Windows) are ignored.
void ignoreTermination();

/// Starts a daemon that sleeps `sleepMs` and exits, its standard streams on
/// the null device: POSIX: a fork, a session of its own, a second fork, and
/// the middle process ends (the daemon's parent is gone); Windows: a copy of
/// this program, whose mode the caller has set to "sleep". Returns its id.
kiv::Result<long long> startDaemon(long long sleepMs);

/// Ignores SIGHUP and SIGTERM here and sends both to this process's group
/// (POSIX); nothing on Windows.
void signalOwnGroup();

/// POSIX: replaces this program with itself run with `argv` (the program
/// itself first), keeping its process id, as a wrapper that execs the real
/// server does. Returns only on failure; Windows has no such call.
kiv::Error execSelf(const std::vector<std::string>& argv);
/// POSIX: fork(): 0 in the new process, its id in this one, -1 on failure.
/// Windows: -1.
long long forkWorker();

/// POSIX: a port whose last connections still wait out TIME_WAIT can be
/// listened on again at once, as the real service does. Not on Windows, where
/// the option would let another program take a port in use.
bool reuseAddressWhenListening();

}  // namespace fakeservice
