// guardianCommandLine on Windows, where a service has no guardian.
#ifndef _WIN32
#error "service_origin_windows.cpp is for Windows builds"
#endif

#include "cmd/kiv-desktop/service/service_origin.h"

namespace kiv::desktop {

// The service of a launcher is a member of its job, not the child of a
// process of its own: its arguments are all there is to go by.
std::optional<std::vector<std::string>> guardianCommandLine(int64_t) { return std::nullopt; }

}  // namespace kiv::desktop
