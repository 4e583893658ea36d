// The startup wait against a fake probe, clock and sleep, with records built
// by hand: the probe script decides on which pass the service answers or
// ends, and the clock moves only when the wait sleeps (or a probe says so).
#include "cmd/kiv-desktop/startup.h"

#include <gtest/gtest.h>

namespace kiv::desktop {
namespace {

using namespace std::chrono_literals;

const std::string kAddress = "http://127.0.0.1:30141";

struct StartupCase {
  const char* name;
  int answersOnPass = 0;                  // 0: never
  bool answersEveryPass = false;
  ListenerOwner owner = ListenerOwner::unknown;  // of whatever answers
  int exitsOnPass = 0;                    // the exit result arrives during this pass's probe; 0: never
  int failsOnPass = 0;                    // the probe cannot be made on this pass; 0: never
  ExitResult exitResult;
  std::chrono::milliseconds probeCost{0};  // fake time each probe takes
  std::string tail;
  std::optional<std::string> error;  // nullopt: success
  int probes;
  int sleeps;
  bool resultLeftQueued = false;
};

TEST(WaitForStartup, PassesInOrderProbeExitDeadlineSleep) {
  const StartupCase cases[] = {
      {.name = "answers at once, no sleep", .answersOnPass = 1, .probes = 1, .sleeps = 0},
      {.name = "answers on pass 4", .answersOnPass = 4, .probes = 4, .sleeps = 3},
      {.name = "exits with an error on pass 3",
       .exitsOnPass = 3,
       .exitResult = Error("exit status 1"),
       .tail = "\n  listen tcp: address already in use\n\n",
       .error = "kiv 在启动过程中退出：exit status 1\n\nlisten tcp: address already in use",
       .probes = 3,
       .sleeps = 2},
      {.name = "exits cleanly without output",
       .exitsOnPass = 1,
       .exitResult = std::nullopt,
       .tail = " \n",
       .error = "kiv 在启动过程中退出：<nil>\n\n（进程没有输出）",
       .probes = 1,
       .sleeps = 0},
      // 201 sleeps of 150 ms are the first to pass 30 s: after exactly 30 s
      // (200 sleeps) the deadline has not passed yet.
      {.name = "never answers",
       .tail = "still starting",
       .error = "等待 http://127.0.0.1:30141 响应超时（30s）\n\nstill starting",
       .probes = 202,
       .sleeps = 201},
      {.name = "the probe cannot be made on pass 2",
       .failsOnPass = 2,
       .error = "epoll: Too many open files",
       .probes = 2,
       .sleeps = 1},
      {.name = "its own user's listener answers",
       .answersOnPass = 2,
       .owner = ListenerOwner::own,
       .probes = 2,
       .sleeps = 1},
      // Another user holds the port: the service cannot bind it and ends.
      {.name = "another user's listener answers",
       .answersEveryPass = true,
       .owner = ListenerOwner::foreign,
       .exitsOnPass = 3,
       .exitResult = Error("exit status 1"),
       .tail = "listen tcp 127.0.0.1:30141: bind: address already in use\n",
       .error = "kiv 在启动过程中退出：exit status 1\n\n"
                "listen tcp 127.0.0.1:30141: bind: address already in use",
       .probes = 3,
       .sleeps = 2},
      {.name = "answers in the pass the exit result arrives",
       .answersOnPass = 2,
       .exitsOnPass = 2,
       .exitResult = Error("exit status 1"),
       .probes = 2,
       .sleeps = 1,
       .resultLeftQueued = true},
      {.name = "exit result and passed deadline in the same pass",
       .exitsOnPass = 1,
       .exitResult = Error("exit status 0xc0000005"),
       .probeCost = 31s,
       .error = "kiv 在启动过程中退出：exit status 0xc0000005\n\n（进程没有输出）",
       .probes = 1,
       .sleeps = 0},
  };
  for (const StartupCase& c : cases) {
    SCOPED_TRACE(c.name);
    serverProcess service;
    service.tail->Write(c.tail);
    std::chrono::steady_clock::time_point clock{};
    int probes = 0;
    int sleeps = 0;
    LaunchEffects seams;
    seams.probeOwner = [&](const std::string& address) -> Result<std::optional<ListenerOwner>> {
      EXPECT_EQ(address, kAddress);
      ++probes;
      if (probes == c.failsOnPass) return Error("epoll: Too many open files");
      clock += c.probeCost;
      if (probes == c.exitsOnPass) {
        EXPECT_TRUE(service.done->tryPut(c.exitResult));
      }
      if (!c.answersEveryPass && probes != c.answersOnPass) return std::optional<ListenerOwner>();
      return std::optional<ListenerOwner>(c.owner);
    };
    seams.clock.now = [&] { return clock; };
    seams.clock.sleep = [&](std::chrono::milliseconds d) {
      EXPECT_EQ(d, 150ms);
      ++sleeps;
      clock += d;
    };

    Result<void> result = waitForStartup(service, kAddress, seams);

    if (c.error) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().message(), *c.error);
      EXPECT_EQ(result.error().cause(), nullptr);
    } else {
      EXPECT_TRUE(result.ok()) << result.error().message();
    }
    EXPECT_EQ(probes, c.probes);
    EXPECT_EQ(sleeps, c.sleeps);
    EXPECT_EQ(service.done->tryTake().has_value(), c.resultLeftQueued);
  }
}

// A request to end during the wait ends it before the next probe, however
// long the limit still runs.
TEST(WaitForStartup, GivesUpWhenARequestToEndComes) {
  serverProcess service;
  LaunchEffects seams;
  int probes = 0;
  std::optional<StopSignal> request;
  seams.probeOwner = [&](const std::string&) -> std::optional<ListenerOwner> {
    ++probes;
    return std::nullopt;
  };
  seams.clock.sleep = [&](std::chrono::milliseconds) {
    if (probes == 2) request = StopSignal::interrupt;
  };
  seams.clock.stopRequest = [&] { return request; };
  Result<void> result = waitForStartup(service, kAddress, seams);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "a request to end came during the start-up wait");
  EXPECT_EQ(probes, 2);
}

}  // namespace
}  // namespace kiv::desktop
