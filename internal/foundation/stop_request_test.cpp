#include "internal/foundation/stop_request.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/platform.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;

TEST(StopRequest, FirstRequestWinsAndCutsASleepShort) {
  StopRequest request;
  EXPECT_FALSE(request.requested());
  EXPECT_TRUE(request.sleepFor(1ms));  // slept its whole time

  std::thread poster([&] {
    std::this_thread::sleep_for(50ms);
    request.post(StopSignal::termination);
    request.post(StopSignal::interrupt);
  });
  // Long enough that only the request can end it within the test's time.
  EXPECT_FALSE(request.sleepFor(600s));
  poster.join();
  EXPECT_EQ(request.signal(), StopSignal::termination);
  EXPECT_FALSE(request.sleepFor(600s));
}

TEST(StopRequest, ActionsRunOnceWhileTheirOwnerLives) {
  StopRequest request;
  int before = 0, forgotten = 0, after = 0;
  Registration beforeOwner = request.onRequest([&] { ++before; });
  Registration forgottenOwner = request.onRequest([&] { ++forgotten; });
  forgottenOwner.reset();

  request.post(StopSignal::interrupt);
  request.post(StopSignal::interrupt);
  EXPECT_EQ(before, 1);
  EXPECT_EQ(forgotten, 0);

  // One listed after the request runs at once.
  Registration afterOwner = request.onRequest([&] { ++after; });
  EXPECT_EQ(after, 1);
}

TEST(StopRequest, ExitCodeIsTheSystemsForAnEndBySignal) {
  // Windows' own handler ends a program with STATUS_CONTROL_C_EXIT on every
  // console event; a shell reports 128 + the number for a death by signal.
  const int interrupt = kivtest::kWindows ? static_cast<int>(0xC000013AUL) : 130;
  const int termination = kivtest::kWindows ? static_cast<int>(0xC000013AUL) : 143;
  EXPECT_EQ(exitCodeFor(StopSignal::interrupt), interrupt);
  EXPECT_EQ(exitCodeFor(StopSignal::termination), termination);
  // The end of the user's session is no failure: a normal end.
  EXPECT_EQ(exitCodeFor(StopSignal::sessionEnd), 0);
}

}  // namespace
}  // namespace kiv
