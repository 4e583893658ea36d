/*
 * Runs baseURL over a table of hosts and ports and compares whole strings, odd input included,
 * since the function formats without checking.
 */
#include "internal/foundation/service_address.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace kiv {
namespace {

TEST(BaseURL, BuildsTheServiceAddress) {
  struct Case {
    std::string host;
    int64_t port;
    std::string want;
  };
  // A host already in brackets still contains a colon, so "[::1]" gains a second pair; INT64_MIN
  // would show a port narrowed to 32 bits.
  const Case cases[] = {
      {"127.0.0.1", 30141, "http://127.0.0.1:30141"},
      {"::1", 8080, "http://[::1]:8080"},
      {"localhost", 30141, "http://localhost:30141"},
      {"localhost", -1, "http://localhost:-1"},
      {"localhost", INT64_MIN, "http://localhost:-9223372036854775808"},
      {"127.0.0.1", 0, "http://127.0.0.1:0"},
      {"[::1]", 80, "http://[[::1]]:80"},
      {"fe80::1%eth0", 80, "http://[fe80::1%eth0]:80"},
      {" host ", 1, "http:// host :1"},
      {"", 1, "http://:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + " " + std::to_string(c.port));
    EXPECT_EQ(baseURL(c.host, c.port), c.want);
  }
}

}  // namespace
}  // namespace kiv
