#pragma once

#include <cstdint>
#include <string>

namespace kiv {

/// The -stop command: ends the service an earlier launch recorded in the PID
/// file, if it still answers at host:port. Returns the exit code.
int stopServer(const std::string& host, int64_t port);

}  // namespace kiv
