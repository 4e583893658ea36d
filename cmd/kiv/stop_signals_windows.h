// The console control handler's decision, visible to its test: Wine cannot
// deliver Ctrl+Break, close, log-off or shutdown events to a program.
#pragma once

namespace kiv::service {

/// For a console control event: when it asks the process to end (Ctrl+C,
/// Ctrl+Break, close, log-off, shutdown) and a StopRequests watch exists,
/// posts its stop action and returns true; otherwise returns false, leaving
/// the event to the system's default handling.
bool postStopRequest(unsigned long event);

}  // namespace kiv::service
