// Real SIGINT and SIGTERM sent to this test process. Its main blocks both
// before GoogleTest starts, as the programs' mains do, so a signal that no
// subscription takes stays pending instead of ending the test run.
#include <csignal>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "internal/foundation/one_slot.h"
#include "internal/foundation/stop_signals.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;

struct Received {
  std::shared_ptr<OneSlot<StopSignal>> slot = std::make_shared<OneSlot<StopSignal>>();

  StopSignalCallback callback() const {
    return [slot = slot](StopSignal signal) { slot->tryPut(signal); };
  }
  std::optional<StopSignal> next() const { return slot->takeUntil(std::chrono::steady_clock::now() + 20s); }
};

TEST(StopSignals, EachSignalReachesTheSubscriberAsItsKind) {
  struct Case {
    int signal;
    StopSignal expected;
  };
  const Case cases[] = {{SIGINT, StopSignal::interrupt}, {SIGTERM, StopSignal::termination}};
  Received received;
  Result<Registration> subscription = subscribeStopSignals(received.callback());
  ASSERT_TRUE(subscription.ok()) << subscription.error().message();
  for (const Case& c : cases) {
    SCOPED_TRACE(strsignal(c.signal));
    ASSERT_EQ(kill(getpid(), c.signal), 0);
    std::optional<StopSignal> got = received.next();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(stopSignalName(*got), stopSignalName(c.expected));
  }
}

TEST(StopSignals, OneSubscriberAtATimeAndNothingAfterItsEnd) {
  Received first;
  {
    Result<Registration> subscription = subscribeStopSignals(first.callback());
    ASSERT_TRUE(subscription.ok()) << subscription.error().message();
    Result<Registration> second = subscribeStopSignals([](StopSignal) {});
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().message(), "stop signals already have a subscriber");
  }
  // Ended: the signal waits, blocked, for the next subscriber, and the first
  // one never hears of it.
  ASSERT_EQ(kill(getpid(), SIGTERM), 0);
  Received next;
  Result<Registration> subscription = subscribeStopSignals(next.callback());
  ASSERT_TRUE(subscription.ok()) << subscription.error().message();
  std::optional<StopSignal> got = next.next();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, StopSignal::termination);
  EXPECT_FALSE(first.slot->tryTake().has_value());
}

// A process that cannot subscribe must not sit deaf to requests to end: once
// the defaults are back, each request ends it by its signal, also one that
// was already pending.
TEST(StopSignals, WithoutASubscriberTheDefaultActionEndsTheProcess) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Blocked since main, as in the launcher: the request waits.
      kill(getpid(), signal);
      restoreStopSignalDefaults();
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), signal);
  }
}

}  // namespace
}  // namespace kiv

int main(int argc, char** argv) {
  kiv::blockStopSignals();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
