// Supervision with records built by hand and a fake signal source: the exit
// result or the signal comes from another thread once supervise subscribed,
// so it finds supervise blocked in its wait.
#include "cmd/kiv-desktop/supervise.h"

#include <thread>

#include <gtest/gtest.h>

namespace kiv::desktop {
namespace {

using namespace std::chrono_literals;

struct Alert {
  std::string title;
  std::string message;
};

// The effects of one supervision: a signal source the test fires, a recorded
// stop and alerts.
struct Fakes {
  serverProcess service;
  OneSlot<StopSignalCallback> subscribed;
  std::shared_ptr<bool> subscriptionEnded = std::make_shared<bool>(false);
  int stops = 0;
  bool stopEndsService = true;
  std::vector<Alert> alerts;

  LaunchEffects seams() {
    LaunchEffects s;
    s.subscribeStopSignals = [this](StopSignalCallback onSignal) -> Result<Registration> {
      subscribed.tryPut(onSignal);
      return Registration([ended = subscriptionEnded] { *ended = true; });
    };
    s.killService = [this](serverProcess& stopped) {
      EXPECT_EQ(&stopped, &service);
      ++stops;
      {
        std::lock_guard lock(service.mu);
        service.wasStopped = true;
      }
      if (stopEndsService) service.done->tryPut(Error("exit status 1"));
      return Result<void>(Error("kill: Operation not permitted"));  // ignored
    };
    s.alert = [this](std::string_view title, std::string_view message) {
      alerts.push_back({std::string(title), std::string(message)});
    };
    s.stoppedServiceWait = 50ms;
    return s;
  }

