// Test support (POSIX): a daemon as services make them, for the tests of what
// outlives a launcher.
#pragma once

#include "internal/foundation/error.h"

namespace kivtest {

/// Starts a daemon that sleeps `sleepMs` and ends: a fork, a session of its
/// own, a second fork, and the middle process ends, so the daemon's parent is
/// gone; its standard streams are on the null device. Returns its id once the
/// middle process has been reaped. Call it before the program starts any
/// thread: the forked processes do more than async-signal-safe calls.
kiv::Result<long long> startDaemon(long long sleepMs);

}  // namespace kivtest
