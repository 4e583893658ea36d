// The one rule of the launcher's bounded waits, on a fake clock that moves
// only when the wait pauses (or a step says so).
#include "cmd/kiv-desktop/poll.h"

#include <gtest/gtest.h>

#include <optional>

namespace kiv::desktop {
namespace {

using namespace std::chrono_literals;

TEST(PollWithin, StepsUntilDoneRequestedOrPastTheLimit) {
  struct Case {
    const char* name;
    int doneOnStep = 0;       // 0: never
    int requestOnStep = 0;    // the request comes during this step; 0: never
    std::chrono::milliseconds stepCost{0};
    PollEnd end;
    int steps;
    int pauses;
  };
  // A limit of 300 ms and pauses of 100 ms: steps at 0, 100, 200, 300 (the
  // limit has not passed yet) and 400 ms.
  const Case cases[] = {
      {.name = "done at once", .doneOnStep = 1, .end = PollEnd::done, .steps = 1, .pauses = 0},
      {.name = "done on the step at the limit", .doneOnStep = 4, .end = PollEnd::done, .steps = 4,
       .pauses = 3},
      {.name = "done on the first step past the limit", .doneOnStep = 5, .end = PollEnd::done,
       .steps = 5, .pauses = 4},
      {.name = "never done: the first step past the limit is the last", .end = PollEnd::timedOut,
       .steps = 5, .pauses = 4},
      {.name = "a step that takes the clock past the limit is the last", .stepCost = 301ms,
       .end = PollEnd::timedOut, .steps = 1, .pauses = 0},
      {.name = "done in a step that took past the limit", .doneOnStep = 1, .stepCost = 301ms,
       .end = PollEnd::done, .steps = 1, .pauses = 0},
      {.name = "a request during a step: no step after it", .requestOnStep = 2,
       .end = PollEnd::requested, .steps = 2, .pauses = 2},
      {.name = "a request in the step that is done", .doneOnStep = 2, .requestOnStep = 2,
       .end = PollEnd::done, .steps = 2, .pauses = 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::chrono::steady_clock::time_point clock{};
    std::optional<StopSignal> request;
    int steps = 0;
    int pauses = 0;
    Clock seams;
    seams.now = [&] { return clock; };
    seams.sleep = [&](std::chrono::milliseconds d) {
      EXPECT_EQ(d, 100ms);
      ++pauses;
      clock += d;
    };
    seams.stopRequest = [&] { return request; };
    const PollEnd end = pollWithin(seams, 300ms, 100ms, [&] {
      ++steps;
      clock += c.stepCost;
      if (steps == c.requestOnStep) request = StopSignal::interrupt;
      return steps == c.doneOnStep;
    });
    EXPECT_EQ(end, c.end);
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(pauses, c.pauses);
  }
}

// A request that came before the wait: not one step.
TEST(PollWithin, ARequestBeforeTheWaitEndsItAtOnce) {
  Clock seams;
  seams.stopRequest = [] { return std::optional<StopSignal>(StopSignal::termination); };
  int steps = 0;
  EXPECT_EQ(pollWithin(seams, 1s, 10ms, [&] { return ++steps > 0; }), PollEnd::requested);
  EXPECT_EQ(steps, 0);
}

}  // namespace
}  // namespace kiv::desktop
