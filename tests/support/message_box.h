// Test support: the message boxes a program under test shows, read back and
// dismissed as a user would.
#pragma once

#include <chrono>
#include <string>

#include "internal/foundation/error.h"

namespace kivtest {

/// Windows: waits until the process `pid` shows a visible message box with
/// caption `title`, returns its message text whole and dismisses it with OK.
/// Boxes of other processes (tests running side by side) are left alone.
/// Elsewhere, and when no such box shows up within `timeout`, an error.
kiv::Result<std::string> dismissMessageBox(int pid, const std::string& title,
                                           std::chrono::milliseconds timeout);

}  // namespace kivtest
