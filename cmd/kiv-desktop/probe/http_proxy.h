// Which proxy an HTTP request goes through, as the environment says, with
// loopback hosts always reached directly.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cmd/kiv-desktop/probe/http_url.h"
#include "internal/foundation/error.h"

namespace kiv::desktop {

/// An environment variable's value, or nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

/// Whether the host of a URL (an IPv6 literal with or without brackets and
/// zone) is "localhost" or "localhost." in any case, or an address in
/// 127.0.0.0/8 or ::1.
bool isLoopbackHost(std::string_view host);

/// Whether a connection to the host stays on this machine: a loopback host,
/// or an unspecified address (0.0.0.0, ::), with or without brackets.
bool isThisMachine(std::string_view host);

/// The proxy for a request to scheme://host, or empty to go directly.
///
/// Hosts of this machine (isThisMachine) are always direct. Otherwise the proxy is
/// the first non-empty one of http_proxy, HTTP_PROXY (for http) or
/// https_proxy, HTTPS_PROXY (for https), then all_proxy, ALL_PROXY; it is
/// returned as written. no_proxy (or NO_PROXY when no_proxy is empty) lists,
/// separated by commas, the hosts to reach directly: "*" for every host, a
/// domain ("example.com", ".example.com" or "*.example.com": the domain and
/// every name under it, any case), an IP address, or an address range in CIDR
/// notation ("10.0.0.0/8", "fd00::/8").
std::string proxyForRequest(std::string_view scheme, std::string_view host, const EnvLookup& env);

/// Where a proxy setting sends requests: "host:port" or "http://host:port",
/// user information and any path ignored, port 80 when none is written. Only
/// plain HTTP proxies are supported; other schemes (https, socks5, ...) are an
/// error: "unsupported proxy scheme".
Result<HTTPURL> parseHTTPProxy(std::string_view proxy);

}  // namespace kiv::desktop
