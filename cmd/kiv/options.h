// The service's command line: the options the launcher passes ("--web
// --web-host H --web-port P --no-open"), one or two dashes, a value either
// after "=" or as the next argument.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/foundation/error.h"

namespace kiv::service {

struct ServiceOptions {
  std::string host = "127.0.0.1";
  /// 0 asks the system for any free port.
  uint16_t port = 30141;
  /// Accepted for the launcher's sake; the service never opens a browser.
  bool noOpen = false;
};

struct ServiceCommandLine {
  ServiceOptions options;
  bool helpRequested = false;
  bool versionRequested = false;
};

/// Parses the arguments (without the program name). The error is the one line
/// to print before the usage, without the "kiv: " prefix.
Result<ServiceCommandLine> parseServiceCommandLine(const std::vector<std::string>& args);

/// The short usage printed after a command-line error and for --help.
std::string serviceUsage();

}  // namespace kiv::service
