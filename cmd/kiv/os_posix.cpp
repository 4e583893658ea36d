// What the service's listener does differently on POSIX.
#ifdef _WIN32
#error "os_posix.cpp is for POSIX builds"
#endif

#include "cmd/kiv/os.h"

namespace kiv::service {

// Lets a restarted service bind its port while connections of the previous
// run sit in TIME_WAIT; on POSIX it never lets two listeners share a port.
bool reuseAddressWhenListening() { return true; }

}  // namespace kiv::service
