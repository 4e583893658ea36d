// The startup wait, the supervision and the stop command with a real
// service: the fake service started through startServerProgram; the real
// probe and clock, or for the stop command's wait a fake probe and clock.
#include <gtest/gtest.h>

#include <filesystem>

#include "cmd/kiv-desktop/probe/probe.h"
#include "cmd/kiv-desktop/startup.h"
#include "cmd/kiv-desktop/state/pid_file.h"
#include "cmd/kiv-desktop/stop.h"
#include "cmd/kiv-desktop/supervise.h"
#include "internal/foundation/fs.h"
#include "internal/foundation/service_address.h"
#include "tests/support/child.h"
#include "tests/support/env_guard.h"
#include "tests/support/pid_file.h"
#include "tests/support/net.h"
#include "tests/support/temp_dir.h"

namespace kiv::desktop {
namespace {

// A fake service that prints `text` and exits at once with `exitCode`.
struct ExitingService {
  kivtest::EnvGuard env;
  kivtest::TempDir workspace{"flow-service"};
  uint16_t port = 0;
  std::unique_ptr<serverProcess> service;

  void start(const std::string& text, int exitCode) {
    env.set("FAKE_SERVICE_MODE", "exit");
    env.set("FAKE_SERVICE_TEXT", text);
    env.set("FAKE_SERVICE_EXIT_CODE", std::to_string(exitCode));
    Result<uint16_t> free = kivtest::freePort();
    ASSERT_TRUE(free.ok()) << free.error().message();
    port = free.value();
    Result<std::unique_ptr<serverProcess>> started = startServerProgram(
        kivtest::builtProgram(FAKE_SERVICE_PROGRAM), "127.0.0.1", port, workspace.path());
    ASSERT_TRUE(started.ok()) << started.error().message();
    service = std::move(started).value();
  }
  ~ExitingService() {
    if (service) service->release();
  }
};

TEST(FlowWithAService, ServiceEndingDuringStartup) {
  ExitingService s;
  ASSERT_NO_FATAL_FAILURE(s.start("boom\n", 1));
  Result<void> result = waitForStartup(*s.service, baseURL("127.0.0.1", s.port));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "kiv 在启动过程中退出：exit status 1\n\nboom");
}

TEST(FlowWithAService, ServiceFailingWhileSupervised) {
  ExitingService s;
  ASSERT_NO_FATAL_FAILURE(s.start("fatal: database is locked\n", 2));
  std::vector<std::pair<std::string, std::string>> alerts;
  LaunchEffects seams;
  seams.alert = [&](std::string_view title, std::string_view message) {
    alerts.emplace_back(title, message);
  };
  EXPECT_EQ(supervise(*s.service, seams), 1);
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].first, "Kiv 异常退出");
  EXPECT_EQ(alerts[0].second, "exit status 2\n\nfatal: database is locked");
}

// The stop command's wait for the port to fall silent, on a fake clock that
// moves only when the wait sleeps. The recorded service is real, so that the
// command's check of its command line passes and its end is real too.
TEST(FlowWithAService, StopWaitsForThePortWithinItsLimit) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    int silentFromProbe;  // the first probe that finds no answer; 0: never
    int code;
    int probes;
    int sleeps;
    bool pidFileLeft;
  };
  // The first probe comes before the service is ended. 67 pauses of 150 ms
  // are the first to pass the 10 s limit, and the probe after them is the
  // wait's last.
  const Case cases[] = {
      {"falls silent on the third probe after the end", 4, 0, 4, 2, false},
      {"keeps answering", 0, 1, 69, 67, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kivtest::EnvGuard env;
    kivtest::TempDir cache{"stop-cache"};
    env.set("LocalAppData", cache.path());
    env.set("XDG_CACHE_HOME", cache.path());
    env.unset("FAKE_SERVICE_MODE");
    kivtest::TempDir workspace{"stop-service"};
    Result<uint16_t> port = kivtest::freePort();
    ASSERT_TRUE(port.ok()) << port.error().message();
    Result<std::unique_ptr<serverProcess>> started = startServerProgram(
        kivtest::builtProgram(FAKE_SERVICE_PROGRAM), "127.0.0.1", port.value(), workspace.path());
    ASSERT_TRUE(started.ok()) << started.error().message();
    serverProcess& service = *started.value();
    writePIDFile(service.pid());

    std::chrono::steady_clock::time_point clock{};
    int probes = 0;
    int sleeps = 0;
    StopEffects seams;
    seams.probe = [&](const std::string& address) {
      EXPECT_EQ(address, baseURL("127.0.0.1", port.value()));
      ++probes;
      return c.silentFromProbe == 0 || probes < c.silentFromProbe;
    };
    seams.clock.now = [&] { return clock; };
    seams.clock.sleep = [&](std::chrono::milliseconds d) {
      EXPECT_EQ(d, kStopPollInterval);
      ++sleeps;
      clock += d;
    };

    EXPECT_EQ(stopServer("127.0.0.1", port.value(), seams), c.code);
    EXPECT_EQ(probes, c.probes);
    EXPECT_EQ(sleeps, c.sleeps);
    EXPECT_EQ(std::filesystem::exists(pathFromUtf8(kivtest::pidFilePath())), c.pidFileLeft);
    EXPECT_TRUE(service.done->takeUntil(std::chrono::steady_clock::now() + 20s).has_value())
        << "the recorded service was not ended";
    service.release();
  }
}

}  // namespace
}  // namespace kiv::desktop
