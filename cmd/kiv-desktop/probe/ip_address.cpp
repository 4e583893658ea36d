// IPv4 and IPv6 addresses in text form, for the probe's URL and proxy rules.
// Portable.
#include "cmd/kiv-desktop/probe/ip_address.h"

#include <algorithm>
#include <cstddef>

namespace kiv::desktop {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::array<uint8_t, 4>> parseIPv4(std::string_view s) {
  std::array<uint8_t, 4> out{};
  for (size_t part = 0; part < 4; ++part) {
    if (part > 0) {
      if (s.empty() || s.front() != '.') return std::nullopt;
      s.remove_prefix(1);
    }
    size_t n = 0;
    unsigned value = 0;
    while (n < s.size() && n < 4 && s[n] >= '0' && s[n] <= '9') {
      value = value * 10 + static_cast<unsigned>(s[n] - '0');
      ++n;
    }
    // Leading zeros are refused: some resolvers read them as octal.
    if (n == 0 || n > 3 || value > 255 || (n > 1 && s.front() == '0')) return std::nullopt;
    out[part] = static_cast<uint8_t>(value);
    s.remove_prefix(n);
  }
  if (!s.empty()) return std::nullopt;
  return out;
}

std::optional<IPAddress> parseIPv6(std::string_view s) {
  IPAddress out{};
  size_t fill = 0;
  std::optional<size_t> gap;  // where "::" stands
  if (s.substr(0, 2) == "::") {
    gap = 0;
    s.remove_prefix(2);
  }
  while (!s.empty()) {
    size_t n = 0;
    unsigned value = 0;
    while (n < s.size() && hexValue(s[n]) >= 0) {
      value = (value << 4) | static_cast<unsigned>(hexValue(s[n]));
      if (++n > 4) return std::nullopt;
    }
    if (n < s.size() && s[n] == '.') {
      // A dotted quad ends the address.
      if (fill > 12) return std::nullopt;
      const auto v4 = parseIPv4(s);
      if (!v4) return std::nullopt;
      std::copy(v4->begin(), v4->end(), out.begin() + static_cast<ptrdiff_t>(fill));
      fill += 4;
      break;
    }
    if (n == 0 || fill == 16) return std::nullopt;
    out[fill++] = static_cast<uint8_t>(value >> 8);
    out[fill++] = static_cast<uint8_t>(value & 0xff);
    s.remove_prefix(n);
    if (s.empty()) break;
    if (s.front() != ':') return std::nullopt;
    s.remove_prefix(1);
    if (!s.empty() && s.front() == ':') {
      if (gap) return std::nullopt;
      gap = fill;
      s.remove_prefix(1);
    } else if (s.empty()) {
      return std::nullopt;  // a single trailing colon
    }
  }
  if (!gap) {
    if (fill != 16) return std::nullopt;
    return out;
  }
  if (fill == 16) return std::nullopt;  // "::" must stand for at least one group
  const size_t moved = fill - *gap;
  std::copy_backward(out.begin() + static_cast<ptrdiff_t>(*gap),
                     out.begin() + static_cast<ptrdiff_t>(fill), out.end());
  std::fill(out.begin() + static_cast<ptrdiff_t>(*gap), out.end() - static_cast<ptrdiff_t>(moved),
            uint8_t{0});
  return out;
}


}  // namespace

std::optional<IPAddress> parseIP(std::string_view text) {
  if (text.find(':') != std::string_view::npos) return parseIPv6(text);
  const auto v4 = parseIPv4(text);
  if (!v4) return std::nullopt;
  IPAddress out{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  std::copy(v4->begin(), v4->end(), out.begin() + 12);
  return out;
}

bool isIPv4Mapped(const IPAddress& ip) {
  static constexpr IPAddress kPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::equal(ip.begin(), ip.begin() + 12, kPrefix.begin());
}

}  // namespace kiv::desktop
