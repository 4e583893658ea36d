// The few system-specific parts of the test child runner, in child_posix.cpp
// and child_windows.cpp; everything else goes through kiv::Process.
#pragma once

#include "internal/foundation/process.h"

namespace kivtest {

/// SIGINT; on Windows CTRL_BREAK_EVENT to the child's process group.
void sendInterrupt(kiv::Process& process);

/// Whether interrupt() needs the child to lead a process group of its own
/// (Windows: the console control event addresses a group).
bool interruptNeedsOwnGroup();

/// SIGTERM; on Windows TerminateProcess with exit code 1.
void sendTermination(kiv::Process& process);

}  // namespace kivtest
