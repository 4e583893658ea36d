// URL splitting and redirect resolution. The input is a base URL and a
// reference separated by a zero byte (without one, the input is both).
#include <string>

#include "cmd/kiv-desktop/probe/http_url.h"
#include "fuzz/fuzz_support.h"

namespace {

using kiv::fuzz::check;

// The URL written back from its parts.
std::string spell(const kiv::desktop::HTTPURL& u) {
  return u.scheme + "://" + u.host + ":" + std::to_string(u.port) + u.target;
}

// A refused URL must carry one of the known error texts; an accepted one must have well-formed
// parts that give the same parts when spelled out and parsed again.
void checkParse(std::string_view url) {
  const kiv::Result<kiv::desktop::HTTPURL> parsed = kiv::desktop::parseHTTPURL(url);
  if (!parsed.ok()) {
    const std::string& m = parsed.error().message();
    check(m == "unsupported protocol scheme" || m == "missing host" || m == "invalid port" ||
              m == "invalid IPv6 address" || m == "malformed URL",
          "a known error text", url, m);
    return;
  }
  const kiv::desktop::HTTPURL& u = parsed.value();
  check(u.scheme == "http" || u.scheme == "https", "the scheme", url, u.scheme);
  check(!u.host.empty(), "a host", url);
  check(!u.target.empty() && u.target.front() == '/', "the target starts at the root", url,
        u.target);
  check(u.target.find('#') == std::string::npos, "no fragment in the target", url, u.target);
  const std::string spelled = spell(u);
  const kiv::Result<kiv::desktop::HTTPURL> again = kiv::desktop::parseHTTPURL(spelled);
  check(again.ok(), "the parts spelled out parse", url, spelled);
  // A failed check aborts, so value() is reached only when the second parse succeeded.
  const kiv::desktop::HTTPURL& v = again.value();
  check(v.scheme == u.scheme && v.host == u.host && v.port == u.port && v.target == u.target,
        "the parts spelled out give the same parts", url, spelled);
}

// The base as a resolution leaves it: fragment dropped, scheme in lower case.
std::string normalBase(std::string_view base) {
  std::string out(base.substr(0, base.find('#')));
  const size_t colon = out.find(':');
  for (size_t i = 0; colon != std::string::npos && i < colon; ++i) {
    if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = kiv::fuzz::asText(data, size);
  const size_t nul = input.find('\0');
  const std::string_view base = input.substr(0, nul);
  const std::string_view reference = nul == std::string_view::npos ? input : input.substr(nul + 1);
  checkParse(base);
  checkParse(reference);

  // Resolution runs before the base is checked, so bases that do not parse exercise it too; the
  // properties further down are only required of a base that is a valid HTTP URL.
  const std::string resolved = kiv::desktop::resolveReference(base, reference);
  const kiv::Result<kiv::desktop::HTTPURL> baseURL = kiv::desktop::parseHTTPURL(base);
  if (!baseURL.ok()) return 0;
  checkParse(resolved);
  check(resolved.find('#') == std::string::npos, "no fragment after resolution", reference,
        resolved);
  check(kiv::desktop::resolveReference(base, resolved) == resolved, "a resolved URL resolves to itself",
        reference, resolved);
  // Both sides go through resolveReference, so whatever else it changes in a URL applies equally
  // to each.
  check(kiv::desktop::resolveReference(base, "") == kiv::desktop::resolveReference(base, normalBase(base)),
        "an empty reference is the base", base, kiv::desktop::resolveReference(base, ""));
  // A reference with a path from the root or only a query stays on the base's server.
  if ((!reference.empty() && reference[0] == '?') ||
      (reference.substr(0, 1) == "/" && reference.substr(0, 2) != "//")) {
    // "/x" and "?q=1" get here, but "//other/x" does not, because it names a host of its own.
    const kiv::Result<kiv::desktop::HTTPURL> u = kiv::desktop::parseHTTPURL(resolved);
    check(u.ok(), "a same-server reference resolves to an HTTP URL", reference, resolved);
    check(u.value().scheme == baseURL.value().scheme && u.value().host == baseURL.value().host &&
              u.value().port == baseURL.value().port,
          "a same-server reference keeps the server", reference, resolved);
  }
  return 0;
}
