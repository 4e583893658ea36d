// The proxy rules of the health probe: which proxy the environment names for an
// address, and which hosts go direct. Portable.
#include "cmd/kiv-desktop/probe/http_proxy.h"

#include <initializer_list>

#include "cmd/kiv-desktop/probe/http_url.h"
#include "cmd/kiv-desktop/probe/ip_address.h"
#include "internal/foundation/text.h"

namespace kiv::desktop {
namespace {

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The host of a URL as a bare name or address: no brackets, no IPv6 zone.
std::string_view bareHost(std::string_view host) {
  host = unbracketHost(host);
  // A colon left at this point means an IPv6 address, the only form with a zone to cut:
  // "[fe80::1%eth0]" becomes "fe80::1". A "%" in a plain name stays.
  if (host.find(':') != std::string_view::npos) {
    if (const size_t zone = host.find('%'); zone != std::string_view::npos) {
      host = host.substr(0, zone);
    }
  }
  return host;
}

// Compares the leading `bits` bits byte by byte. For 12 bits the first byte is compared whole and
// the second under the mask 0xf0. Zero bits match any address.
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
  // Three digits hold every valid length and keep `n` at 999 or less, so the sum below cannot
  // overflow.
  if (s.empty() || s.size() > 3) return std::nullopt;
  unsigned n = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (n > max) return std::nullopt;
  return n;
}

// `host` must come without brackets or zone. The first entry that matches decides; an entry that
// cannot be read is skipped and the rest of the list still counts.
bool noProxyMatches(std::string_view host, std::string_view noProxy) {
  const std::string name = lowerAscii(host);
  const std::optional<IPAddress> ip = parseIP(name);
  while (!noProxy.empty()) {
    const size_t comma = noProxy.find(',');
    std::string entry = lowerAscii(trimBlanks(noProxy.substr(0, comma)));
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
    // "example.com", ".example.com" and "*.example.com" mean the same: the domain itself and every
    // name below it.
    std::string_view domain = entry;
    if (domain.substr(0, 2) == "*.") {
      domain.remove_prefix(2);
    } else if (domain.substr(0, 1) == ".") {
      domain.remove_prefix(1);
    }
    // What "." or "*." leaves; an empty suffix would match any name that ends in a dot.
    if (domain.empty()) continue;
    if (name == domain) return true;
    // The character before the suffix must be a dot: "a.example.com" matches "example.com",
    // "badexample.com" does not. The strict size check keeps the index from going below zero.
    if (name.size() > domain.size() && name.ends_with(domain) &&
        name[name.size() - domain.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

// Earlier names win. A variable that is set but blank counts as unset, so the next name is tried.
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

constexpr IPAddress kUnspecified4{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0};

bool isLoopbackHost(std::string_view host) {
  host = bareHost(host);
  // The fully qualified spelling, with the root's dot, names the same host.
  if (const std::string name = lowerAscii(host); name == "localhost" || name == "localhost.") {
    return true;
  }
  const std::optional<IPAddress> ip = parseIP(host);
  if (!ip) return false;
  if (isIPv4Mapped(*ip)) return (*ip)[12] == 127;
  static constexpr IPAddress kLoopback6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return *ip == kLoopback6;
}

// A service told to listen on every address is reached on this machine; a
// proxy would be asked for an address that means nothing to it.
bool isThisMachine(std::string_view host) {
  if (isLoopbackHost(host)) return true;
  const std::optional<IPAddress> ip = parseIP(bareHost(host));
  // The all-zero value is the IPv6 "::"; the IPv4 wildcard differs from it by its mapped prefix
  // and needs its own comparison.
  return ip && (*ip == IPAddress{} || *ip == kUnspecified4);
}

// An empty result means a direct connection. This machine is ruled out first, whatever the
// variables say; the scheme's own variable comes before all_proxy, and no_proxy is read only once
// a proxy was found. The value is returned as written, not yet parsed.
std::string proxyForRequest(std::string_view scheme, std::string_view host, const EnvLookup& env) {
  if (isThisMachine(host)) return "";
  const std::string s = lowerAscii(scheme);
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

Result<HTTPURL> parseHTTPProxy(std::string_view proxy) {
  const size_t sep = proxy.find("://");
  if (sep == std::string_view::npos) return parseHTTPURL("http://" + std::string(proxy));
  // Another scheme, such as socks5, is an error and not a silent direct connection.
  if (lowerAscii(proxy.substr(0, sep)) != "http") return Error("unsupported proxy scheme");
  return parseHTTPURL(proxy);
}

}  // namespace kiv::desktop
