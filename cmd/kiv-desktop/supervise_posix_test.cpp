// A real SIGTERM to this test process, through the real subscription. This
// file's main blocks the stop signals before GoogleTest starts, as the
// launcher's main does, so no thread of the test run can be ended by one.
#include <csignal>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cmd/kiv-desktop/supervise.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;

TEST(SupervisePosix, SigtermStopsTheServiceAndEndsWithZero) {
  serverProcess service;
  int stops = 0;
  Seams seams;
  seams.stopService = [&](serverProcess& s) {
    ++stops;
    s.done->tryPut(Error("signal: killed"));
    return Result<void>();
  };
  seams.alert = [](std::string_view title, std::string_view message) {
    ADD_FAILURE() << "alert " << title << ": " << message;
  };
  // Blocked, it waits for supervise's subscription however early it comes.
  ASSERT_EQ(kill(getpid(), SIGTERM), 0);
  EXPECT_EQ(supervise(service, seams), 0);
  EXPECT_EQ(stops, 1);
  EXPECT_FALSE(service.done->tryTake().has_value());
}

}  // namespace
}  // namespace kiv

int main(int argc, char** argv) {
  kiv::blockStopSignals();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