  /// The signal callback supervise subscribed, once it did.
  StopSignalCallback waitForSubscription() {
    std::optional<StopSignalCallback> callback =
        subscribed.takeUntil(std::chrono::steady_clock::now() + 20s);
    if (!callback) {
      ADD_FAILURE() << "supervise did not subscribe";
      return [](StopSignal) {};
    }
    return *callback;
  }
};

TEST(Supervise, EndsWithTheServiceOrAStopSignal) {
  struct Case {
    const char* name;
    std::optional<StopSignal> signal;  // else the exit result comes
    ExitResult exitResult;
    bool stoppedBefore = false;
    bool stopEndsService = true;
    std::string tail;
    int code;
    int stops;
    std::optional<std::string> alert;
  };
  const Case cases[] = {
      {.name = "clean exit", .exitResult = std::nullopt, .tail = "bye\n", .code = 0, .stops = 0},
      {.name = "exit status 2",
       .exitResult = Error("exit status 2"),
       .tail = "\npanic: nil map\n  at main.go:12\n\n",
       .code = 1,
       .stops = 0,
       .alert = "exit status 2\n\npanic: nil map\n  at main.go:12"},
      {.name = "exit status 2 without output",
       .exitResult = Error("exit status 2"),
       .code = 1,
       .stops = 0,
       .alert = "exit status 2\n\n（进程没有输出）"},
      {.name = "an end after the launcher stopped the service",
       .exitResult = Error("exit status 1"),
       .stoppedBefore = true,
       .code = 0,
       .stops = 0},
      {.name = "interrupt", .signal = StopSignal::interrupt, .code = 0, .stops = 1},
      {.name = "termination", .signal = StopSignal::termination, .code = 0, .stops = 1},
      // The stop does not end the service: the wait for its end gives up.
      {.name = "interrupt, service does not end",
       .signal = StopSignal::interrupt,
       .stopEndsService = false,
       .code = 0,
       .stops = 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fakes fakes;
    fakes.service.tail->Write(c.tail);
    fakes.service.wasStopped = c.stoppedBefore;
    fakes.stopEndsService = c.stopEndsService;
    const LaunchEffects seams = fakes.seams();
    int releases = 0;
    size_t alertsAtRelease = 0;
    fakes.service.release = [&] {
      ++releases;
      alertsAtRelease = fakes.alerts.size();
    };

    std::thread world([&] {
      StopSignalCallback onSignal = fakes.waitForSubscription();
      if (c.signal) {
        onSignal(*c.signal);
        onSignal(*c.signal);  // a second request before the first is taken is dropped
      } else {
        fakes.service.done->tryPut(c.exitResult);
      }
    });
    const int code = supervise(fakes.service, seams);
    world.join();

    EXPECT_EQ(code, c.code);
    EXPECT_EQ(fakes.stops, c.stops);
    EXPECT_TRUE(*fakes.subscriptionEnded);
    if (c.alert) {
      ASSERT_EQ(fakes.alerts.size(), 1u);
      EXPECT_EQ(fakes.alerts[0].title, "Kiv 异常退出");
      EXPECT_EQ(fakes.alerts[0].message, *c.alert);
      EXPECT_EQ(releases, 1);
      EXPECT_EQ(alertsAtRelease, 0u) << "the service's tree stayed while the alert was open";
    } else {
      EXPECT_TRUE(fakes.alerts.empty());
    }
    // What the stop made the service post was taken and discarded.
    EXPECT_FALSE(fakes.service.done->tryTake().has_value());
  }
}

TEST(Supervise, WithoutASubscriptionStillWaitsForTheService) {
  Fakes fakes;
  LaunchEffects seams = fakes.seams();
  seams.subscribeStopSignals = [](StopSignalCallback) -> Result<Registration> {
    return Error("stop signals already have a subscriber");
  };
  fakes.service.done->tryPut(Error("exit status 3"));
  EXPECT_EQ(supervise(fakes.service, seams), 1);
  ASSERT_EQ(fakes.alerts.size(), 1u);
  EXPECT_EQ(fakes.alerts[0].message, "exit status 3\n\n（进程没有输出）");
}

// At a sign-out the service, a console program, gets its own log-off event and
// may die of it before the launcher hears that the session ends, or just
// after a request to end came but before supervision took it: that end is no
// crash, and the user signing out sees nothing. The end that event gives is
// the system's doing whenever it comes.
TEST(Supervise, AnEndAtTheEndOfTheSessionIsNoCrash) {
  struct Case {
    const char* name;
    bool sessionEnding;
    std::optional<StopSignal> request;
    ExitResult exitResult;
    int code;
    bool alert;
  };
  // What a console program's log-off event ends it with.
  const ExitResult loggedOff = Error("exit status 0xc000013a");
  const ExitResult failed = Error("exit status 1");
  const Case cases[] = {
      {"the log-off end, nothing else", false, std::nullopt, loggedOff, 0, false},
      {"another error, nothing else", false, std::nullopt, failed, 1, true},
      {"another error while the session ends", true, std::nullopt, failed, 0, false},
      {"another error after a termination request", false, StopSignal::termination, failed, 0,
       false},
      {"another error after the session's end was told", false, StopSignal::sessionEnd, failed, 0,
       false},
      {"the log-off end while the session ends, after its end was told", true,
       StopSignal::sessionEnd, loggedOff, 0, false},
      {"a clean end", false, std::nullopt, std::nullopt, 0, false},
      {"a clean end while the session ends", true, std::nullopt, std::nullopt, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fakes fakes;
    fakes.service.tail->Write("fake kiv 正在运行\n");
    LaunchEffects seams = fakes.seams();
    seams.sessionEnding = [&] { return c.sessionEnding; };
    // The request came, but supervision's subscription has not handed it on.
    seams.clock.stopRequest = [&] { return c.request; };
    int releases = 0;
    fakes.service.release = [&] { ++releases; };
    fakes.service.done->tryPut(c.exitResult);

    EXPECT_EQ(supervise(fakes.service, seams), c.code);
    EXPECT_EQ(fakes.stops, 0);
    if (c.alert) {
      ASSERT_EQ(fakes.alerts.size(), 1u);
      EXPECT_EQ(fakes.alerts[0].title, "Kiv 异常退出");
      EXPECT_EQ(fakes.alerts[0].message, "exit status 1\n\nfake kiv 正在运行");
      EXPECT_EQ(releases, 1);
    } else {
      EXPECT_TRUE(fakes.alerts.empty()) << fakes.alerts[0].title;
    }
    EXPECT_EQ(judgeServiceEnd(c.exitResult, false, c.request.has_value(), c.sessionEnding),
              c.alert ? ServiceEnd::crash : ServiceEnd::quiet);
  }
}

// The log-off end is told apart by the exit code the service's end reports,
// not by anything that merely looks like it.
TEST(Supervise, OnlyTheConsoleEventsExitCodeIsTheSystems) {
  struct Case {
    const char* name;
    ExitStatus status;
    ServiceEnd end;
  };
  const Case cases[] = {
      {"STATUS_CONTROL_C_EXIT", {.code = 0xC000013Au}, ServiceEnd::quiet},
      {"its low byte alone", {.code = 0x3Au}, ServiceEnd::crash},
      {"a neighbouring status", {.code = 0xC000013Bu}, ServiceEnd::crash},
      {"an access violation", {.code = 0xC0000005u}, ServiceEnd::crash},
      {"a POSIX interrupt", {.code = 0, .signal = 2}, ServiceEnd::crash},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(judgeServiceEnd(exitResultOf(c.status), false, false, false), c.end);
  }
}

}  // namespace
}  // namespace kiv::desktop
