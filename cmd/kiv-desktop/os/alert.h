// The launcher's message box: the one way it tells a user launching from the
// desktop that something went wrong.
#pragma once

#include <string_view>

namespace kiv {

/// Shows an error message box with `title` and `message` and returns when the
/// user has dismissed it. Never fails visibly.
void alert(std::string_view title, std::string_view message);

}  // namespace kiv
