// What the service's listener does differently on Windows.
#ifndef _WIN32
#error "os_windows.cpp is for Windows builds"
#endif

#include "cmd/kiv/os.h"

namespace kiv::service {

// On Windows SO_REUSEADDR lets a second socket bind a port that is already in
// use and take over its connections, so the default (exclusive enough) stays.
bool reuseAddressWhenListening() { return false; }

}  // namespace kiv::service
