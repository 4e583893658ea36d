// What the launch (launch, startup, supervise, open_or_report) does to the
// world, gathered so that tests can put fakes in its place: the port's lock,
// whose socket answers a probe, starting and killing the service, the PID
// file, the clock, message boxes, the browser and the stop signals.
// forRequest gives the real ones of a run, in which a request to end cuts
// every wait and dialog short. Portable.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "cmd/kiv-desktop/clock.h"
#include "cmd/kiv-desktop/options.h"
#include "cmd/kiv-desktop/os/alert.h"
#include "cmd/kiv-desktop/os/browser.h"
#include "cmd/kiv-desktop/os/listener_owner.h"
#include "cmd/kiv-desktop/os/session_end.h"
#include "cmd/kiv-desktop/service/server_process.h"
#include "cmd/kiv-desktop/state/pid_file.h"
#include "cmd/kiv-desktop/state/port_lock.h"
#include "cmd/kiv-desktop/timings.h"
#include "internal/foundation/error.h"
#include "internal/foundation/registration.h"
#include "internal/foundation/stop_request.h"
#include "internal/foundation/stop_signals.h"

namespace kiv::desktop {

struct LaunchEffects {
  Clock clock;
  /// PortLock::tryAcquire.
  std::function<Result<std::unique_ptr<PortLock>>(int64_t port)> tryLockPort = [](int64_t port) {
    return PortLock::tryAcquire(port);
  };
  /// Whether something answers at the address, and whose socket answered
  /// (nullopt: nothing answers); another user's answer counts as none. The
  /// error: the probe could not be made.
  std::function<Result<std::optional<ListenerOwner>>(const std::string& address)> probeOwner =
      [](const std::string& a) { return desktop::probeOwner(a); };
  /// Starts the service for the options (startServer), its binding holding
  /// `lock` (null: none) until the service's whole tree is gone.
  std::function<Result<std::unique_ptr<serverProcess>>(const Options& options,
                                                       const PortLock* lock)>
      startService = [](const Options& o, const PortLock* lock) {
        return startServer(o.host, o.port, o.workspace, lock ? lock->heldLock() : nullptr);
      };
  /// writePIDFile.
  std::function<void(int64_t pid)> writePIDFile = [](int64_t pid) { desktop::writePIDFile(pid); };
  /// removePIDFileIfHolds, its failure ignored.
  std::function<void(int64_t pid)> removePIDFile = [](int64_t pid) {
    (void)removePIDFileIfHolds(pid);
  };
  std::function<void(std::string_view title, std::string_view message)> alert =
      [](std::string_view t, std::string_view m) { desktop::alert(t, m); };
  std::function<Result<void>(const std::string& address)> openBrowser =
      [](const std::string& a) { return desktop::openBrowser(a); };
  /// Runs `onSignal` for each interrupt or termination request for as long as
  /// the returned registration lives.
  std::function<Result<Registration>(StopSignalCallback onSignal)> subscribeStopSignals =
      [](StopSignalCallback onSignal) { return kiv::subscribeStopSignals(std::move(onSignal)); };
  /// serverProcess::stop: kills the started service without waiting for its
  /// end (the -stop command, which ends a service found by its PID file, is
  /// stopServer).
  std::function<Result<void>(serverProcess& service)> killService = [](serverProcess& s) {
    return s.stop();
  };
  /// Whether the user's session is ending (sessionEnding).
  std::function<bool()> sessionEnding = [] { return desktop::sessionEnding(); };
  /// How long supervision waits for the service's end after stopping it.
  std::chrono::milliseconds stoppedServiceWait = kStoppedServiceWait;

  /// The real effects of a run that posts its stop signals into `request`:
  /// sleeps end early, dialogs close and the service's start stops waiting
  /// for the service when a request comes, and the stop signals reach
  /// whoever subscribes through `request`.
  static LaunchEffects forRequest(std::shared_ptr<StopRequest> request);
};

}  // namespace kiv::desktop
