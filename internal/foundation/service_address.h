// The address of the service on the loopback web server, as the launcher
// probes it and the service prints it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kiv {

/// "http://HOST:PORT", the host in brackets when it contains a colon. The host
/// is used as given (no trimming, no check); the port is written in decimal,
/// sign included.
std::string baseURL(std::string_view host, int64_t port);

}  // namespace kiv
