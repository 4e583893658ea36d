// A real SIGTERM to this test process, through the real subscription, while
// a real service runs. This file's main blocks the stop signals before GoogleTest starts, as the
// launcher's main does, so no thread of the test run can be ended by one.
#include <csignal>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cmd/kiv-desktop/supervise.h"
#include "internal/foundation/scope_guard.h"
#include "tests/support/child.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace kiv::desktop {
namespace {

using namespace std::chrono_literals;

TEST(SupervisePosix, SigtermStopsTheServiceAndEndsWithZero) {
  kivtest::EnvGuard env;
  env.set("FAKE_SERVICE_MODE", "never-listen");
  kivtest::TempDir workspace("supervise-sigterm");
  Result<std::unique_ptr<serverProcess>> started = startServerProgram(
      kivtest::builtProgram(FAKE_SERVICE_PROGRAM), "127.0.0.1", 1, workspace.path());
  ASSERT_TRUE(started.ok()) << started.error().message();
  serverProcess& service = *started.value();
  ScopeGuard release([&] { service.release(); });
  LaunchEffects seams;
  seams.alert = [](std::string_view title, std::string_view message) {
    ADD_FAILURE() << "alert " << title << ": " << message;
  };

  // Blocked, it waits for supervise's subscription however early it comes.
  ASSERT_EQ(kill(getpid(), SIGTERM), 0);
  EXPECT_EQ(supervise(service, seams), 0);
  EXPECT_TRUE(service.stopped());
  // The service's end was taken: it was killed, not left running.
  EXPECT_FALSE(service.done->tryTake().has_value());
  EXPECT_TRUE(service.cmd->tryWait().has_value());
}

}  // namespace
}  // namespace kiv::desktop

int main(int argc, char** argv) {
  kiv::blockStopSignals();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
