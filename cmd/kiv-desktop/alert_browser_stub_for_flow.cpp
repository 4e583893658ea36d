// TEMPORARY, for flow_test only, until the alert and browser sources exist:
// the flow's default seams name them. CMake drops it once os/alert*.cpp is
// there.
#include <string>

#include "cmd/kiv-desktop/os/alert.h"
#include "cmd/kiv-desktop/os/browser.h"
#include "internal/foundation/console.h"

namespace kiv {

void alert(std::string_view title, std::string_view message) {
  writeStderr(std::string(title) + "\n" + std::string(message) + "\n");
}

Result<void> openBrowser(const std::string&) { return Error("openBrowser: not built yet"); }

}  // namespace kiv
