// The launcher's message box: the one way it tells a user launching from the
// desktop that something went wrong.
#pragma once

#include <string_view>

#include "internal/foundation/stop_request.h"

namespace kiv::desktop {

/// Shows an error message box with `title` and `message` and returns when the
/// user has dismissed it, or when a request to end comes through `stop`
/// (the box is closed then, as if dismissed). Never fails visibly.
void alert(std::string_view title, std::string_view message, StopRequest* stop = nullptr);

}  // namespace kiv::desktop
