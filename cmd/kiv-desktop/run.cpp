#include "cmd/kiv-desktop/run.h"

#include "internal/foundation/console.h"
#include "cmd/kiv-desktop/launch.h"
#include "cmd/kiv-desktop/options.h"
#include "cmd/kiv-desktop/stop.h"
#include "internal/foundation/version.h"

namespace kiv::desktop {

int run(const std::vector<std::string>& args) {
  Result<CommandLine> parsed = parseCommandLine(args);
  if (!parsed.ok()) {
    writeStderr(parsed.error().message() + "\n" + usageText());
    return 2;
  }
  if (parsed.value().helpRequested) {
    writeStderr(usageText());
    return 2;
  }
  const Options& o = parsed.value().options;
  if (o.version) {
    writeStdout("kiv-desktop " + std::string(kVersion) + "\n");
    return 0;
  }
  if (o.stop) return stopServer(o.host, o.port);
  return launch(o.host, o.port, !o.noOpen, o.workspace);
}

}  // namespace kiv::desktop
