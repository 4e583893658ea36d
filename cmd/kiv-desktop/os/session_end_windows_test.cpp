// The session-end window on its own, in this process: what it answers to the
// system's two questions, the request it posts, and that it holds the end of
// the session back until the launcher's teardown ends its registration (or
// its bound runs out). Windows only.
#include "cmd/kiv-desktop/os/session_end.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <thread>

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

}  // namespace
}  // namespace kiv::desktop
