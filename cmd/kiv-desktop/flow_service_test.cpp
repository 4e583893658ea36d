// The startup wait and the supervision with a real service: the fake service
// started through startServerProgram, the real probe and clock.
#include <gtest/gtest.h>

#include "cmd/kiv-desktop/probe/probe.h"
#include "cmd/kiv-desktop/startup.h"
#include "cmd/kiv-desktop/supervise.h"
#include "tests/support/child.h"
#include "tests/support/env_guard.h"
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
  Seams seams;
  seams.alert = [&](std::string_view title, std::string_view message) {
    alerts.emplace_back(title, message);
  };
  EXPECT_EQ(supervise(*s.service, seams), 1);
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].first, "Kiv 异常退出");
  EXPECT_EQ(alerts[0].second, "exit status 2\n\nfatal: database is locked");
}

}  // namespace
}  // namespace kiv::desktop
