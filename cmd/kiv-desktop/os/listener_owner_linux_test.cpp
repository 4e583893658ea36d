// The owner check on Linux against real servers: this user's own, and
// another user's (a process that became `nobody`), on IPv4, IPv6, the
// wildcard and the unspecified addresses, asked of the probe's own
// connection through the kernel's socket diagnostics.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include "cmd/kiv-desktop/os/listener_owner.h"
#include "internal/foundation/service_address.h"
#include "tests/support/foreign_listener_posix.h"
#include "tests/support/loopback_server.h"
#include "tests/support/net.h"

namespace kiv::desktop {
namespace {

using Behaviour = kivtest::ForeignListener::Behaviour;

bool ipv6(const std::string& ip) { return ip.find(':') != std::string::npos; }

std::optional<ListenerOwner> ownerAt(const std::string& address) {
  Result<std::optional<ListenerOwner>> owner = probeOwner(address);
  EXPECT_TRUE(owner.ok()) << owner.error().message();
  return owner.ok() ? owner.value() : std::nullopt;
}

TEST(ListenerOwnerLinuxTest, AnotherUsersServerIsForeignHoweverItAnswers) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  struct Case {
    const char* listenOn;
    const char* host;  // of the address asked about
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1"}, {"0.0.0.0", "127.0.0.1"}, {"::1", "::1"},
      {"::", "::1"},              {"::", "127.0.0.1"},      {"127.0.0.1", "localhost"},
      // The unspecified addresses reach the loopback listeners.
      {"127.0.0.1", "0.0.0.0"},   {"::1", "::"},
  };
  for (const Case& c : cases) {
    for (const Behaviour behaviour :
         {Behaviour::answers, Behaviour::hidesAfterAccepting, Behaviour::resetsAfterAnswering}) {
      SCOPED_TRACE(std::string(c.listenOn) + " asked as " + c.host +
                   (behaviour == Behaviour::answers               ? ", answering"
                    : behaviour == Behaviour::hidesAfterAccepting ? ", hiding its listener"
                                                                  : ", resetting"));
      if ((ipv6(c.listenOn) || ipv6(c.host)) && !kivtest::canListenOn("::1")) continue;
      Result<uint16_t> port = kivtest::freePort();
      ASSERT_TRUE(port.ok()) << port.error().message();
      const std::string address = baseURL(c.host, port.value());
      EXPECT_EQ(ownerAt(address), std::nullopt) << "nothing listens yet";
      Result<std::unique_ptr<kivtest::ForeignListener>> foreign =
          kivtest::ForeignListener::start(c.listenOn, port.value(), behaviour);
      ASSERT_TRUE(foreign.ok()) << foreign.error().message();
      EXPECT_EQ(ownerAt(address), ListenerOwner::foreign);
    }
  }
}

// This user's server, whether it keeps the connection open after answering
// (the connection's own socket decides) or closes or resets it at once (the
// listener that took it decides).
TEST(ListenerOwnerLinuxTest, OwnServerIsOwnWhetherItKeepsOrClosesTheConnection) {
  struct Case {
    const char* listenOn;
    const char* host;
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1"}, {"127.0.0.1", "localhost"}, {"127.0.0.1", "0.0.0.0"},
      {"::1", "::1"},             {"::1", "::"},
  };
  for (const Case& c : cases) {
    using Then = kivtest::Reply::Then;
    for (const Then then : {Then::hold, Then::close, Then::reset}) {
      SCOPED_TRACE(std::string(c.listenOn) + " asked as " + c.host +
                   (then == Then::hold ? ", held" : then == Then::close ? ", closed" : ", reset"));
      if (ipv6(c.listenOn) && !kivtest::canListenOn("::1")) continue;
      std::unique_ptr<kivtest::LoopbackServer> server =
          kivtest::LoopbackServer::start(c.listenOn, [then](const std::string&) {
            return kivtest::Reply{.bytes = "HTTP/1.1 204 No Content\r\n\r\n", .then = then};
          });
      ASSERT_NE(server, nullptr);
      EXPECT_EQ(ownerAt(baseURL(c.host, server->port())), ListenerOwner::own);
    }
  }
}

// Every hop of a redirect chain is judged: a stranger's redirect to this
// user's server lends it nothing, while this user's own redirects stay own.
TEST(ListenerOwnerLinuxTest, ARedirectChainIsOwnOnlyWhenNoHopIsAStrangers) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  using kivtest::Reply;
  // A development server of this user's, answering 404 to everything.
  const auto own = kivtest::LoopbackServer::start(
      "127.0.0.1", [](const std::string&) { return Reply{kivtest::httpResponse(404)}; });
  ASSERT_NE(own, nullptr);
  const std::string ownURL = baseURL("127.0.0.1", own->port()) + "/";
  const auto ownRedirect = kivtest::LoopbackServer::start("127.0.0.1", [&](const std::string&) {
    return Reply{kivtest::httpResponse(302, "Location: " + ownURL + "\r\n")};
  });
  ASSERT_NE(ownRedirect, nullptr);
  EXPECT_EQ(ownerAt(baseURL("127.0.0.1", ownRedirect->port())), ListenerOwner::own);

  Result<uint16_t> port = kivtest::freePort();
  ASSERT_TRUE(port.ok()) << port.error().message();
  Result<std::unique_ptr<kivtest::ForeignListener>> foreign = kivtest::ForeignListener::start(
      "127.0.0.1", port.value(), Behaviour::redirects, ownURL);
  ASSERT_TRUE(foreign.ok()) << foreign.error().message();
  const size_t asked = own->heads().size();
  EXPECT_EQ(ownerAt(baseURL("127.0.0.1", port.value())), ListenerOwner::foreign);
  EXPECT_EQ(own->heads().size(), asked + 1) << "the redirect was not followed";
}

}  // namespace
}  // namespace kiv::desktop
