#include "cmd/kiv-desktop/startup.h"

#include <optional>

namespace kiv::desktop {

Result<void> waitForStartup(serverProcess& service, const std::string& address, const Seams& seams) {
  const auto deadline = seams.now() + kStartupLimit;
  const std::string limitText = std::to_string(kStartupLimit.count()) + "s";
  for (;;) {
    if (seams.stopRequest()) return Error("a request to end came during the start-up wait");
    // Another user's server on the port is not the service coming up.
    if (seams.probe(address) && seams.listenerOwner(address) != ListenerOwner::foreign) return {};
    if (std::optional<ExitResult> result = service.done->tryTake()) {
      return Error("kiv 在启动过程中退出：" + exitResultText(*result) + "\n\n" + service.output());
    }
    if (seams.now() > deadline) {
      return Error("等待 " + address + " 响应超时（" + limitText + "）\n\n" + service.output());
    }
    seams.sleep(kStartupPollInterval);
  }
}

}  // namespace kiv::desktop
