// The wait for a started service to answer (waitForStartup). Portable, for the
// launch.
#include "cmd/kiv-desktop/startup.h"

#include <optional>

#include "cmd/kiv-desktop/poll.h"

namespace kiv::desktop {

Result<void> waitForStartup(serverProcess& service, const std::string& address, const LaunchEffects& effects) {
  std::optional<Error> ended;
  const PollEnd end = pollWithin(effects.clock, kStartupLimit, kStartupPollInterval, [&] {
    // Another user's server on the port is not the service coming up.
    const Result<std::optional<ListenerOwner>> probed = effects.probeOwner(address);
    if (!probed.ok()) {
      ended = probed.error();
      return true;
    }
    if (const std::optional<ListenerOwner>& owner = probed.value();
        owner && *owner != ListenerOwner::foreign) {
      return true;
    }
    if (std::optional<ExitResult> result = service.done->tryTake()) {
      ended = Error("kiv 在启动过程中退出：" + exitResultText(*result) + "\n\n" + service.output());
      return true;
    }
    return false;
  });
  switch (end) {
    case PollEnd::done:
      if (ended) return *ended;
      return {};
    case PollEnd::requested:
      return Error("a request to end came during the start-up wait");
    case PollEnd::timedOut:
      break;
  }
  return Error("等待 " + address + " 响应超时（" + std::to_string(kStartupLimit.count()) + "s）\n\n" +
               service.output());
}

}  // namespace kiv::desktop
