#include "cmd/kiv-desktop/probe/http_proxy.h"

#include <gtest/gtest.h>

#include <map>

#include "cmd/kiv-desktop/probe/ip_address.h"

namespace kiv::desktop {
namespace {

std::string describe(const std::optional<IPAddress>& ip) {
  if (!ip) return "none";
  static const char* const kHex = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < ip->size(); ++i) {
    if (i > 0 && i % 2 == 0) out += ':';
    out += kHex[(*ip)[i] >> 4];
    out += kHex[(*ip)[i] & 0xf];
  }
  return out;
}

TEST(ParseIP, ReadsDottedQuadsAndIPv6Text) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"127.0.0.1", "0000:0000:0000:0000:0000:ffff:7f00:0001"},
      {"0.0.0.0", "0000:0000:0000:0000:0000:ffff:0000:0000"},
      {"255.255.255.255", "0000:0000:0000:0000:0000:ffff:ffff:ffff"},
      {"::1", "0000:0000:0000:0000:0000:0000:0000:0001"},
      {"::", "0000:0000:0000:0000:0000:0000:0000:0000"},
      {"0:0:0:0:0:0:0:1", "0000:0000:0000:0000:0000:0000:0000:0001"},
      {"FE80::A:b", "fe80:0000:0000:0000:0000:0000:000a:000b"},
      {"1::", "0001:0000:0000:0000:0000:0000:0000:0000"},
      {"1:2:3:4:5:6:7:8", "0001:0002:0003:0004:0005:0006:0007:0008"},
      {"1:2:3:4:5:6::8", "0001:0002:0003:0004:0005:0006:0000:0008"},
      {"::ffff:127.0.0.2", "0000:0000:0000:0000:0000:ffff:7f00:0002"},
      {"64:ff9b::10.0.0.1", "0064:ff9b:0000:0000:0000:0000:0a00:0001"},
      {"", "none"},
      {"localhost", "none"},
      {"127.1", "none"},
      {"127.0.0.1.", "none"},
      {"127.0.0.256", "none"},
      {"127.0.0.01", "none"},
      {"0x7f.0.0.1", "none"},
      {" 127.0.0.1", "none"},
      {"[::1]", "none"},
      {":1", "none"},
      {"1:", "none"},
      {"1:::2", "none"},
      {"1::2::3", "none"},
      {"12345::", "none"},
      {"1:2:3:4:5:6:7:8:9", "none"},
      {"1:2:3:4:5:6:7", "none"},
      {"1:2:3:4:5:6:7::8", "none"},
      {"1:2:3:4:5:6:7:1.2.3.4", "none"},
      {"::1.2.3", "none"},
      {"::1%lo", "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(describe(parseIP(c.in)), c.want);
  }
}

