// The default command's flow: the port's lock, a service that answers already or
// one started, the PID file, the browser, then supervision. Portable; every
// effect goes through LaunchEffects.
#include "cmd/kiv-desktop/launch.h"

#include <memory>
#include <optional>

#include "cmd/kiv-desktop/open_or_report.h"
#include "cmd/kiv-desktop/poll.h"
#include "cmd/kiv-desktop/probe/probe.h"
#include "cmd/kiv-desktop/service/server_process.h"
#include "cmd/kiv-desktop/startup.h"
#include "cmd/kiv-desktop/state/port_lock.h"
#include "cmd/kiv-desktop/supervise.h"
#include "cmd/kiv-desktop/timings.h"
#include "internal/foundation/console.h"
#include "internal/foundation/scope_guard.h"
#include "internal/foundation/service_address.h"

namespace kiv::desktop {
namespace {

// The port's lock, once no other launcher holds it. Null when the wait ran
// out, a request to end came, or the lock cannot be made at all: the launch
// then goes on without it.
std::unique_ptr<PortLock> lockPort(int64_t port, const LaunchEffects& effects) {
  std::unique_ptr<PortLock> lock;
  (void)pollWithin(effects.clock, kPortLockWaitLimit, kPortLockRetryInterval, [&] {
    Result<std::unique_ptr<PortLock>> taken = effects.tryLockPort(port);
    if (!taken.ok()) return true;
    lock = std::move(taken).value();
    return lock != nullptr;
  });
  return lock;
}

}  // namespace

int launch(const Options& options, const LaunchEffects& effects) {
  const std::string address = baseURL(options.host, options.port);
  const auto requested = [&] { return effects.clock.stopRequest().has_value(); };
  // Wherever the launch stops before supervision has the service, a request
  // to end that came by then decides the exit code, also one that closed an
  // alert.
  const auto finish = [&](int code) {
    const std::optional<StopSignal> request = effects.clock.stopRequest();
    return request ? exitCodeFor(*request) : code;
  };
  // Why the service could not be had, unless a request to end or the end of
  // the session (which may end the service before the launcher hears of it)
  // explains it.
  const auto fail = [&](const Error& error) {
    if (!requested() && !effects.sessionEnding()) effects.alert("Kiv 启动失败", error.message());
    return finish(1);
  };

  // Held until this launch has either recorded its service or given up, so a
  // second launcher started at the same moment waits here and then finds
  // this one's service answering.
  std::unique_ptr<PortLock> lock = lockPort(options.port, effects);
  if (requested()) return finish(1);

  // Whoever started what answers there, it is used as it is, unless it is
  // positively another user's: then the launch goes on as if nothing
  // answered, and the service's own failure to bind says why.
  const Result<std::optional<ListenerOwner>> probed = effects.probeOwner(address);
  if (!probed.ok()) {
    lock.reset();
    return fail(probed.error());
  }
  if (const std::optional<ListenerOwner>& owner = probed.value();
      owner && *owner != ListenerOwner::foreign) {
    lock.reset();
    if (requested()) return finish(1);
    if (options.noOpen) {
      writeStdout("Kiv 已在运行：" + address + "\n");
      return finish(0);
    }
    return finish(openOrReport(address, effects));
  }

  Result<std::unique_ptr<serverProcess>> started = effects.startService(options, lock.get());
  if (!started.ok()) {
    lock.reset();
    return fail(started.error());
  }
  serverProcess& service = *started.value();
  // Registered first, so it runs last, after the PID file is gone.
  const ScopeGuard release([&service] { service.release(); });

  Result<void> up = waitForStartup(service, address, effects);
  if (!up.ok() || requested()) {
    // The service and what it started are gone before the lock is, so the
    // launcher that takes it next finds the port free.
    (void)effects.killService(service);
    service.release();
    lock.reset();
    return up.ok() ? finish(1) : fail(up.error());
  }

  // Another launcher on another port may have written its own service's id
  // since; its record is left alone.
  const int64_t pid = service.pid();
  effects.writePIDFile(pid);
  const ScopeGuard removePIDFile([&effects, pid] { effects.removePIDFile(pid); });
  lock.reset();

  if (options.noOpen) {
    writeStdout("Kiv 已启动：" + address + "\n");
  } else if (const int code = openOrReport(address, effects); code != 0) {
    return finish(code);
  }
  // The service is up and announced: a request from here on is supervision's
  // to answer (it takes one that came already at once, and ends with 0); one
  // that closed its alert ends the launcher as anywhere else.
  const int code = supervise(service, effects);
  return code != 0 ? finish(code) : code;
}

}  // namespace kiv::desktop
