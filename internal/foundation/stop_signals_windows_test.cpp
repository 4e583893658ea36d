// The console control handler's decision, called directly: Wine delivers only
// Ctrl+C to a program (that one is sent for real by the stop_signal_probe
// script), so Ctrl+Break, close, log-off and shutdown are checked here.
#include <chrono>
#include <optional>

#include <gtest/gtest.h>
#include <windows.h>

#include "internal/foundation/stop_signals.h"
#include "internal/foundation/stop_signals_windows.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;

TEST(StopSignals, ConsoleEventsThatEndTheProcessReachTheSubscriber) {
  struct Case {
    const char* name;
    unsigned long event;
    std::optional<StopSignal> expected;  // nullopt: left to the system
  };
  const Case cases[] = {
      {"CTRL_C_EVENT", CTRL_C_EVENT, StopSignal::interrupt},
      {"CTRL_BREAK_EVENT", CTRL_BREAK_EVENT, StopSignal::interrupt},
      {"CTRL_CLOSE_EVENT", CTRL_CLOSE_EVENT, StopSignal::termination},
      {"CTRL_LOGOFF_EVENT", CTRL_LOGOFF_EVENT, StopSignal::termination},
      {"CTRL_SHUTDOWN_EVENT", CTRL_SHUTDOWN_EVENT, StopSignal::termination},
      {"unknown event 3", 3, std::nullopt},
      {"unknown event 7", 7, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<StopSignal> received;
    Result<Registration> subscription = subscribeStopSignals([&](StopSignal s) { received.push_back(s); });
    ASSERT_TRUE(subscription.ok()) << subscription.error().message();
    EXPECT_EQ(handleConsoleControl(c.event, 0ms), c.expected.has_value());
    if (c.expected) {
      ASSERT_EQ(received.size(), 1u);
      EXPECT_EQ(stopSignalName(received[0]), stopSignalName(*c.expected));
    } else {
      EXPECT_TRUE(received.empty());
    }
  }
}

TEST(StopSignals, OnlyATerminationHoldsTheHandler) {
  Result<Registration> subscription = subscribeStopSignals([](StopSignal) {});
  ASSERT_TRUE(subscription.ok()) << subscription.error().message();
  // An interrupt returns at once: with an hour's hold this would never end.
  EXPECT_TRUE(handleConsoleControl(CTRL_C_EVENT, std::chrono::hours(1)));
  // A close holds the handler, and so the process, for the hold.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(handleConsoleControl(CTRL_CLOSE_EVENT, 300ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

TEST(StopSignals, WithoutASubscriberEventsGoToTheSystem) {
  {
    Result<Registration> subscription = subscribeStopSignals([](StopSignal) {});
    ASSERT_TRUE(subscription.ok()) << subscription.error().message();
    Result<Registration> second = subscribeStopSignals([](StopSignal) {});
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().message(), "stop signals already have a subscriber");
  }
  // Held for an hour if it reached a subscriber; it must not.
  EXPECT_FALSE(handleConsoleControl(CTRL_C_EVENT, std::chrono::hours(1)));
  EXPECT_FALSE(handleConsoleControl(CTRL_CLOSE_EVENT, std::chrono::hours(1)));
}

}  // namespace
}  // namespace kiv