TEST(IsLoopbackHost, LocalhostAndLoopbackAddressesOnly) {
  struct Case {
    std::string host;
    bool want;
  };
  const Case cases[] = {
      {"localhost", true},
      {"LocalHost", true},
      {"127.0.0.1", true},
      {"127.255.255.254", true},
      {"127.0.0.2", true},
      {"::1", true},
      {"[::1]", true},
      {"[0:0:0::1]", true},
      {"[::1%25lo]", true},
      {"::ffff:127.0.0.1", true},
      {"", false},
      {"localhost.example", false},
      {"my-localhost", false},
      {"128.0.0.1", false},
      {"126.255.255.255", false},
      {"0.0.0.0", false},
      {"::", false},
      {"::2", false},
      {"[::1", false},
      {"127.1", false},  // not an address in the strict form, so a name
      {"kiv.invalid", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(isLoopbackHost(c.host), c.want);
  }
}

TEST(ProxyForRequest, FollowsTheEnvironmentButNeverForLoopback) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    std::string scheme;
    std::string host;
    Env env;
    std::string want;
  };
  const std::string p = "http://proxy.example:3128";
  const Case cases[] = {
      {"http", "example.com", {}, ""},
      {"http", "example.com", {{"http_proxy", p}}, p},
      {"http", "example.com", {{"HTTP_PROXY", p}}, p},
      {"http", "example.com", {{"http_proxy", "http://lower:1"}, {"HTTP_PROXY", "http://upper:1"}},
       "http://lower:1"},
      {"http", "example.com", {{"http_proxy", ""}, {"HTTP_PROXY", "http://upper:1"}},
       "http://upper:1"},
      {"http", "example.com", {{"http_proxy", "  "}}, ""},
      {"HTTP", "example.com", {{"http_proxy", p}}, p},
      {"http", "example.com", {{"all_proxy", p}}, p},
      {"http", "example.com", {{"ALL_PROXY", p}}, p},
      {"http", "example.com", {{"http_proxy", "http://h:1"}, {"ALL_PROXY", "http://a:1"}},
       "http://h:1"},
      {"http", "example.com", {{"https_proxy", p}}, ""},
      {"https", "example.com", {{"https_proxy", p}}, p},
      {"https", "example.com", {{"HTTPS_PROXY", p}}, p},
      {"https", "example.com", {{"http_proxy", p}}, ""},
      {"https", "example.com", {{"http_proxy", p}, {"all_proxy", "socks5://s:1"}}, "socks5://s:1"},
      // Loopback is reached directly whatever the environment says.
      {"http", "127.0.0.1", {{"http_proxy", p}, {"ALL_PROXY", p}}, ""},
      {"http", "127.8.9.10", {{"http_proxy", p}}, ""},
      {"http", "localhost", {{"HTTP_PROXY", p}}, ""},
      {"http", "LOCALHOST", {{"ALL_PROXY", p}}, ""},
      {"http", "[::1]", {{"http_proxy", p}}, ""},
      {"https", "::1", {{"HTTPS_PROXY", p}}, ""},
      // So are the unspecified addresses, which reach this machine.
      {"http", "0.0.0.0", {{"http_proxy", p}}, ""},
      {"http", "[::]", {{"http_proxy", p}, {"ALL_PROXY", p}}, ""},
      {"http", "0.0.0.1", {{"http_proxy", p}}, p},
      // no_proxy, or NO_PROXY when no_proxy is empty.
      {"http", "example.com", {{"http_proxy", p}, {"no_proxy", "*"}}, ""},
      {"http", "example.com", {{"http_proxy", p}, {"NO_PROXY", "*"}}, ""},
      {"http", "example.com", {{"http_proxy", p}, {"no_proxy", "other.com"}, {"NO_PROXY", "*"}}, p},
      {"http", "example.com", {{"http_proxy", p}, {"no_proxy", ""}, {"NO_PROXY", "*"}}, ""},
      {"http", "example.com", {{"http_proxy", p}, {"no_proxy", "a.org, example.com ,b"}}, ""},
      {"http", "EXAMPLE.com", {{"http_proxy", p}, {"no_proxy", "example.COM"}}, ""},
      {"http", "www.example.com", {{"http_proxy", p}, {"no_proxy", "example.com"}}, ""},
      {"http", "www.example.com", {{"http_proxy", p}, {"no_proxy", ".example.com"}}, ""},
      {"http", "www.example.com", {{"http_proxy", p}, {"no_proxy", "*.example.com"}}, ""},
      {"http", "example.com", {{"http_proxy", p}, {"no_proxy", ".example.com"}}, ""},
      {"http", "badexample.com", {{"http_proxy", p}, {"no_proxy", "example.com"}}, p},
      {"http", "example.com", {{"http_proxy", p}, {"no_proxy", "www.example.com"}}, p},
      {"http", "example.com", {{"http_proxy", p}, {"no_proxy", "."}}, p},
      {"http", "10.1.2.3", {{"http_proxy", p}, {"no_proxy", "10.1.2.3"}}, ""},
      {"http", "10.1.2.3", {{"http_proxy", p}, {"no_proxy", "10.0.0.0/8"}}, ""},
      {"http", "11.1.2.3", {{"http_proxy", p}, {"no_proxy", "10.0.0.0/8"}}, p},
      {"http", "10.1.2.3", {{"http_proxy", p}, {"no_proxy", "10.1.2.0/33"}}, p},
      {"http", "10.1.2.3", {{"http_proxy", p}, {"no_proxy", "1.2.3"}}, p},
      {"http", "[fd00::5]", {{"http_proxy", p}, {"no_proxy", "fd00::/8"}}, ""},
      {"http", "[fd00::5]", {{"http_proxy", p}, {"no_proxy", "[fd00::5]"}}, ""},
      {"http", "[fe80::5]", {{"http_proxy", p}, {"no_proxy", "fd00::/8"}}, p},
      {"http", "example.com", {{"http_proxy", p}, {"no_proxy", "10.0.0.0/8"}}, p},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scheme + "://" + c.host + " " + testing::PrintToString(c.env));
    const EnvLookup env = [&](const char* name) -> std::optional<std::string> {
      const auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(proxyForRequest(c.scheme, c.host, env), c.want);
  }
}

TEST(ParseHTTPProxy, PlainHTTPProxiesOnly) {
  struct Case {
    std::string in;
    std::string want;  // host and port, or the error
  };
  const Case cases[] = {
      {"http://proxy.example:3128", "proxy.example 3128"},
      {"HTTP://proxy.example:3128/", "proxy.example 3128"},
      {"proxy.example:3128", "proxy.example 3128"},
      {"http://proxy.example", "proxy.example 80"},
      {"proxy.example", "proxy.example 80"},
      {"http://user:secret@proxy.example:8080", "proxy.example 8080"},
      {"http://[fd00::1]:3128", "[fd00::1] 3128"},
      {"10.0.0.1:8080", "10.0.0.1 8080"},
      {"https://proxy.example:3128", "error: unsupported proxy scheme"},
      {"socks5://proxy.example:1080", "error: unsupported proxy scheme"},
      {"socks5h://proxy.example:1080", "error: unsupported proxy scheme"},
      {"http://proxy.example:99999", "error: invalid port"},
      {"http://", "error: missing host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const Result<HTTPURL> r = parseHTTPProxy(c.in);
    EXPECT_EQ(r.ok() ? r.value().host + " " + std::to_string(r.value().port)
                     : "error: " + r.error().message(),
              c.want);
  }
}

}  // namespace
}  // namespace kiv::desktop
