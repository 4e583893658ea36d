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

// What supervision waits for, under one lock: a request to end (its signal;
// the first one counts) and word from the service's exit slot that its end
// is there to take.
struct Events {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<StopSignal> request;
  bool serviceNews = false;

  void requested(StopSignal signal) {
    {
      std::lock_guard lock(mu);
      if (!request) request = signal;
    }
    cv.notify_one();
  }
  void serviceChanged() {
    {
      std::lock_guard lock(mu);
      serviceNews = true;
    }
    cv.notify_one();
  }
  bool wasRequested() {
    std::lock_guard lock(mu);
    return request.has_value();
  }
  void wait() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return request.has_value() || serviceNews; });
    serviceNews = false;
  }
};

// The end a console program's default handler gives it for the system's
// close, log-off and shutdown events (STATUS_CONTROL_C_EXIT). The service's
// console is one without a window, which nobody can press Ctrl+C in,
// so only the system ends it this way: at a sign-out that may reach the
// service before the launcher hears of it.
bool endedByConsoleEvent(const ExitResult& result) {
  static const ExitResult consoleEventEnd = exitResultOf(ExitStatus{.code = 0xC000013Au});
  return result && result->message() == consoleEventEnd->message();
}

}  // namespace

ServiceEnd judgeServiceEnd(const ExitResult& result, bool stoppedByLauncher, bool requested,
                           bool sessionEnding) {
  if (!result.has_value() || stoppedByLauncher || requested || sessionEnding ||
      endedByConsoleEvent(result)) {
    return ServiceEnd::quiet;
  }
  return ServiceEnd::crash;
}

int supervise(serverProcess& service, const LaunchEffects& effects) {
  // Shared with the listeners: a putting thread may still be inside one of
  // them after it has been removed and this function has returned. A request
  // to end reaches the loop through `events` alone.
  auto events = std::make_shared<Events>();
  const Registration doneListened = service.done->listen([events] { events->serviceChanged(); });

  // Without a subscription the launcher still supervises; it then ends only
  // with the service or from outside.
  const Result<Registration> subscription =
      effects.subscribeStopSignals([events](StopSignal signal) { events->requested(signal); });

  for (;;) {
    if (events->wasRequested()) {
      (void)effects.killService(service);
      (void)service.done->takeUntil(std::chrono::steady_clock::now() + effects.stoppedServiceWait);
      return 0;
    }
    if (std::optional<ExitResult> result = service.done->tryTake()) {
      // A request that came just now is not in `events` yet if the service's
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
    events->wait();
  }
}

}  // namespace kiv::desktop
