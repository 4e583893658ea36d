// Supervision of the started service until it ends or a request to end comes,
// and the judgement of its end. Portable, for the launch.
#include "cmd/kiv-desktop/supervise.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "internal/foundation/one_slot.h"
#include "internal/foundation/registration.h"

namespace kiv::desktop {

namespace {

// One waiter for two slots: each slot's listener raises the flag.
struct Wakeup {
  std::mutex mu;
  std::condition_variable cv;
  bool raised = false;

  void raise() {
    {
      std::lock_guard lock(mu);
      raised = true;
    }
    cv.notify_one();
  }
  void wait() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return raised; });
    raised = false;
  }
};

}  // namespace

ServiceEnd judgeServiceEnd(const ExitResult& result, bool stoppedByLauncher, bool requested,
                           bool sessionEnding) {
  if (!result.has_value() || stoppedByLauncher || requested || sessionEnding) {
    return ServiceEnd::quiet;
  }
  return ServiceEnd::crash;
}

int supervise(serverProcess& service, const LaunchEffects& effects) {
  // Shared with the listeners: a putting thread may still be inside one of
  // them after it has been removed and this function has returned.
  auto wakeup = std::make_shared<Wakeup>();
  auto signals = std::make_shared<OneSlot<StopSignal>>();
  const Registration signalsListened = signals->listen([wakeup] { wakeup->raise(); });
  const Registration doneListened = service.done->listen([wakeup] { wakeup->raise(); });

  // Without a subscription the launcher still supervises; it then ends only
  // with the service or from outside.
  const Result<Registration> subscription =
      effects.subscribeStopSignals([signals](StopSignal signal) { signals->tryPut(signal); });

  for (;;) {
    if (signals->tryTake()) {
      (void)effects.killService(service);
      (void)service.done->takeUntil(std::chrono::steady_clock::now() + effects.stoppedServiceWait);
      return 0;
    }
    if (std::optional<ExitResult> result = service.done->tryTake()) {
      // A request that came just now is not in `signals` yet if the service's
      // end woke this loop first; it still explains that end.
      if (judgeServiceEnd(*result, service.stopped(), effects.clock.stopRequest().has_value(),
                          effects.sessionEnding()) == ServiceEnd::crash) {
        // What the service started goes now, not once the user has read the
        // message: a batch file's server would otherwise keep the port (and
        // a stop command waiting on it) for as long as the box stays open.
        service.release();
        effects.alert("Kiv 异常退出", exitResultText(*result) + "\n\n" + service.output());
        return 1;
      }
      return 0;
    }
    wakeup->wait();
  }
}

}  // namespace kiv::desktop
