#include "cmd/kiv-desktop/launch.h"

#include <memory>

#include "cmd/kiv-desktop/open_or_report.h"
#include "cmd/kiv-desktop/pid_file.h"
#include "cmd/kiv-desktop/probe/probe.h"
#include "cmd/kiv-desktop/seams.h"
#include "cmd/kiv-desktop/server_process.h"
#include "cmd/kiv-desktop/startup.h"
#include "cmd/kiv-desktop/supervise.h"
#include "internal/foundation/console.h"
#include "internal/foundation/scope_guard.h"

namespace kiv {

int launch(const std::string& host, int64_t port, bool openBrowser, const std::string& workspace) {
  const Seams seams;
  const std::string address = baseURL(host, port);

  // Whoever started what answers there, it is used as it is.
  if (seams.probe(address)) {
    if (openBrowser) return openOrReport(address, seams);
    writeStdout("Kiv 已在运行：" + address + "\n");
    return 0;
  }

  Result<std::unique_ptr<serverProcess>> started = startServer(host, port, workspace);
  if (!started.ok()) {
    seams.alert("Kiv 启动失败", started.error().message());
    return 1;
  }
  serverProcess& service = *started.value();
  // Registered first, so it runs last, after the PID file is gone.
  const ScopeGuard release([&service] { service.release(); });

  if (Result<void> up = waitForStartup(service, address, seams); !up.ok()) {
    (void)service.stop();
    seams.alert("Kiv 启动失败", up.error().message());
    return 1;
  }

  // Another launcher on another port may have written its own service's id
  // since; its record is left alone.
  const int64_t pid = service.pid();
  writePIDFile(pid);
  const ScopeGuard removePIDFile([pid] { (void)removePIDFileIfHolds(pid); });

  if (openBrowser) {
    if (const int code = openOrReport(address, seams); code != 0) return code;
  } else {
    writeStdout("Kiv 已启动：" + address + "\n");
  }
  return supervise(service, seams);
}

}  // namespace kiv
