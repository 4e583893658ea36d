// The service's base URL for a host and port, for both programs. Portable.
#include "internal/foundation/service_address.h"

#include "internal/foundation/text.h"

namespace kiv {

std::string baseURL(std::string_view host, int64_t port) {
  // Anything with a colon is bracketed, so an IPv6 literal's colons are not
  // read as the port's; the host is never inspected further.
  return "http://" + bracketHost(host) + ":" + std::to_string(port);
}

}  // namespace kiv
