// The end of the user's session (sign-out, shutdown, restart) as the launcher
// learns of it. On Windows a program without a console is told only through a
// top-level window, so the launcher keeps one, hidden, for as long as it runs;
// on Linux the session's end reaches it as a termination signal and nothing
// here is needed.
#pragma once

#include <chrono>
#include <memory>

#include "internal/foundation/error.h"
#include "internal/foundation/registration.h"
#include "internal/foundation/stop_request.h"

namespace kiv::desktop {

/// How long the window holds the end of the session back while the launcher
/// tears down. Windows gives a window about 5 seconds to answer before it
/// ends the program (or asks the user about it); this stays well inside that.
inline constexpr std::chrono::milliseconds kSessionEndHold{3000};

/// The shutdown level the launcher asks for: one above the default (0x280)
/// that its service keeps, so the system reaches the launcher first. No
/// higher: 0x300 and up is for programs that must go before everything
/// else, which the launcher need not.
inline constexpr unsigned long kShutdownLevel = 0x281;

/// Windows: raises the process's shutdown level (kShutdownLevel, without the
/// retry dialog) and starts a thread that owns one hidden top-level window.
/// The window answers WM_QUERYENDSESSION with yes at once and on
/// WM_ENDSESSION (the session does end) posts StopSignal::sessionEnd into
/// `request`, then holds on until the returned registration ends, at most
/// `hold`: the system may end the process as soon as the window answers, so
/// the registration is to end once the launcher's teardown is done. WM_CLOSE
/// posts StopSignal::termination and leaves the window in place.
/// POSIX: nothing.
Result<Registration> watchSessionEnd(std::shared_ptr<StopRequest> request,
                                     std::chrono::milliseconds hold = kSessionEndHold);

/// Whether the session may be ending now (Windows: SM_SHUTTINGDOWN, or the
/// session window was asked WM_QUERYENDSESSION and no WM_ENDSESSION has
/// called the end off since). Always false on POSIX.
bool sessionEnding();

}  // namespace kiv::desktop
