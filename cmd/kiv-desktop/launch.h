#pragma once

#include <cstdint>
#include <string>

namespace kiv {

/// The default command: make sure a service answers at host:port, open it in
/// the browser and supervise it until the end. Returns the exit code.
int launch(const std::string& host, int64_t port, bool openBrowser, const std::string& workspace);

}  // namespace kiv
