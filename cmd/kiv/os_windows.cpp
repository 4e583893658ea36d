#ifndef _WIN32
#error "os_windows.cpp is for Windows builds"
#endif

#include <windows.h>

#include "cmd/kiv/os.h"

namespace kiv::service {
namespace {

// WriteFile on the standard handle: no text-mode translation and no
// buffering, so the launcher reading the pipe gets exactly these bytes.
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

// On Windows SO_REUSEADDR lets a second socket bind a port that is already in
// use and take over its connections, so the default (exclusive enough) stays.
bool reuseAddressWhenListening() { return false; }

}  // namespace kiv::service
