// The service program's version, kept in step with the launcher's by hand.
#pragma once

#include <string_view>

namespace kiv::service {

inline constexpr std::string_view kVersion = "2.2.0";

}  // namespace kiv::service
