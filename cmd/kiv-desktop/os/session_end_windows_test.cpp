// The session-end window on its own, in this process: what it answers to the
// system's two questions, the request it posts, and that it holds the end of
// the session back until the launcher's teardown ends its registration (or
// its bound runs out). Windows only.
#include "cmd/kiv-desktop/os/session_end.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "tests/support/poll.h"

namespace kiv::desktop {
namespace {

using namespace std::chrono_literals;

HWND ownSessionWindow() {
  HWND window = FindWindowExW(nullptr, nullptr, L"KivDesktopSessionEnd", nullptr);
  DWORD owner = 0;
  if (window != nullptr) GetWindowThreadProcessId(window, &owner);
  return owner == GetCurrentProcessId() ? window : nullptr;
}

TEST(SessionEndWindow, AHiddenTopLevelWindowThatHoldsTheEndUntilTheTeardown) {
  auto request = std::make_shared<StopRequest>();
  Result<Registration> watch = watchSessionEnd(request, 20s);
  ASSERT_TRUE(watch.ok()) << watch.error().message();
  const HWND window = ownSessionWindow();
  ASSERT_NE(window, nullptr);
  // Top-level (a message-only window is not asked), never shown.
  EXPECT_EQ(GetAncestor(window, GA_PARENT), GetDesktopWindow());
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_NE(GetForegroundWindow(), window);

  DWORD level = 0;
  DWORD flags = 0;
  ASSERT_TRUE(GetProcessShutdownParameters(&level, &flags));
  EXPECT_EQ(level, 0x281u);
  EXPECT_EQ(flags, static_cast<DWORD>(SHUTDOWN_NORETRY));

  // Asked whether the session may end: yes, and nothing else happens yet; an
  // end that was called off is no request either.
  EXPECT_EQ(SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
  EXPECT_EQ(SendMessageW(window, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF), 0);
  EXPECT_FALSE(request->requested());

  std::atomic<bool> answered{false};
  std::thread system([&] {
    SendMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    answered = true;
  });
  ASSERT_TRUE(kivtest::pollUntil(20s, [&] { return request->requested(); }));
  EXPECT_EQ(request->signal(), StopSignal::sessionEnd);
  // The teardown is not done: the window must not answer yet.
  EXPECT_FALSE(kivtest::pollUntil(300ms, [&] { return answered.load(); }));
  watch.value().reset();
  EXPECT_TRUE(kivtest::pollUntil(20s, [&] { return answered.load(); }));
  system.join();
  EXPECT_EQ(ownSessionWindow(), nullptr) << "the window outlived its registration";
}

TEST(SessionEndWindow, ATeardownThatHangsHoldsTheEndOnlyForTheBound) {
  auto request = std::make_shared<StopRequest>();
  Result<Registration> watch = watchSessionEnd(request, 200ms);
  ASSERT_TRUE(watch.ok()) << watch.error().message();
  const HWND window = ownSessionWindow();
  ASSERT_NE(window, nullptr);
  DWORD_PTR answer = 1;
  EXPECT_NE(SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL,
                                20000, &answer),
            0)
      << "the window held the end of the session for 20 s";
  EXPECT_EQ(request->signal(), StopSignal::sessionEnd);
}

// What the window makes of each message, one at a time, in a fresh watch: the
// request it posts, whether the session reads as ending, and whether the
// window is still there to hear of the session's end.
TEST(SessionEndWindow, ACloseIsARequestToEndAndTheQuestionMarksTheSessionEnding) {
  struct Step {
    UINT message;
    WPARAM wParam;
    LRESULT answer;
    std::optional<StopSignal> request;
    bool sessionEnding;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"a polite close", {{WM_CLOSE, 0, 0, StopSignal::termination, false}}},
      {"a second close", {{WM_CLOSE, 0, 0, StopSignal::termination, false},
                          {WM_CLOSE, 0, 0, StopSignal::termination, false}}},
      {"the question alone", {{WM_QUERYENDSESSION, 0, TRUE, std::nullopt, true}}},
      {"the question, then the end called off",
       {{WM_QUERYENDSESSION, 0, TRUE, std::nullopt, true},
        {WM_ENDSESSION, FALSE, 0, std::nullopt, false}}},
      {"the question, then a close",
       {{WM_QUERYENDSESSION, 0, TRUE, std::nullopt, true},
        {WM_CLOSE, 0, 0, StopSignal::termination, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = std::make_shared<StopRequest>();
    Result<Registration> watch = watchSessionEnd(request, 20s);
    ASSERT_TRUE(watch.ok()) << watch.error().message();
    const HWND window = ownSessionWindow();
    ASSERT_NE(window, nullptr);
    for (const Step& step : c.steps) {
      EXPECT_EQ(SendMessageW(window, step.message, step.wParam, ENDSESSION_LOGOFF), step.answer);
      EXPECT_EQ(request->signal(), step.request);
      EXPECT_EQ(sessionEnding(), step.sessionEnding);
      EXPECT_TRUE(IsWindow(window)) << "the window is gone";
    }
    // Leaves the next case a session that does not end.
    SendMessageW(window, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
    watch.value().reset();
    EXPECT_EQ(ownSessionWindow(), nullptr);
  }
}

}  // namespace
}  // namespace kiv::desktop
