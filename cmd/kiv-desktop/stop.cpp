// The -stop command: the recorded service is ended only when it is a service a
// launcher started for this port. Portable; every effect goes through StopEffects.
#include "cmd/kiv-desktop/stop.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cmd/kiv-desktop/poll.h"
#include "cmd/kiv-desktop/service/service_origin.h"
#include "cmd/kiv-desktop/stop_effects.h"
#include "cmd/kiv-desktop/timings.h"
#include "internal/foundation/service_address.h"

namespace kiv::desktop {
namespace {

// Whether the process named by the PID file is still the service a launcher
// started for this port: an id that has passed on to another program, or a
// service of another port (the PID file names the last one started), is
// never killed. A service whose guardian still runs is known by where it
// came from: the port its guardian was started for, whatever the service's
// arguments say now (a wrapper that execs the real server, a server that
// sets its own title). One that lost its guardian, or whose guardian could
// not keep the port in its title, is known by its arguments alone.
Result<void> checkLaunchedService(int64_t pid, int64_t port, const StopEffects& effects) {
  const Error notTheService("它不是 kiv-desktop 为端口 " + std::to_string(port) + " 启动的 kiv 服务");
  if (const std::optional<std::vector<std::string>> guardian = effects.guardianCommandLine(pid)) {
    if (const std::optional<int64_t> started = portOfGuardianTitle(*guardian)) {
      if (*started == port) return {};
      return notTheService;
    }
  }
  Result<std::vector<std::string>> line = effects.processCommandLine(pid);
  if (!line.ok()) return line.error();
  if (!isServiceCommandLine(line.value(), port)) return notTheService;
  return {};
}

// Whether the recorded process is a running service whose guardian names
// another port than `port`.
bool isServiceOfAnotherPort(int64_t pid, int64_t port, const StopEffects& effects) {
  const std::optional<std::vector<std::string>> guardian = effects.guardianCommandLine(pid);
  if (!guardian) return false;
  const std::optional<int64_t> started = portOfGuardianTitle(*guardian);
  return started && *started != port;
}

}  // namespace

int stopServer(const std::string& host, int64_t port, const StopEffects& effects) {
  const std::string address = baseURL(host, port);

  Result<int64_t> recorded = effects.readPIDFile();
  if (!recorded.ok()) {
    effects.writeStderr("没有正在运行的 Kiv 桌面服务\n");
    return 1;
  }
  const int64_t pid = recorded.value();

  const Result<bool> answers = effects.probe(address);
  if (!answers.ok()) {
    effects.writeStderr("无法结束进程 " + std::to_string(pid) + ": " + answers.error().message() + "\n");
    return 1;
  }
  if (!answers.value()) {
    // A -stop for the wrong port (a typo, or the default one while the
    // service runs on another) must not lose the record of a service that
    // still runs: that one could then never be stopped.
    if (isServiceOfAnotherPort(pid, port, effects)) {
      effects.writeStderr("端口 " + std::to_string(port) + " 上没有响应\n");
      return 1;
    }
    effects.removePIDFile(pid);
    effects.writeStderr("端口 " + std::to_string(port) + " 上没有响应，已清理过期的 pid 文件\n");
    return 1;
  }

  // The id may be stale (its launcher was killed and the id passed on), or
  // belong to a service of another port: only what a launcher started for
  // this port is ended.
  Result<void> ended = checkLaunchedService(pid, port, effects);
  if (ended.ok()) ended = effects.killProcess(pid);
  if (!ended.ok()) {
    effects.writeStderr("无法结束进程 " + std::to_string(pid) + ": " + ended.error().message() + "\n");
    return 1;
  }

  switch (pollWithin(effects.clock, kStopWaitLimit, kStopPollInterval,
                     [&] {
                       // A probe that cannot be made says nothing of the
                       // port: the wait goes on as if it still answered.
                       const Result<bool> still = effects.probe(address);
                       return still.ok() && !still.value();
                     })) {
    case PollEnd::done:
      effects.removePIDFile(pid);
      effects.writeStdout("已停止 Kiv 桌面服务\n");
      return 0;
    case PollEnd::requested:
      // Asked to end while it waits: it ends where it stands.
      return exitCodeFor(*effects.clock.stopRequest());
    case PollEnd::timedOut:
      break;
  }
  effects.writeStderr("已向进程 " + std::to_string(pid) + " 发出退出信号，但端口仍在响应\n");
  return 1;
}

}  // namespace kiv::desktop
