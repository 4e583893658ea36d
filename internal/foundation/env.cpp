// Environment variables' names and entries, by either system's rules. Portable.
#include "internal/foundation/env.h"

#include "internal/foundation/text.h"

namespace kiv {

std::string_view variableName(std::string_view entry) {
  const size_t eq = entry.find('=', 1);
  return entry.substr(0, eq == std::string_view::npos ? entry.size() : eq);
}

bool sameVariableName(std::string_view a, std::string_view b, bool ignoreCase) {
  return ignoreCase ? lowerAscii(a) == lowerAscii(b) : a == b;
}

}  // namespace kiv
