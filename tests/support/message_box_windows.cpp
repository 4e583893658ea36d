#ifndef _WIN32
#error "message_box_windows.cpp is for Windows builds"
#endif

#include "tests/support/message_box.h"

#include <windows.h>

#include <thread>

#include "internal/foundation/win32.h"

namespace kivtest {

kiv::Result<std::string> dismissMessageBox(const std::string& title,
                                           std::chrono::milliseconds timeout) {
  const std::wstring caption = kiv::toWide(title);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // "#32770" is the dialog class a message box is made of; 0xFFFF the id
    // of its text control.
    HWND box = FindWindowW(L"#32770", caption.c_str());
    if (box != nullptr && IsWindowVisible(box)) {
      wchar_t text[16384] = {};
      GetDlgItemTextW(box, 0xFFFF, text, static_cast<int>(std::size(text)));
      if (!PostMessageW(box, WM_COMMAND, IDOK, 0)) return kiv::lastWindowsError("PostMessageW");
      return kiv::fromWide(text);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return kiv::Error("no message box \"" + title + "\" within " +
                        std::to_string(timeout.count()) + " ms");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace kivtest
