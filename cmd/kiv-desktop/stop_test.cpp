// The -stop command step by step over its record of effects, on a fake clock:
// each step fails, or a request to end comes during the wait, and the exit
// code, the texts, the PID file and what was killed are checked.
#include "cmd/kiv-desktop/stop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/kiv-desktop/service/service_origin.h"
#include "cmd/kiv-desktop/timings.h"
#include "internal/foundation/service_address.h"

namespace kiv::desktop {
namespace {

// Runs stopServer over a table of cases, each with fresh local state standing in for the PID file,
// the process, the port and the time. The fakes read the case and change that state: a kill
// switches the probe to its answers after the kill, and a sleep moves the clock and may raise the
// request to end. Once stopServer returns, the state left behind is compared with the case's
// expectations. Every function of StopEffects is replaced, so no real process or file is touched.
constexpr int64_t kPort = 30141;
constexpr int64_t kPID = 4242;
const char kHost[] = "127.0.0.1";

// Puts a program path before what serviceArguments gives for the port, so the line passes or fails
// isServiceCommandLine by its port: serviceLine(kPort + 1) is a service, but not the one to stop.
std::vector<std::string> serviceLine(int64_t port) {
  std::vector<std::string> line{"/opt/kiv/kiv"};
  for (std::string& a : serviceArguments(kHost, port)) line.push_back(a);
  return line;
}

// What the recorded process looks like to the lookups.
struct Origin {
  // Empty by default, which sends checkLaunchedService on to the command line.
  std::optional<std::vector<std::string>> guardian;                     // its guardian's line
  std::optional<std::vector<std::string>> line = serviceLine(kPort);  // nullopt: unreadable
};

// The defaults describe a service that can be stopped, so a case names only where it departs from
// that, plus the results it expects. Designated initializers must follow the order of declaration,
// so a new field's place matters.
struct StopCase {
  const char* name;
  bool pidFile = true;        // the PID file holds kPID
  bool answers = true;        // the service answers before the kill
  bool probeFails = false;    // no probe can be made
  Origin origin = {};
  bool killFails = false;
  // With 2, the probes after the kill answer, answer, then fall silent. The first of them comes
  // before any pause, so that case expects 2 sleeps.
  int answersAfterKill = 0;   // probes that still answer after the kill; -1: every one
  bool requestInWait = false; // a request to end comes during the wait for the port to close
  int code = 0;
  std::string out;
  std::string err;
  bool pidFileLeft = false;
  // Ids handed to killProcess, failed attempts included.
  std::vector<int64_t> killed = {};
  int sleeps = 0;
};

TEST(Stop, EachStepFailsOrIsInterrupted) {
  const std::string pid = std::to_string(kPID);
  // The port is written out here and in the table's texts, so they must change along with kPort.
  const std::string notTheService =
      "无法结束进程 " + pid + ": 它不是 kiv-desktop 为端口 30141 启动的 kiv 服务\n";
  // The limit is no whole number of intervals: 10000 ms / 150 ms gives 66, and 66 sleeps reach
  // only 9900 ms. One more, the 67th, passes the limit at 10050 ms.
  const int polls = static_cast<int>(kStopWaitLimit / kStopPollInterval) + 1;
  const StopCase cases[] = {
      {.name = "no PID file", .pidFile = false, .code = 1,
       .err = "没有正在运行的 Kiv 桌面服务\n"},
      {.name = "nothing answers", .answers = false, .code = 1,
       .err = "端口 30141 上没有响应，已清理过期的 pid 文件\n"},
      {.name = "nothing answers, its guardian names this port", .answers = false,
       .origin = {.guardian = {{serviceGuardianTitle(kPort)}}}, .code = 1,
       .err = "端口 30141 上没有响应，已清理过期的 pid 文件\n"},
      {.name = "nothing answers, a service of another port runs", .answers = false,
       .origin = {.guardian = {{serviceGuardianTitle(kPort + 1)}}}, .code = 1,
       .err = "端口 30141 上没有响应\n", .pidFileLeft = true},
      {.name = "the probe cannot be made", .probeFails = true, .code = 1,
       .err = "无法结束进程 " + pid + ": epoll: Too many open files\n", .pidFileLeft = true},
      {.name = "its guardian names this port", .origin = {.guardian = {{serviceGuardianTitle(kPort)}},
                                                          .line = std::vector<std::string>{"wrapped"}},
       .out = "已停止 Kiv 桌面服务\n", .killed = {kPID}},
      {.name = "its guardian names another port",
       .origin = {.guardian = {{serviceGuardianTitle(kPort + 1)}}}, .code = 1,
       .err = notTheService, .pidFileLeft = true},
      {.name = "a guardian without its title: the arguments decide",
       .origin = {.guardian = {{"kiv-guard"}}}, .answersAfterKill = 2,
       .out = "已停止 Kiv 桌面服务\n", .killed = {kPID}, .sleeps = 2},
      {.name = "no guardian, the command line unreadable", .origin = {.line = std::nullopt},
       .code = 1, .err = "无法结束进程 " + pid + ": open /proc/4242/cmdline: Permission denied\n",
       .pidFileLeft = true},
      {.name = "no guardian, another program's command line",
       .origin = {.line = std::vector<std::string>{"/usr/bin/vim", "notes"}}, .code = 1,
       .err = notTheService, .pidFileLeft = true},
      {.name = "no guardian, a service of another port", .origin = {.line = serviceLine(kPort + 1)},
       .code = 1, .err = notTheService, .pidFileLeft = true},
      {.name = "the kill fails", .killFails = true, .code = 1,
       .err = "无法结束进程 " + pid + ": kill: Operation not permitted\n", .pidFileLeft = true,
       .killed = {kPID}},
      {.name = "the port keeps answering", .answersAfterKill = -1, .code = 1,
       .err = "已向进程 " + pid + " 发出退出信号，但端口仍在响应\n", .pidFileLeft = true,
       .killed = {kPID}, .sleeps = polls},
      {.name = "a request to end during the wait", .answersAfterKill = -1, .requestInWait = true,
       .code = exitCodeFor(StopSignal::interrupt), .pidFileLeft = true, .killed = {kPID},
       .sleeps = 1},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<int64_t> pidFile;
    if (c.pidFile) pidFile = kPID;
    std::vector<int64_t> killed;
    std::optional<StopSignal> request;
    // Moved by the fake sleep alone, so the ten-second wait takes no real time.
    std::chrono::steady_clock::time_point clock{};
    int sleeps = 0;
    int probesAfterKill = 0;
    std::string out, err;

    StopEffects effects;
    effects.clock.now = [&] { return clock; };
    effects.clock.sleep = [&](std::chrono::milliseconds d) {
      EXPECT_EQ(d, kStopPollInterval);
      ++sleeps;
      clock += d;
      // Raised inside the first pause, so the wait has already begun when the request is seen;
      // hence 1 sleep and a PID file that stays.
      if (c.requestInWait) request = StopSignal::interrupt;
    };
    effects.clock.stopRequest = [&] { return request; };
    effects.readPIDFile = [&]() -> Result<int64_t> {
      if (!pidFile) return Error("open /run/kiv/desktop.pid: No such file or directory");
      return *pidFile;
    };
    // Removes the record only if it still holds this id, as removePIDFileIfHolds is named for; a
    // wrong id would leave the file and fail the pidFileLeft check.
    effects.removePIDFile = [&](int64_t id) {
      if (pidFile == id) pidFile.reset();
    };
    effects.probe = [&](const std::string& address) -> Result<bool> {
      EXPECT_EQ(address, baseURL(kHost, kPort));
      if (c.probeFails) return Error("epoll: Too many open files");
      // An empty `killed` means that this is stopServer's first probe, the one that decides
      // whether there is anything to end.
      if (killed.empty()) return c.answers;
      ++probesAfterKill;
      // A negative count answers without end, which drives the wait to its time limit.
      return c.answersAfterKill < 0 || probesAfterKill <= c.answersAfterKill;
    };
    effects.guardianCommandLine = [&](int64_t id) {
      EXPECT_EQ(id, kPID);
      return c.origin.guardian;
    };
    effects.processCommandLine = [&](int64_t id) -> Result<std::vector<std::string>> {
      EXPECT_EQ(id, kPID);
      if (!c.origin.line) return Error("open /proc/4242/cmdline: Permission denied");
      return *c.origin.line;
    };
    effects.killProcess = [&](int64_t id) -> Result<void> {
      // Recorded before the failure is returned, so the failing case still shows which id was
      // tried.
      killed.push_back(id);
      if (c.killFails) return Error("kill: Operation not permitted");
      return {};
    };
    effects.writeStdout = [&](std::string_view text) { out += text; };
    effects.writeStderr = [&](std::string_view text) { err += text; };

    EXPECT_EQ(stopServer(kHost, kPort, effects), c.code);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(pidFile.has_value(), c.pidFileLeft);
    // Compares the whole list, so a second kill or one of a wrong id fails, as does any kill in a
    // case that expects none.
    EXPECT_EQ(killed, c.killed);
    EXPECT_EQ(sleeps, c.sleeps);
  }
}

}  // namespace
}  // namespace kiv::desktop
