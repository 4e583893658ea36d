#include "cmd/kiv-desktop/probe/probe.h"

namespace kiv {

std::string baseURL(std::string_view host, int64_t port) {
  std::string url = "http://";
  // An IPv6 literal needs brackets so its colons are not read as the port's.
  // Anything else with a colon gets them too; the host is never inspected
  // further.
  if (host.find(':') != std::string_view::npos) {
    url += '[';
    url += host;
    url += ']';
  } else {
    url += host;
  }
  url += ':';
  url += std::to_string(port);
  return url;
}

}  // namespace kiv
