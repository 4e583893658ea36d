// The console control handler's decision, visible to its tests: Wine delivers
// only Ctrl+C to a program, so the other events are checked on this function.
#pragma once

#include <chrono>

namespace kiv {

/// How long the handler of a close, log-off or shutdown event holds on after
/// telling the subscriber, since the system ends the process once it returns.
inline constexpr std::chrono::seconds kTerminationHold{5};

/// What the registered handler does with a console control event: when the
/// event asks the process to end and a subscription exists, runs its callback
/// (Ctrl+C and Ctrl+Break as an interrupt, close, log-off and shutdown as a
/// termination), holds on for `hold` after a termination, and returns true.
/// Otherwise returns false at once, leaving the event to the system.
bool handleConsoleControl(unsigned long event, std::chrono::milliseconds hold);

}  // namespace kiv
