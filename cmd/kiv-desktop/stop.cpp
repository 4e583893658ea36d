#include "cmd/kiv-desktop/stop.h"

#include "internal/foundation/console.h"

namespace kiv {

int stopServer(const std::string&, int64_t) {
  writeStderr("kiv-desktop: the stop command is not built yet\n");
  return 1;
}

}  // namespace kiv
