// URL parsing and resolution for the health probe (RFC 3986). Portable.
#include "cmd/kiv-desktop/probe/http_url.h"

#include <optional>

#include "cmd/kiv-desktop/probe/ip_address.h"
#include "internal/foundation/text.h"

namespace kiv::desktop {
namespace {

// The five parts of a URI reference (RFC 3986 appendix B); a part that is
// absent is nullopt, which differs from present but empty ("http://a?").
struct Parts {
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
};

bool isSchemeChar(char c, bool first) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return letter;
  return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

Parts splitReference(std::string_view s) {
  Parts p;
  s = s.substr(0, s.find('#'));
  if (const size_t colon = s.find(':'); colon != std::string_view::npos && colon > 0) {
    bool valid = true;
    for (size_t i = 0; i < colon; ++i) valid = valid && isSchemeChar(s[i], i == 0);
    if (valid) {
      p.scheme = lowerAscii(s.substr(0, colon));
      s.remove_prefix(colon + 1);
    }
  }
  if (s.substr(0, 2) == "//") {
    s.remove_prefix(2);
    const size_t end = s.find_first_of("/?");
    p.authority = std::string(s.substr(0, end));
    s = end == std::string_view::npos ? std::string_view() : s.substr(end);
  }
  const size_t question = s.find('?');
  p.path = std::string(s.substr(0, question));
  if (question != std::string_view::npos) p.query = std::string(s.substr(question + 1));
  return p;
}

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    if (in.substr(0, 3) == "../") {
      in.remove_prefix(3);
    } else if (in.substr(0, 2) == "./") {
      in.remove_prefix(2);
    } else if (in.substr(0, 3) == "/./") {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.substr(0, 4) == "/../" || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      const size_t last = out.rfind('/');
      out.erase(last == std::string::npos ? 0 : last);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      const size_t next = in.find('/', 1);
      out.append(in.substr(0, next));
      in = next == std::string_view::npos ? std::string_view() : in.substr(next);
    }
  }
  return out;
}

std::string mergePaths(const Parts& base, const std::string& path) {
  if (base.authority && base.path.empty()) return "/" + path;
  const size_t slash = base.path.rfind('/');
  if (slash == std::string::npos) return path;
  return base.path.substr(0, slash + 1) + path;
}

std::string joinParts(const Parts& p) {
  std::string out;
  if (p.scheme) out += *p.scheme + ":";
  if (p.authority) out += "//" + *p.authority;
  out += p.path;
  if (p.query) out += "?" + *p.query;
  return out;
}

}  // namespace

Result<HTTPURL> parseHTTPURL(std::string_view url) {
  const Parts p = splitReference(url);
  if (!p.scheme || (*p.scheme != "http" && *p.scheme != "https")) {
    return Error("unsupported protocol scheme");
  }
  if (!p.authority) return Error("malformed URL");
  HTTPURL out;
  out.scheme = *p.scheme;
  std::string_view authority = *p.authority;
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return Error("invalid IPv6 address");
    out.host = std::string(authority.substr(0, close + 1));
    std::string_view literal = authority.substr(1, close - 1);
    literal = literal.substr(0, literal.find('%'));  // the zone
    if (!parseIP(literal) || literal.find(':') == std::string_view::npos) {
      return Error("invalid IPv6 address");
    }
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return Error("malformed URL");
      port = rest.substr(1);
    }
  } else {
    const size_t colon = authority.find(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (out.host.empty()) return Error("missing host");
  out.port = out.scheme == "https" ? 443 : 80;
  if (!port.empty()) {
    if (port.size() > 5) return Error("invalid port");
    unsigned n = 0;
    for (const char c : port) {
      if (c < '0' || c > '9') return Error("invalid port");
      n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n > 65535) return Error("invalid port");
    out.port = static_cast<uint16_t>(n);
  }
  out.target = p.path.empty() ? "/" : p.path;
  if (out.target.front() != '/') return Error("malformed URL");
  if (p.query) out.target += "?" + *p.query;
  return out;
}

std::string resolveReference(std::string_view base, std::string_view reference) {
  const Parts b = splitReference(base);
  const Parts r = splitReference(reference);
  Parts t;
  if (r.scheme) {
    t = r;
    t.path = removeDotSegments(r.path);
  } else {
    t.scheme = b.scheme;
    if (r.authority) {
      t.authority = r.authority;
      t.path = removeDotSegments(r.path);
      t.query = r.query;
    } else {
      t.authority = b.authority;
      if (r.path.empty()) {
        // A browser reads the base with its dot segments already removed.
        t.path = removeDotSegments(b.path);
        t.query = r.query ? r.query : b.query;
      } else {
        t.path = removeDotSegments(r.path.front() == '/' ? r.path : mergePaths(b, r.path));
        t.query = r.query;
      }
    }
  }
  return joinParts(t);
}

}  // namespace kiv::desktop
