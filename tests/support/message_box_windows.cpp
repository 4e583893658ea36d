/*
 * Polls the top-level windows until one matches the process, the dialog class and the caption,
 * reads its text and posts the OK command to it. The Search object carries the criteria into the
 * enumeration callback and the matching window back out.
 */
#ifndef _WIN32
#error "message_box_windows.cpp is for Windows builds"
#endif

#include "tests/support/message_box.h"

#include <windows.h>

#include "internal/foundation/win32.h"
#include "tests/support/poll.h"

namespace kivtest {

namespace {

struct Search {
  DWORD pid;
  std::wstring caption;
  HWND found = nullptr;
};

// TRUE goes on to the next window, FALSE ends the enumeration at the first match.
BOOL CALLBACK visit(HWND window, LPARAM context) {
  auto* search = reinterpret_cast<Search*>(context);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner != search->pid || !IsWindowVisible(window)) return TRUE;
  // "#32770" is the dialog class a message box is made of.
  wchar_t className[16] = {};
  GetClassNameW(window, className, static_cast<int>(std::size(className)));
  wchar_t caption[256] = {};
  GetWindowTextW(window, caption, static_cast<int>(std::size(caption)));
  if (std::wstring(className) != L"#32770" || search->caption != caption) return TRUE;
  search->found = window;
  return FALSE;
}

}  // namespace

kiv::Result<std::string> dismissMessageBox(int pid, const std::string& title,
                                           std::chrono::milliseconds timeout) {
  Search search{static_cast<DWORD>(pid), kiv::toWide(title)};
  const bool found = pollUntil(
      timeout,
      [&] {
        // The return value is no help, as it is FALSE too when visit stops at a match.
        EnumWindows(visit, reinterpret_cast<LPARAM>(&search));
        return search.found != nullptr;
      },
      std::chrono::milliseconds(20));
  if (!found) {
    return kiv::Error("no message box \"" + title + "\" of process " + std::to_string(pid) +
                      " within " + std::to_string(timeout.count()) + " ms");
  }
  // 0xFFFF is the id of a message box's text control.
  wchar_t text[16384] = {};
  GetDlgItemTextW(search.found, 0xFFFF, text, static_cast<int>(std::size(text)));
  // Posted, not sent, so this does not wait for the other process to handle it; the text is read
  // first, while the box still exists.
  if (!PostMessageW(search.found, WM_COMMAND, IDOK, 0)) {
    return kiv::lastWindowsError("PostMessageW");
  }
  return kiv::fromWide(text);
}

}  // namespace kivtest
