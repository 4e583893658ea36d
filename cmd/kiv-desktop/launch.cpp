#include "cmd/kiv-desktop/launch.h"

#include "internal/foundation/console.h"

namespace kiv {

int launch(const std::string&, int64_t, bool, const std::string&) {
  writeStderr("kiv-desktop: launching the service is not built yet\n");
  return 1;
}

}  // namespace kiv
