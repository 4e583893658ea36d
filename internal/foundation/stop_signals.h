// The requests to end the process: SIGINT and SIGTERM on POSIX, the console
// control events on Windows (and, for a program that watches for it, the end
// of the user's session). Implemented in stop_signals_posix.cpp and
// stop_signals_windows.cpp.
#pragma once

#include <functional>
#include <string_view>

#include "internal/foundation/error.h"
#include "internal/foundation/registration.h"

namespace kiv {

enum class StopSignal {
  interrupt,    ///< SIGINT; Ctrl+C and Ctrl+Break on Windows
  termination,  ///< SIGTERM; console close, log-off and shutdown on Windows
  /// Windows: the user's session ends (sign-out, shutdown, restart), as told
  /// to a top-level window by WM_ENDSESSION. A termination whose end is a
  /// normal one: the process exits with 0. Never subscribed to here; a
  /// program that watches for it posts it itself.
  sessionEnd,
};

/// "interrupt", "termination" or "session end".
inline std::string_view stopSignalName(StopSignal signal) {
  switch (signal) {
    case StopSignal::interrupt:
      return "interrupt";
    case StopSignal::termination:
      return "termination";
    case StopSignal::sessionEnd:
      break;
  }
  return "session end";
}

/// POSIX: blocks SIGINT and SIGTERM in the calling thread and so in every
/// thread it starts from now on; only a subscription's own waiter takes them
/// then, and one that comes while nobody subscribes waits for the next
/// subscription. Call it first thing in main, before any thread exists.
/// Nothing on Windows.
void blockStopSignals();

/// For a process that could not subscribe: POSIX unblocks SIGINT and SIGTERM
/// in the calling thread, so that their default action ends the process
/// instead of leaving them pending for ever. Nothing on Windows, where a
/// handler that could not be installed leaves the system's default in place.
void restoreStopSignalDefaults();

/// The exit code of a process that ends the way an unhandled `signal` would
/// end it: 128 + the signal's number on POSIX, STATUS_CONTROL_C_EXIT
/// (0xC000013A) on Windows. endAsSignalIfOne (in main) turns it into that end.
/// 0 for the end of the session, which is no failure of anyone's.
int exitCodeFor(StopSignal signal);

/// POSIX: for an exit code from exitCodeFor, ends the process by that signal
/// with its default action, so the caller sees a death by the signal; returns
/// for any other code. Nothing on Windows, whose exit code says it all.
void endAsSignalIfOne(int exitCode);

/// What a subscriber to the stop signals runs for each request.
using StopSignalCallback = std::function<void(StopSignal)>;

/// While the returned registration lives, each interrupt or termination
/// request runs `onSignal` instead of ending the process, on a thread of the
/// subscription's (POSIX) or the system's (Windows). One subscription per
/// process at a time; once the registration has ended, the callback never
/// runs again.
///
/// On Windows the system ends the process as soon as the handler of a close,
/// log-off or shutdown event returns, so after the callback that handler holds
/// on for up to 5 seconds: time for the main flow to tear down and return from
/// main, which ends the process with the program's own exit code.
Result<Registration> subscribeStopSignals(StopSignalCallback onSignal);

}  // namespace kiv
