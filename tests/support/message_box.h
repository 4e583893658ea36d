// Test support: the message boxes a program under test shows, read back and
// dismissed as a user would.
#pragma once

#include <chrono>
#include <string>

#include "internal/foundation/error.h"

namespace kivtest {

/// Windows: waits until a visible message box with caption `title` exists,
/// returns its message text whole and dismisses it with OK. Elsewhere, and when
/// no such box shows up within `timeout`, an error.
kiv::Result<std::string> dismissMessageBox(const std::string& title,
                                           std::chrono::milliseconds timeout);

}  // namespace kivtest
