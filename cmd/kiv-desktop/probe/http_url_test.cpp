#include "cmd/kiv-desktop/probe/http_url.h"

#include <gtest/gtest.h>

namespace kiv::desktop {
namespace {

std::string describe(const Result<HTTPURL>& r) {
  if (!r.ok()) return "error: " + r.error().message();
  const HTTPURL& u = r.value();
  return u.scheme + " " + u.host + " " + std::to_string(u.port) + " " + u.target;
}

TEST(ParseHTTPURL, SplitsAbsoluteURLs) {
  struct Case {
    std::string url;
    std::string want;
  };
  const Case cases[] = {
      {"http://127.0.0.1:30141/api/health", "http 127.0.0.1 30141 /api/health"},
      {"http://localhost", "http localhost 80 /"},
      {"https://example.com", "https example.com 443 /"},
      {"HTTP://Example.com:8080?x=1#frag", "http Example.com 8080 /?x=1"},
      {"http://[::1]:8080/api/health", "http [::1] 8080 /api/health"},
      {"http://[fe80::1%25eth0]/", "http [fe80::1%25eth0] 80 /"},
      {"http://user:pass@host:1/p?q", "http host 1 /p?q"},
      {"http://host:/p", "http host 80 /p"},
      {"http://host:0/", "http host 0 /"},
      {"http://host:65535/a/../b", "http host 65535 /a/../b"},
      {"ftp://host/", "error: unsupported protocol scheme"},
      {"127.0.0.1:30141/api/health", "error: unsupported protocol scheme"},
      {"/api/health", "error: unsupported protocol scheme"},
      {"", "error: unsupported protocol scheme"},
      {"http:host/", "error: malformed URL"},
      {"http://", "error: missing host"},
      {"http://:80/", "error: missing host"},
      {"http://host:65536/", "error: invalid port"},
      {"http://host:-1/", "error: invalid port"},
      {"http://host:8o/", "error: invalid port"},
      {"http://host:000080/", "error: invalid port"},
      {"http://[::1/", "error: invalid IPv6 address"},
      {"http://[::1]x/", "error: malformed URL"},
      {"http://[example.com]/", "error: invalid IPv6 address"},
      {"http://[127.0.0.1]/", "error: invalid IPv6 address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(describe(parseHTTPURL(c.url)), c.want);
  }
}

TEST(ResolveReference, ResolvesLikeABrowser) {
  struct Case {
    std::string reference;
    std::string want;
  };
  // The examples of RFC 3986 section 5.4, fragments dropped.
  const std::string base = "http://a/b/c/d;p?q";
  const Case cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q"},
      {"g#s", "http://a/b/c/g"},
      {";x", "http://a/b/c/;x"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"http:g", "http:g"},
      {"HTTPS://Other:8443/x/../y", "https://Other:8443/y"},
      {"//[::1]:8080/api", "http://[::1]:8080/api"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    EXPECT_EQ(resolveReference(base, c.reference), c.want);
  }
  EXPECT_EQ(resolveReference("http://host:1", "health"), "http://host:1/health");
  EXPECT_EQ(resolveReference("http://host:1", "?x"), "http://host:1?x");
  EXPECT_EQ(resolveReference("http://a/b/../c/./d?q", "?y"), "http://a/c/d?y");
  EXPECT_EQ(resolveReference("http://a/b/../c/./d?q#f", ""), "http://a/c/d?q");
}

}  // namespace
}  // namespace kiv::desktop
