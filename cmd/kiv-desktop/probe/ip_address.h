// IP addresses in text form, as URLs and proxy settings write them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kiv::desktop {

/// An IP address as 16 bytes; an IPv4 address in its IPv4-mapped IPv6 form
/// (::ffff:a.b.c.d).
using IPAddress = std::array<uint8_t, 16>;

/// A dotted quad (four decimal parts, no leading zeros) or an IPv6 address
/// in text form, without brackets or zone.
std::optional<IPAddress> parseIP(std::string_view text);

/// Whether the address is an IPv4 address (::ffff:a.b.c.d).
bool isIPv4Mapped(const IPAddress& ip);

}  // namespace kiv::desktop
