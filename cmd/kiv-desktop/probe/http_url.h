// The pieces of an http or https URL that a request needs, and the
// resolution of a redirect's Location against the URL that sent it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/foundation/error.h"

namespace kiv::desktop {

struct HTTPURL {
  std::string scheme;  ///< "http" or "https"
  std::string host;    ///< as written; an IPv6 literal keeps its brackets
  uint16_t port = 0;   ///< the scheme's default when none is written
  std::string target;  ///< path and query, never empty; no fragment
};

/// Splits an absolute http or https URL. User information is dropped. Errors:
/// "unsupported protocol scheme", "missing host", "invalid port",
/// "invalid IPv6 address", "malformed URL".
Result<HTTPURL> parseHTTPURL(std::string_view url);

/// The reference resolved against an absolute base URL, as a browser would
/// (RFC 3986 section 5.2), fragment dropped.
std::string resolveReference(std::string_view base, std::string_view reference);

}  // namespace kiv::desktop
