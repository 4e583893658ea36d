// The service's HTTP server.
#pragma once

#include <functional>
#include <string>

#include "cmd/kiv/options.h"
#include "internal/foundation/error.h"

namespace kiv::service {

/// Listens on options.host (every address a name resolves to) and
/// options.port, calls `onListening` with the service address once it is
/// listening, and serves "/", "/api/health" and errors until the process is
/// asked to end. The error, when it cannot listen, reads
/// "cannot listen on HOST:PORT: <cause>".
Result<void> serve(const ServiceOptions& options,
                   const std::function<void(const std::string& address)>& onListening);

}  // namespace kiv::service
