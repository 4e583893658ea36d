// The search for a program on the search path.
#pragma once

#include <string>
#include <string_view>

#include "internal/foundation/error.h"

namespace kiv {

/// The program `name` found on the search path (PATH; on Windows with PATHEXT
/// and the working directory looked at first). A match reached through a
/// relative entry of PATH is refused, as is one in the working directory that
/// stands alone or is a different file from the search path's match: that is
/// an error, like no match.
Result<std::string> findProgramByName(std::string_view name);

}  // namespace kiv
