/*
 * Chooses the proxy for a request from variables read through a caller's lookup, and parses the IP
 * addresses that choice needs. proxyForRequest first rules out loopback hosts, then looks for a
 * proxy under the scheme's names and the all-scheme ones, and last lets the no_proxy list overrule
 * it. Addresses of both families become 16 bytes, IPv4 as ::ffff:a.b.c.d, so one comparison serves
 * both. Nothing is kept between calls; an empty string means no proxy, and text that is no address
 * gives nullopt.
 */
#include "cmd/kiv-desktop/http_proxy.h"

#include <algorithm>
#include <initializer_list>

namespace kiv {
namespace {

// Returns -1 for anything but a hex digit, which is how parseIPv6 finds the end of a group.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Changes A to Z only, whatever the locale, so bytes outside ASCII pass through unaltered.
std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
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
    // Reading stops at a fourth digit, which is enough for the n > 3 test to refuse the part and
    // keeps value from overflowing.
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

// Writes the groups from the left as they come, notes where "::" stood, and moves the groups after
// it to the end once their number is known. Brackets and zones are refused here; bareHost takes
// them off beforehand.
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
    // The digits just scanned have not been removed from s, so parseIPv4 reads the quad from its
    // first digit. It needs four bytes, hence at most 12 may be filled already.
    if (n < s.size() && s[n] == '.') {
      // A dotted quad ends the address.
      if (fill > 12) return std::nullopt;
      const auto v4 = parseIPv4(s);
      if (!v4) return std::nullopt;
      std::copy(v4->begin(), v4->end(), out.begin() + static_cast<ptrdiff_t>(fill));
      fill += 4;
      break;
    }
    // Refuses an empty group, as in ":::", and a ninth group.
    if (n == 0 || fill == 16) return std::nullopt;
    out[fill++] = static_cast<uint8_t>(value >> 8);
    out[fill++] = static_cast<uint8_t>(value & 0xff);
    s.remove_prefix(n);
    if (s.empty()) break;
    if (s.front() != ':') return std::nullopt;
    s.remove_prefix(1);
    if (!s.empty() && s.front() == ':') {
      // A second "::" would leave the length of each gap undecided.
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
  // For "fe80::1:2" the gap is 2 and fill is 6, so the four bytes from 2 move to 12..15 and 2..11
  // become zero. The copy runs backward because source and target can overlap.
  const size_t moved = fill - *gap;
  std::copy_backward(out.begin() + static_cast<ptrdiff_t>(*gap),
                     out.begin() + static_cast<ptrdiff_t>(fill), out.end());
  std::fill(out.begin() + static_cast<ptrdiff_t>(*gap), out.end() - static_cast<ptrdiff_t>(moved),
            uint8_t{0});
  return out;
}

// The host of a URL as a bare name or address: no brackets, no IPv6 zone.
std::string_view bareHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  // Only a host with a colon can be IPv6, so a '%' in any other host stays.
  if (host.find(':') != std::string_view::npos) {
    if (const size_t zone = host.find('%'); zone != std::string_view::npos) {
      host = host.substr(0, zone);
    }
  }
  return host;
}

// Compares the leading bits byte by byte. With 12 bits the first byte is compared whole and the
// second under the mask 0xf0; 0 bits match any address.
bool prefixMatches(const IPAddress& a, const IPAddress& b, unsigned bits) {
  for (size_t i = 0; i < a.size() && bits > 0; ++i) {
    const unsigned take = bits >= 8 ? 8 : bits;
    const auto mask = static_cast<uint8_t>(0xff << (8 - take));
    if ((a[i] & mask) != (b[i] & mask)) return false;
    bits -= take;
  }
  return true;
}

std::optional<unsigned> parsePrefixLength(std::string_view s, unsigned max) {
  if (s.empty() || s.size() > 3) return std::nullopt;
  unsigned n = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (n > max) return std::nullopt;
  return n;
}

bool isIPv4Mapped(const IPAddress& ip) {
  static constexpr IPAddress kPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::equal(ip.begin(), ip.begin() + 12, kPrefix.begin());
}

// Expects a host without brackets or zone. Entries are tried in order until one matches; blank or
// malformed ones are skipped and do not end the search.
bool noProxyMatches(std::string_view host, std::string_view noProxy) {
  const std::string name = lowerASCII(host);
  const std::optional<IPAddress> ip = parseIP(name);
  while (!noProxy.empty()) {
    const size_t comma = noProxy.find(',');
    std::string entry = lowerASCII(trimBlanks(noProxy.substr(0, comma)));
    noProxy = comma == std::string_view::npos ? std::string_view() : noProxy.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (const size_t slash = entry.find('/'); slash != std::string::npos) {
      const std::string_view address = std::string_view(entry).substr(0, slash);
      const std::optional<IPAddress> net = parseIP(bareHost(address));
      if (!net || !ip) continue;
      const bool v4 = isIPv4Mapped(*net) && entry.find(':') == std::string::npos;
      const std::optional<unsigned> bits =
          parsePrefixLength(std::string_view(entry).substr(slash + 1), v4 ? 32 : 128);
      if (bits && prefixMatches(*ip, *net, v4 ? *bits + 96 : *bits)) return true;
      continue;
    }
    if (const std::optional<IPAddress> entryIP = parseIP(bareHost(entry))) {
      if (ip && *ip == *entryIP) return true;
      continue;
    }
    if (ip) continue;  // an address is matched by address entries only
    // "example.com", ".example.com" and "*.example.com" mean the same: the domain itself and its
    // subdomains.
    std::string_view domain = entry;
    if (domain.substr(0, 2) == "*.") {
      domain.remove_prefix(2);
    } else if (domain.substr(0, 1) == ".") {
      domain.remove_prefix(1);
    }
    // An entry of "." or "*." leaves nothing here, and an empty suffix would match every name that
    // ends in a dot.
    if (domain.empty()) continue;
    if (name == domain) return true;
    // The dot before the suffix keeps "notexample.com" from matching "example.com", while
    // "a.example.com" does. The size test comes first so that the index cannot wrap below zero.
    if (name.size() > domain.size() && name.ends_with(domain) &&
        name[name.size() - domain.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

// A variable that is empty or blank counts as unset, so the next name is still tried.
std::string firstSet(const EnvLookup& env, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (const std::optional<std::string> value = env(name)) {
      const std::string_view trimmed = trimBlanks(*value);
      if (!trimmed.empty()) return std::string(trimmed);
    }
  }
  return "";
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

bool isLoopbackHost(std::string_view host) {
  host = bareHost(host);
  if (lowerASCII(host) == "localhost") return true;
  const std::optional<IPAddress> ip = parseIP(host);
  if (!ip) return false;
  if (isIPv4Mapped(*ip)) return (*ip)[12] == 127;
  static constexpr IPAddress kLoopback6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return *ip == kLoopback6;
}

// Returns the variable's text trimmed but otherwise unchecked. A scheme other than http or https
// can get a proxy only from all_proxy or ALL_PROXY.
std::string proxyForRequest(std::string_view scheme, std::string_view host, const EnvLookup& env) {
  if (isLoopbackHost(host)) return "";
  const std::string s = lowerASCII(scheme);
  std::string proxy;
  if (s == "http") {
    proxy = firstSet(env, {"http_proxy", "HTTP_PROXY"});
  } else if (s == "https") {
    proxy = firstSet(env, {"https_proxy", "HTTPS_PROXY"});
  }
  if (proxy.empty()) proxy = firstSet(env, {"all_proxy", "ALL_PROXY"});
  if (proxy.empty()) return "";
  if (noProxyMatches(bareHost(host), firstSet(env, {"no_proxy", "NO_PROXY"}))) return "";
  return proxy;
}

}  // namespace kiv
