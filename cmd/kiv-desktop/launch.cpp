#include "cmd/kiv-desktop/launch.h"

#include <memory>
#include <optional>

#include "cmd/kiv-desktop/open_or_report.h"
#include "cmd/kiv-desktop/poll.h"
#include "cmd/kiv-desktop/probe/probe.h"
#include "cmd/kiv-desktop/service/server_process.h"
#include "cmd/kiv-desktop/startup.h"
#include "cmd/kiv-desktop/state/pid_file.h"
#include "cmd/kiv-desktop/state/port_lock.h"
#include "cmd/kiv-desktop/supervise.h"
#include "cmd/kiv-desktop/timings.h"
#include "internal/foundation/console.h"
#include "internal/foundation/scope_guard.h"

namespace kiv::desktop {
namespace {

// The port's lock, once no other launcher holds it. Null when the wait ran
// out, a request to end came, or the lock cannot be made at all: the launch
// then goes on without it.
std::unique_ptr<PortLock> lockPort(int64_t port, const Seams& seams) {
  std::unique_ptr<PortLock> lock;
  (void)pollWithin(seams, kPortLockWaitLimit, kPortLockRetryInterval, [&] {
    Result<std::unique_ptr<PortLock>> taken = PortLock::tryAcquire(port);
    if (!taken.ok()) return true;
    lock = std::move(taken).value();
    return lock != nullptr;
  });
  return lock;
}

}  // namespace

int launch(const std::string& host, int64_t port, bool openBrowser, const std::string& workspace,
           const Seams& seams) {
  const std::string address = baseURL(host, port);
  const auto requested = [&] { return seams.stopRequest().has_value(); };
  const auto endedByRequest = [&] { return exitCodeFor(*seams.stopRequest()); };

  // Held until this launch has either recorded its service or given up, so a
  // second launcher started at the same moment waits here and then finds
  // this one's service answering.
  std::unique_ptr<PortLock> lock = lockPort(port, seams);
  if (requested()) return endedByRequest();

  // Whoever started what answers there, it is used as it is, unless it is
  // positively another user's: then the launch goes on as if nothing
  // answered, and the service's own failure to bind says why.
  if (seams.probe(address) && seams.listenerOwner(address) != ListenerOwner::foreign) {
    lock.reset();
    if (requested()) return endedByRequest();
    if (openBrowser) {
      const int code = openOrReport(address, seams);
      return requested() ? endedByRequest() : code;
    }
    writeStdout("Kiv 已在运行：" + address + "\n");
    return 0;
  }

  Result<std::unique_ptr<serverProcess>> started =
      startServer(host, port, workspace, lock ? lock->heldLock() : nullptr);
  if (!started.ok()) {
    lock.reset();
    if (requested()) return endedByRequest();
    seams.alert("Kiv 启动失败", started.error().message());
    return requested() ? endedByRequest() : 1;
  }
  serverProcess& service = *started.value();
  // Registered first, so it runs last, after the PID file is gone.
  const ScopeGuard release([&service] { service.release(); });

  Result<void> up = waitForStartup(service, address, seams);
  if (!up.ok() || requested()) {
    // The service and what it started are gone before the lock is, so the
    // launcher that takes it next finds the port free.
    (void)service.stop();
    service.release();
    lock.reset();
    if (requested()) return endedByRequest();
    seams.alert("Kiv 启动失败", up.error().message());
    return requested() ? endedByRequest() : 1;
  }

  // Another launcher on another port may have written its own service's id
  // since; its record is left alone.
  const int64_t pid = service.pid();
  writePIDFile(pid);
  const ScopeGuard removePIDFile([pid] { (void)removePIDFileIfHolds(pid); });
  lock.reset();

  if (openBrowser) {
    if (const int code = openOrReport(address, seams); code != 0) {
      return requested() ? endedByRequest() : code;
    }
  } else {
    writeStdout("Kiv 已启动：" + address + "\n");
  }
  // The service is up and announced: a request from here on is supervision's
  // to answer (it takes one that came already at once); one that closed its
  // alert ends the launcher as anywhere else.
  const int code = supervise(service, seams);
  return code != 0 && requested() ? endedByRequest() : code;
}

}  // namespace kiv::desktop
