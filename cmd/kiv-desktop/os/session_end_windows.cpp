// The end of the user's session on Windows. A launcher started from the Start
// menu or a shortcut has no console, so no control event tells it of a
// sign-out or shutdown; only top-level windows are asked. This keeps one,
// never shown, on a thread of its own, and turns the session's end into the
// same request to end that Ctrl+C or a console's close would post. A polite
// close (WM_CLOSE, as taskkill without /F and the Restart Manager send it) is
// a termination request too.
#ifndef _WIN32
#error "session_end_windows.cpp is for Windows builds"
#endif

#include "cmd/kiv-desktop/os/session_end.h"

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "internal/foundation/win32.h"

namespace kiv::desktop {
namespace {

constexpr wchar_t kWindowClass[] = L"KivDesktopSessionEnd";

// Set from WM_QUERYENDSESSION until the session's end is called off. Windows
// may hand the service its console's log-off event before or after it asks
// this window, and nothing says when SM_SHUTTINGDOWN starts to read non-zero,
// so the question itself is the earliest word the launcher gets.
std::atomic<bool> endQueried{false};

// Shared by the window's thread and the registration; the window reaches it
// through its user data.
struct Watch {
  std::shared_ptr<StopRequest> request;
  std::chrono::milliseconds hold;

  std::mutex mu;
  std::condition_variable cv;
  bool ready = false;             // the window exists, or could not be made
  std::optional<Error> failure;   // why not
  bool tornDown = false;          // the registration has ended
  DWORD threadId = 0;
  std::thread thread;

  void started(std::optional<Error> error) {
    {
      std::lock_guard lock(mu);
      ready = true;
      failure = std::move(error);
    }
    cv.notify_all();
  }

  // Once the window procedure returns from WM_ENDSESSION the system may end
  // the process at any moment, whatever it is doing: the service must be
  // stopped and the PID file gone by then. The launcher's teardown ends the
  // registration when it is done; the bound keeps a teardown that hangs from
  // holding up the user's sign-out.
  void endSession() {
    request->post(StopSignal::sessionEnd);
    std::unique_lock lock(mu);
    cv.wait_for(lock, hold, [&] { return tornDown; });
  }
};

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* watch = reinterpret_cast<Watch*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_QUERYENDSESSION:
      // The launcher never keeps a session from ending; whether it really
      // ends is known only with WM_ENDSESSION, but from now on an end of the
      // service may be the system's doing.
      endQueried = true;
      return TRUE;
    case WM_ENDSESSION:
      // FALSE: another program called the end off, and supervision goes on.
      endQueried = wParam != FALSE;
      if (wParam != FALSE && watch != nullptr) watch->endSession();
      return 0;
    case WM_CLOSE:
      // DefWindowProcW would destroy the window, and with it the launcher's
      // only way to hear of the session's end, while the launcher ran on. A
      // close is a request to end, as from a console; the window goes only
      // when the registration ends.
      if (watch != nullptr) watch->request->post(StopSignal::termination);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

void runWindow(const std::shared_ptr<Watch>& watch) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = windowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kWindowClass;
  if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    watch->started(lastWindowsError("RegisterClassExW"));
    return;
  }
  // A top-level window, not a message-only one (HWND_MESSAGE), which the
  // system does not ask about the session's end. Never shown: a tool window
  // that cannot be activated stays off the taskbar and out of Alt+Tab should
  // anything show it.
  const HWND window = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kWindowClass,
                                      L"kiv-desktop", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                      nullptr, instance, watch.get());
  if (window == nullptr) {
    watch->started(lastWindowsError("CreateWindowExW"));
    return;
  }
  watch->started(std::nullopt);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  DestroyWindow(window);
}

}  // namespace

Result<Registration> watchSessionEnd(std::shared_ptr<StopRequest> request,
                                     std::chrono::milliseconds hold) {
  // The service, a console program, gets its own log-off event and ends with
  // STATUS_CONTROL_C_EXIT. Processes are told from the highest level down, so
  // a level above the service's default lets the launcher stop it first
  // instead of finding it gone. No retry dialog: should the launcher not
  // answer in time, the session ends without asking the user about it. A
  // refusal changes nothing else, so it is not reported.
  (void)SetProcessShutdownParameters(kShutdownLevel, SHUTDOWN_NORETRY);

  auto watch = std::make_shared<Watch>();
  watch->request = std::move(request);
  watch->hold = hold;
  // The thread, not this one, owns the window: the main flow blocks in waits
  // and message boxes and cannot keep a window's messages flowing.
  watch->thread = std::thread([watch] {
    {
      std::lock_guard lock(watch->mu);
      watch->threadId = GetCurrentThreadId();
    }
    runWindow(watch);
  });
  std::unique_lock lock(watch->mu);
  watch->cv.wait(lock, [&] { return watch->ready; });
  if (watch->failure) {
    Error failure = *watch->failure;
    lock.unlock();
    watch->thread.join();
    return failure;
  }
  lock.unlock();
  return Registration([watch] {
    {
      std::lock_guard lock(watch->mu);
      watch->tornDown = true;
    }
    watch->cv.notify_all();
    // The thread's queue exists: its window was made before this was handed out.
    PostThreadMessageW(watch->threadId, WM_QUIT, 0, 0);
    watch->thread.join();
  });
}

bool sessionEnding() { return endQueried || GetSystemMetrics(SM_SHUTTINGDOWN) != 0; }

}  // namespace kiv::desktop
