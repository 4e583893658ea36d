// The end of the session on POSIX systems: it comes as SIGTERM, which the stop
// signals already take, so there is nothing to watch.
#ifdef _WIN32
#error "session_end_posix.cpp is for POSIX builds"
#endif

#include "cmd/kiv-desktop/os/session_end.h"

namespace kiv::desktop {

Result<Registration> watchSessionEnd(std::shared_ptr<StopRequest>, std::chrono::milliseconds) {
  return Registration();
}

bool sessionEnding() { return false; }

}  // namespace kiv::desktop
