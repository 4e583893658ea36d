// Which proxy an HTTP request goes through, as the environment says, with
// loopback hosts always reached directly.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kiv {

/// An environment variable's value, or nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

/// An IP address as 16 bytes; an IPv4 address in its IPv4-mapped IPv6 form
/// (::ffff:a.b.c.d).
using IPAddress = std::array<uint8_t, 16>;

/// A dotted quad (four decimal parts, no leading zeros) or an IPv6 address
/// in text form, without brackets or zone.
std::optional<IPAddress> parseIP(std::string_view text);

/// Whether the host of a URL (an IPv6 literal with or without brackets and
/// zone) is "localhost" in any case, or an address in 127.0.0.0/8 or ::1.
bool isLoopbackHost(std::string_view host);

/// The proxy for a request to scheme://host, or empty to go directly.
///
/// Loopback hosts (isLoopbackHost) are always direct. Otherwise the proxy is
/// the first non-empty one of http_proxy, HTTP_PROXY (for http) or
/// https_proxy, HTTPS_PROXY (for https), then all_proxy, ALL_PROXY; it is
/// returned as written. no_proxy (or NO_PROXY when no_proxy is empty) lists,
/// separated by commas, the hosts to reach directly: "*" for every host, a
/// domain ("example.com", ".example.com" or "*.example.com": the domain and
/// every name under it, any case), an IP address, or an address range in CIDR
/// notation ("10.0.0.0/8", "fd00::/8").
std::string proxyForRequest(std::string_view scheme, std::string_view host, const EnvLookup& env);

}  // namespace kiv
