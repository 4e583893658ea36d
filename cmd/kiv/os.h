// The few things the service does differently per system; the rest of it is
// portable. Implemented in os_posix.cpp and os_windows.cpp.
#pragma once

namespace kiv::service {

/// Whether the listening socket sets SO_REUSEADDR before it binds.
bool reuseAddressWhenListening();

}  // namespace kiv::service
