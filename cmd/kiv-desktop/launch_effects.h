// What the launcher's flow does to the world, gathered so that tests can put
// fakes in its place: the port's lock, the probe and whose socket answered
// it, starting the service, the PID file, the clock, sleeping, message boxes,
// the browser, the stop signals and killing the service. forRequest gives the
// real ones of a run, in which a request to end cuts every wait and dialog
// short.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "cmd/kiv-desktop/options.h"
#include "cmd/kiv-desktop/os/alert.h"
#include "cmd/kiv-desktop/os/browser.h"
#include "cmd/kiv-desktop/os/listener_owner.h"
#include "cmd/kiv-desktop/os/session_end.h"
#include "cmd/kiv-desktop/probe/probe.h"
#include "cmd/kiv-desktop/service/server_process.h"
#include "cmd/kiv-desktop/state/pid_file.h"
#include "cmd/kiv-desktop/state/port_lock.h"
#include "cmd/kiv-desktop/timings.h"
#include "internal/foundation/error.h"
#include "internal/foundation/registration.h"
#include "internal/foundation/stop_request.h"
#include "internal/foundation/stop_signals.h"

namespace kiv::desktop {

struct Seams {
  /// PortLock::tryAcquire.
  std::function<Result<std::unique_ptr<PortLock>>(int64_t port)> tryLockPort = [](int64_t port) {
    return PortLock::tryAcquire(port);
  };
  std::function<bool(const std::string& address)> probe = [](const std::string& a) {
    return desktop::probe(a);
  };
  /// Whether something answers at the address, and whose socket answered
  /// (nullopt: nothing answers); another user's answer counts as none.
  std::function<std::optional<ListenerOwner>(const std::string& address)> probeOwner =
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
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
  std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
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
  /// The request to end the process, once one came.
  std::function<std::optional<StopSignal>()> stopRequest = [] { return std::optional<StopSignal>(); };
  /// Whether the user's session is ending (sessionEnding).
  std::function<bool()> sessionEnding = [] { return desktop::sessionEnding(); };
  /// How long supervision waits for the service's end after stopping it.
  std::chrono::milliseconds stoppedServiceWait = kStoppedServiceWait;

  /// The real seams of a run that posts its stop signals into `request`:
  /// sleeps end early, dialogs close and the service's start stops waiting
  /// for the service when a request comes, and the stop signals reach
  /// whoever subscribes through `request`.
  static Seams forRequest(std::shared_ptr<StopRequest> request);
};

}  // namespace kiv::desktop
