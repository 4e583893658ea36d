// Standard output and error on Windows, for both programs, GUI subsystem too.
#ifndef _WIN32
#error "console_windows.cpp is for Windows builds"
#endif

#include <windows.h>

#include "internal/foundation/console.h"

namespace kiv {
namespace {

// WriteFile on the standard handle rather than the C runtime's streams: no
// text-mode translation (a line feed stays a line feed) and no buffering, so a
// caller that captured the streams reads exactly these bytes, in order.
void writeAll(DWORD which, std::string_view text) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;  // started without streams
  while (!text.empty()) {
    DWORD written = 0;
    const DWORD chunk = text.size() > 0x10000 ? 0x10000 : static_cast<DWORD>(text.size());
    if (!WriteFile(h, text.data(), chunk, &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

}  // namespace

void writeStdout(std::string_view text) { writeAll(STD_OUTPUT_HANDLE, text); }
void writeStderr(std::string_view text) { writeAll(STD_ERROR_HANDLE, text); }

}  // namespace kiv
