#ifndef _WIN32
#error "alert_windows.cpp is for Windows builds"
#endif

#include <windows.h>

#include <string>

#include "cmd/kiv-desktop/os/alert.h"
#include "cmd/kiv-desktop/os/dialog_text.h"
#include "internal/foundation/win32.h"

namespace kiv {

// A zero character would cut the text short at the API boundary and bytes
// that are not UTF-8 cannot be converted; both become U+FFFD, so a failure
// still reaches the user instead of vanishing.
void alert(std::string_view title, std::string_view message) {
  const std::wstring wideTitle = toWide(dialogText(title));
  const std::wstring wideMessage = toWide(dialogText(message));
  MessageBoxW(nullptr, wideMessage.c_str(), wideTitle.c_str(),
              MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
}

}  // namespace kiv
