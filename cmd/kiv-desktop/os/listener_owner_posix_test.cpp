// The owner check on Linux against real listeners: this user's own, and
// another user's (a process that became `nobody`), on IPv4, IPv6 and the
// wildcard addresses, read from /proc/net/tcp and tcp6.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "cmd/kiv-desktop/os/listener_owner.h"
#include "internal/foundation/service_address.h"
#include "tests/support/foreign_listener_posix.h"
#include "tests/support/net.h"

namespace kiv::desktop {
namespace {

TEST(ListenerOwnerPosixTest, TellsOwnFromAnotherUsersListener) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  struct Case {
    const char* listenOn;
    const char* host;  // of the address asked about
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1"}, {"0.0.0.0", "127.0.0.1"},   {"::1", "::1"}, {"::", "::1"},
      {"::", "127.0.0.1"},        {"127.0.0.1", "localhost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.listenOn) + " asked as " + c.host);
    if (std::string(c.listenOn).find(':') != std::string::npos && !kivtest::canListenOn("::1")) {
      continue;  // IPv6 is off here
    }
    Result<uint16_t> port = kivtest::freePort();
    ASSERT_TRUE(port.ok()) << port.error().message();
    const std::string address = baseURL(c.host, port.value());
    EXPECT_EQ(listenerOwner(address), ListenerOwner::unknown) << "nothing listens yet";
    {
      Result<std::unique_ptr<kivtest::ForeignListener>> foreign =
          kivtest::ForeignListener::start(c.listenOn, port.value());
      ASSERT_TRUE(foreign.ok()) << foreign.error().message();
      EXPECT_EQ(listenerOwner(address), ListenerOwner::foreign);
    }
    Result<std::unique_ptr<kivtest::TcpListener>> own =
        kivtest::TcpListener::open(c.listenOn, port.value());
    ASSERT_TRUE(own.ok()) << own.error().message();
    EXPECT_EQ(listenerOwner(address), ListenerOwner::own);
  }
}

}  // namespace
}  // namespace kiv::desktop
