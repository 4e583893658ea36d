// alert() on Windows: MessageBoxW, closed by a request to end, and the text on
// standard error when no box can be shown.
#ifndef _WIN32
#error "alert_windows.cpp is for Windows builds"
#endif

#include <windows.h>

#include <atomic>
#include <cwchar>
#include <memory>
#include <string>

#include "cmd/kiv-desktop/os/alert.h"
#include "cmd/kiv-desktop/os/dialog_text.h"
#include "internal/foundation/console.h"
#include "internal/foundation/win32.h"

namespace kiv::desktop {
namespace {

// Set when a request to end came while a box is up. The main flow shows one
// box at a time, so one flag serves.
std::atomic<bool> closeRequested{false};

// A box is a dialog of class #32770; its OK button ends it as the user would.
BOOL CALLBACK closeBox(HWND window, LPARAM) {
  wchar_t className[16] = {};
  if (GetClassNameW(window, className, 16) > 0 && std::wcscmp(className, L"#32770") == 0) {
    PostMessageW(window, WM_COMMAND, IDOK, 0);
  }
  return TRUE;
}

// A request that comes while MessageBoxW is still creating its window finds
// no window to close; the box is closed when it is activated instead.
LRESULT CALLBACK closeOnActivation(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE && closeRequested.load()) {
    PostMessageW(reinterpret_cast<HWND>(wParam), WM_COMMAND, IDOK, 0);
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

// A zero character would cut the text short at the API boundary and bytes
// that are not UTF-8 cannot be converted; both become U+FFFD, so a failure
// still reaches the user instead of vanishing. Control characters of the
// service's output are shown as escapes: a right-to-left override would
// reorder the box's line.
void alert(std::string_view title, std::string_view message, StopRequest* stop) {
  if (stop != nullptr && stop->requested()) return;
  const std::wstring wideTitle = toWide(dialogText(title));
  const std::wstring wideMessage = toWide(dialogText(message));

  // A log-off or shutdown asks the launcher to end, and a box must not keep
  // the session waiting: the request closes it.
  HHOOK hook = nullptr;
  Registration closeOnRequest;
  if (stop != nullptr) {
    const DWORD thread = GetCurrentThreadId();
    closeRequested.store(false);
    hook = SetWindowsHookExW(WH_CBT, closeOnActivation, nullptr, thread);
    closeOnRequest = stop->onRequest([thread] {
      closeRequested.store(true);
      EnumThreadWindows(thread, closeBox, 0);
    });
  }
  const int answer = MessageBoxW(nullptr, wideMessage.c_str(), wideTitle.c_str(),
                                 MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
  closeOnRequest.reset();
  if (hook != nullptr) UnhookWindowsHookEx(hook);
  // No box could be shown (no interactive desktop, as for a service or a
  // scheduled task): the text goes to standard error, as on Linux.
  if (answer <= 0) writeStderr(alertStderrText(title, message));
}

}  // namespace kiv::desktop
