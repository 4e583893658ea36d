// Proxy choice, no_proxy matching and proxy settings. The input's fields, split at zero
// bytes: scheme, host, http_proxy, HTTPS_PROXY, all_proxy, no_proxy,
// NO_PROXY (missing fields are unset).
#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "cmd/kiv-desktop/probe/http_proxy.h"
#include "cmd/kiv-desktop/probe/ip_address.h"
#include "fuzz/fuzz_support.h"

namespace {

using kiv::fuzz::check;

// Joins the 16 bytes in pairs, high byte first, into eight hex groups without leading zeros and
// without the "::" shorthand: bytes 0x20 0x01 give "2001", and 0x00 0x01 give "1". A group has at
// most four digits, so six chars hold it with its terminator.
std::string ipv6Text(const kiv::desktop::IPAddress& ip) {
  std::string out;
  for (size_t i = 0; i < 16; i += 2) {
    char group[6];
    std::snprintf(group, sizeof group, "%x", (ip[i] << 8) | ip[i + 1]);
    if (i > 0) out += ':';
    out += group;
  }
  return out;
}

// Text that does not parse is skipped; anything accepted must survive being written in another
// spelling and parsed again.
void checkIP(std::string_view text) {
  const std::optional<kiv::desktop::IPAddress> ip = kiv::desktop::parseIP(text);
  if (!ip) return;
  const std::string full = ipv6Text(*ip);
  check(kiv::desktop::parseIP(full) == ip, "an address spelled out in full parses back", text, full);
  if (kiv::desktop::isIPv4Mapped(*ip)) {
    const std::string quad = std::to_string((*ip)[12]) + "." + std::to_string((*ip)[13]) + "." +
                             std::to_string((*ip)[14]) + "." + std::to_string((*ip)[15]);
    check(kiv::desktop::parseIP(quad) == ip, "a mapped address as a dotted quad parses back", text, quad);
  }
}

// Strips spaces and tabs at both ends only; other whitespace stays, and a blank string becomes
// empty.
std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

// A plain host name: letters, digits, dots and dashes, starting with a letter.
bool plainName(std::string_view host) {
  if (host.empty() || !((host[0] >= 'a' && host[0] <= 'z') || (host[0] >= 'A' && host[0] <= 'Z'))) {
    return false;
  }
  for (const char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// A setting is either refused with one of the texts listed here or accepted as an http URL with a
// host. A new error text in the parser has to be added to this list, or the target aborts on it.
void checkProxySetting(std::string_view setting) {
  const kiv::Result<kiv::desktop::HTTPURL> proxy = kiv::desktop::parseHTTPProxy(setting);
  if (!proxy.ok()) {
    const std::string& m = proxy.error().message();
    check(m == "unsupported proxy scheme" || m == "unsupported protocol scheme" ||
              m == "missing host" || m == "invalid port" || m == "invalid IPv6 address" ||
              m == "malformed URL",
          "a known proxy error text", setting, m);
    return;
  }
  check(proxy.value().scheme == "http", "only plain HTTP proxies", setting, proxy.value().scheme);
  check(!proxy.value().host.empty(), "a proxy has a host", setting);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> f = kiv::fuzz::splitOnNul(kiv::fuzz::asText(data, size));
  // Each field goes through both parsers whatever its role, so even an input with a single field
  // exercises them.
  for (const std::string& field : f) {
    checkIP(field);
    checkProxySetting(field);
  }

  // The split returns at least one field, so f[0] exists even for empty input.
  const std::string scheme = f[0];
  const std::string host = f.size() > 1 ? f[1] : "";
  std::map<std::string, std::string> vars;
  const char* names[] = {"http_proxy", "HTTPS_PROXY", "all_proxy", "no_proxy", "NO_PROXY"};
  // With four fields only http_proxy and HTTPS_PROXY are set, from f[2] and f[3]. A field that is
  // present but empty sets its variable to "", which differs from leaving it unset.
  for (size_t i = 0; i < 5 && i + 2 < f.size(); ++i) vars[names[i]] = f[i + 2];
  // Builds a lookup over the input's variables with some replaced: try_emplace keeps an entry
  // already in `changes`, so the overrides win. The returned lambda holds its own copy of the map
  // and does not depend on this call's locals.
  auto envWith = [&vars](std::map<std::string, std::string> changes) -> kiv::desktop::EnvLookup {
    for (auto& [name, value] : vars) changes.try_emplace(name, value);
    return [changes](const char* name) -> std::optional<std::string> {
      if (const auto it = changes.find(name); it != changes.end()) return it->second;
      return std::nullopt;
    };
  };

  const std::string proxy = kiv::desktop::proxyForRequest(scheme, host, envWith({}));
  // An empty result means a direct connection and is accepted for any settings. Otherwise it must
  // equal one of the three proxy variables after trimming, whichever of them the scheme selects.
  bool known = proxy.empty();
  for (const char* name : {"http_proxy", "HTTPS_PROXY", "all_proxy"}) {
    if (const auto it = vars.find(name); it != vars.end()) known = known || proxy == trimmed(it->second);
  }
  check(known, "the proxy is one of the settings as written", host, proxy);

  const bool local = kiv::desktop::isThisMachine(host);
  if (local) check(proxy.empty(), "this machine's hosts go directly", host, proxy);
  if (kiv::desktop::isLoopbackHost(host)) check(local, "a loopback host is this machine's", host);

  // With no_proxy "*" every host goes directly.
  check(kiv::desktop::proxyForRequest(scheme, host, envWith({{"no_proxy", "*"}})).empty(),
        "no_proxy * sends every host directly", host);

  // A host listed by its own name or address goes directly.
  const std::string any = "http://proxy.example:3128";
  const std::optional<kiv::desktop::IPAddress> ip = kiv::desktop::parseIP(host);
  if (plainName(host) || ip) {
    // The host is the second entry, after a comma and a space, so the match also depends on the
    // list being split and its entries trimmed.
    const std::string listed = kiv::desktop::proxyForRequest(
        "http", host, envWith({{"http_proxy", any}, {"no_proxy", "other.example, " + host}}));
    check(listed.empty(), "a listed host goes directly", host, listed);
  }
  if (!local && !host.empty() && host.find(',') == std::string::npos) {
    // Both spellings are blanked because envWith would otherwise let the input's own no_proxy or
    // NO_PROXY through, and that list could exempt the host.
    const std::string unlisted = kiv::desktop::proxyForRequest(
        "http", host, envWith({{"http_proxy", any}, {"no_proxy", ""}, {"NO_PROXY", ""}}));
    check(unlisted == any, "an unlisted host goes through the proxy", host, unlisted);
  }
  if (ip) {
    const std::string range = kiv::desktop::isIPv4Mapped(*ip) ? "0.0.0.0/0" : "::/0";
    const std::string ranged = kiv::desktop::proxyForRequest(
        "http", host, envWith({{"http_proxy", any}, {"no_proxy", range}}));
    check(ranged.empty(), "a range over the whole family matches", host, ranged);
  }
  return 0;
}
