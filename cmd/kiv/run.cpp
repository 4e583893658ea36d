// The service program: its command line to serving until a request to end.
// Portable.
#include "cmd/kiv/run.h"

#include "cmd/kiv/options.h"
#include "internal/foundation/console.h"
#include "cmd/kiv/server.h"
#include "internal/foundation/version.h"

namespace kiv::service {

int run(const std::vector<std::string>& args) {
  Result<ServiceCommandLine> parsed = parseServiceCommandLine(args);
  if (!parsed.ok()) {
    writeStderr("kiv: " + parsed.error().message() + "\n" + serviceUsage());
    return 2;
  }
  // Help is tested before version, so a line with both prints the usage alone.
  if (parsed.value().helpRequested) {
    writeStdout(serviceUsage());
    return 0;
  }
  if (parsed.value().versionRequested) {
    writeStdout("kiv " + std::string(kVersion) + "\n");
    return 0;
  }
  // Blocks until the service is asked to end. The start line is printed from the callback, once
  // the sockets listen, so whoever waits for it can connect at once, and a failed start leaves
  // standard output empty.
  Result<void> served = serve(parsed.value().options, [](const std::string& address) {
    writeStdout("kiv listening on " + address + "\n");
  });
  if (!served.ok()) {
    writeStderr("kiv: " + served.error().message() + "\n");
    return 1;
  }
  return 0;
}

}  // namespace kiv::service
