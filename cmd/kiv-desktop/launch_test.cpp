// The launch step by step, on a fake clock, with fakes of all it does to the
// world but the port's lock, which is real (in a cache directory of the
// test's making): a request to end comes at one step, and what is left
// afterwards is checked: the service, the PID file, the lock, the browser and
// the alerts.
#include "cmd/kiv-desktop/launch.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/env_guard.h"
#include "tests/support/net.h"
#include "tests/support/port_lock.h"
#include "tests/support/temp_dir.h"

namespace kiv::desktop {
namespace {

// Where the request to end comes: in the call that does the step.
enum class Step {
  none,
  lock,          // taking the port's lock
  probe,         // asking whether a service answers already
  owner,         // asking whose listener answers
  start,         // starting the service
  startupProbe,  // the start-up wait's probe
  pidFile,       // writing the PID file
  browser,       // opening the browser
  alert,         // an alert, until it is dismissed
  supervision,   // supervision's subscription to the stop signals
};

// The exit code of the request to end.
constexpr int kRequested = -1;

using Alerts = std::vector<std::pair<std::string, std::string>>;

struct LaunchCase {
  const char* name;
  Step requestAt = Step::none;
  bool running = false;          // a service answers before the launch starts one
  bool startFails = false;
  bool exitsAtStartup = false;   // the service ends during the start-up wait
  bool browserFails = false;
  bool failsSupervised = false;  // the service ends with an error under supervision
  bool sessionEnding = false;    // the system says the user's session is ending
  int code = 0;
  bool started = false;
  bool stopped = false;  // stopped by the launcher; every started service is released
  bool pidWritten = false;
  bool browserOpened = false;
  Alerts alerts = {};
};

TEST(Launch, ARequestToEndAtEachStepLeavesNothingBehind) {
  kivtest::TempDir cache("launch-steps");
  kivtest::EnvGuard env;
  env.set("LocalAppData", cache.path());
  env.set("XDG_CACHE_HOME", cache.path());
  // Port locks are per user (per session on Windows): a port no one uses now
  // keeps this test apart from others that run at the same time.
  Result<uint16_t> port = kivtest::freePort();
  ASSERT_TRUE(port.ok()) << port.error().message();
  Options options;
  options.port = port.value();
  options.workspace = "workspace";
  const std::string address = "http://127.0.0.1:" + std::to_string(port.value());
  const std::string cannotOpen = "请手动访问：" + address + "\n\nxdg-open: exit status 3";

  const LaunchCase cases[] = {
      {.name = "no request", .started = true, .pidWritten = true, .browserOpened = true},
      {.name = "taking the lock", .requestAt = Step::lock, .code = kRequested},
      // The start-up wait then gives up before its first probe.
      {.name = "the first probe, nothing answers",
       .requestAt = Step::probe,
       .code = kRequested,
       .started = true,
       .stopped = true},
      {.name = "the first probe, a service answers",
       .requestAt = Step::probe,
       .running = true,
       .code = kRequested},
      {.name = "whose listener answers", .requestAt = Step::owner, .running = true,
       .code = kRequested},
      {.name = "opening the browser for the running service",
       .requestAt = Step::browser,
       .running = true,
       .code = kRequested,
       .browserOpened = true},
      {.name = "the alert that the browser cannot open, for the running service",
       .requestAt = Step::alert,
       .running = true,
       .browserFails = true,
       .code = kRequested,
       .browserOpened = true,
       .alerts = {{"无法打开浏览器", cannotOpen}}},
      {.name = "starting the service",
       .requestAt = Step::start,
       .code = kRequested,
       .started = true,
       .stopped = true},
      {.name = "a start that fails", .requestAt = Step::start, .startFails = true,
       .code = kRequested},
      {.name = "the alert of a start that failed",
       .requestAt = Step::alert,
       .startFails = true,
       .code = kRequested,
       .alerts = {{"Kiv 启动失败", "无法启动 kiv: 拒绝访问。"}}},
      {.name = "the start-up wait",
       .requestAt = Step::startupProbe,
       .code = kRequested,
       .started = true,
       .stopped = true},
      {.name = "the alert of a service that ended during the start-up wait",
       .requestAt = Step::alert,
       .exitsAtStartup = true,
       .code = kRequested,
       .started = true,
       .stopped = true,
       .alerts = {{"Kiv 启动失败", "kiv 在启动过程中退出：exit status 1\n\nboom"}}},
      // Killed by the session's end (as a console program is at a sign-out)
      // before the launcher heard of it: no failure to tell anyone about.
      {.name = "a service that ended during the start-up wait while the session ends",
       .exitsAtStartup = true,
       .sessionEnding = true,
       .code = 1,
       .started = true,
       .stopped = true},
      {.name = "a start that fails while the session ends",
       .startFails = true,
       .sessionEnding = true,
       .code = 1},
      // From the PID file on, the request is supervision's to answer.
      {.name = "writing the PID file",
       .requestAt = Step::pidFile,
       .started = true,
       .stopped = true,
       .pidWritten = true,
       .browserOpened = true},
      {.name = "opening the browser",
       .requestAt = Step::browser,
       .started = true,
       .stopped = true,
       .pidWritten = true,
       .browserOpened = true},
      {.name = "the alert that the browser cannot open",
       .requestAt = Step::alert,
       .browserFails = true,
       .code = kRequested,
       .started = true,
       .pidWritten = true,
       .browserOpened = true,
       .alerts = {{"无法打开浏览器", cannotOpen}}},
      {.name = "supervision",
       .requestAt = Step::supervision,
       .started = true,
       .stopped = true,
       .pidWritten = true,
       .browserOpened = true},
      {.name = "the alert of a service that failed under supervision",
       .requestAt = Step::alert,
       .failsSupervised = true,
       .code = kRequested,
       .started = true,
       .pidWritten = true,
       .browserOpened = true,
       .alerts = {{"Kiv 异常退出", "exit status 2\n\nboom"}}},
  };
  for (const LaunchCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<StopSignal> request;
    const auto reach = [&](Step step) {
      if (step == c.requestAt) request = StopSignal::interrupt;
    };
    std::chrono::steady_clock::time_point clock{};
    serverProcess* service = nullptr;
    bool started = false;
    bool stopped = false;
    bool released = false;
    bool lockHeldAtStart = false;
    bool pidWritten = false;
    std::optional<int64_t> pidFile;
    bool browserOpened = false;
    Alerts alerts;

    LaunchEffects seams;
    seams.clock.stopRequest = [&] { return request; };
    seams.sessionEnding = [&] { return c.sessionEnding; };
    seams.clock.now = [&] { return clock; };
    seams.clock.sleep = [&](std::chrono::milliseconds d) { clock += d; };
    seams.tryLockPort = [&](int64_t p) {
      reach(Step::lock);
      return PortLock::tryAcquire(p);
    };
    seams.probeOwner = [&](const std::string& a) -> std::optional<ListenerOwner> {
      EXPECT_EQ(a, address);
      reach(started ? Step::startupProbe : Step::probe);
      if (started ? c.exitsAtStartup : !c.running) return std::nullopt;
      reach(Step::owner);
      return ListenerOwner::own;
    };
    seams.startService = [&](const Options& o,
                             const PortLock* lock) -> Result<std::unique_ptr<serverProcess>> {
      EXPECT_EQ(o.port, options.port);
      EXPECT_EQ(o.workspace, "workspace");
      lockHeldAtStart = lock != nullptr;
      reach(Step::start);
      if (c.startFails) return Error("无法启动 kiv: 拒绝访问。");
      auto s = std::make_unique<serverProcess>();
      s->tail->Write("boom\n");
      s->release = [&released] { released = true; };
      if (c.exitsAtStartup) {
        EXPECT_TRUE(s->done->tryPut(Error("exit status 1")));
      }
      service = s.get();
      started = true;
      return s;
    };
    seams.killService = [&](serverProcess& s) -> Result<void> {
      stopped = true;
      (void)s.stop();
      (void)s.done->tryPut(Error("signal: killed"));
      return {};
    };
    seams.writePIDFile = [&](int64_t pid) {
      reach(Step::pidFile);
      pidWritten = true;
      pidFile = pid;
    };
    seams.removePIDFile = [&](int64_t pid) {
      if (pidFile == pid) pidFile.reset();
    };
    seams.openBrowser = [&](const std::string& a) -> Result<void> {
      EXPECT_EQ(a, address);
      reach(Step::browser);
      browserOpened = true;
      if (c.browserFails) return Error("xdg-open: exit status 3");
      return {};
    };
    seams.alert = [&](std::string_view title, std::string_view message) {
      alerts.emplace_back(title, message);
      reach(Step::alert);
    };
    // Supervision subscribes first: a request that came already is handed
    // over at once, as a run's subscription does; else the service ends.
    seams.subscribeStopSignals =
        [&](StopSignalCallback onSignal) -> Result<Registration> {
      reach(Step::supervision);
      if (request) {
        onSignal(*request);
      } else {
        EXPECT_TRUE(service->done->tryPut(c.failsSupervised ? ExitResult(Error("exit status 2"))
                                                            : std::nullopt));
      }
      return Registration();
    };

    const int code = launch(options, seams);

    EXPECT_EQ(code, c.code == kRequested ? exitCodeFor(StopSignal::interrupt) : c.code);
    EXPECT_EQ(started, c.started);
    EXPECT_EQ(stopped, c.stopped);
    EXPECT_EQ(released, started) << "a started service outlives the launch";
    if (c.started) {
      EXPECT_TRUE(lockHeldAtStart) << "the service started without the lock";
    }
    EXPECT_EQ(pidWritten, c.pidWritten);
    EXPECT_EQ(pidFile, std::nullopt) << "the PID file is left";
    EXPECT_TRUE(kivtest::portLockFree(options.port)) << "the port's lock is still held";
    EXPECT_EQ(browserOpened, c.browserOpened);
    EXPECT_EQ(alerts, c.alerts);
  }
}

}  // namespace
}  // namespace kiv::desktop
