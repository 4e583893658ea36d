// The owner check's decisions over tables: which listeners can take a
// connection to the address, and, with the Windows calls replaced, how owner
// process ids and sessions decide (Wine reports no owners, so only tables
// can show the Windows rule).
#include "cmd/kiv-desktop/os/listener_owner.h"

#include <gtest/gtest.h>

namespace kiv::desktop {
namespace {

IPAddress ip(const char* text) {
  const std::optional<IPAddress> parsed = parseIP(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(IPAddress{});
}

TEST(ListenerOwnerTest, ListenersThatTakeAConnection) {
  struct Case {
    const char* listening;
    const char* target;
    bool takes;
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"0.0.0.0", "127.0.0.1", true},
      {"0.0.0.0", "::1", false},
      {"::", "127.0.0.1", true},
      {"::", "::1", true},
      {"::1", "::1", true},
      {"::1", "127.0.0.1", false},
      {"::ffff:127.0.0.1", "127.0.0.1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.listening) + " / " + c.target);
    EXPECT_EQ(listensFor(ip(c.listening), ip(c.target)), c.takes);
  }
}

// On Linux the owner is a uid; here 1000 is ours.
TEST(ListenerOwnerTest, DecidesByTheListenersOfTheAddress) {
  using enum ListenerOwner;
  struct Case {
    const char* name;
    std::string address;
    std::optional<std::vector<ListeningSocket>> sockets;
    ListenerOwner expected;
  };
  const auto at = [](const char* a, uint16_t port, uint64_t uid) {
    return ListeningSocket{ip(a), port, uid};
  };
  const Case cases[] = {
      {"own", "http://127.0.0.1:30141", std::vector{at("127.0.0.1", 30141, 1000)}, own},
      {"another user's", "http://127.0.0.1:30141", std::vector{at("127.0.0.1", 30141, 1001)},
       foreign},
      {"another user's on the IPv4 wildcard", "http://127.0.0.1:30141",
       std::vector{at("0.0.0.0", 30141, 0)}, foreign},
      {"another user's on the IPv6 wildcard", "http://127.0.0.1:30141",
       std::vector{at("::", 30141, 0)}, foreign},
      {"another user's on ::1", "http://[::1]:30141", std::vector{at("::1", 30141, 7)}, foreign},
      {"own on ::1, another's on 127.0.0.1", "http://[::1]:30141",
       std::vector{at("127.0.0.1", 30141, 7), at("::1", 30141, 1000)}, own},
      // The most specific listener takes the connection, and decides.
      {"own on the address, another's on the IPv6 wildcard", "http://127.0.0.1:30141",
       std::vector{at("::", 30141, 7), at("127.0.0.1", 30141, 1000)}, own},
      {"own on the IPv4 wildcard, another's on the IPv6 wildcard", "http://127.0.0.1:30141",
       std::vector{at("::", 30141, 7), at("0.0.0.0", 30141, 1000)}, own},
      {"another's on the address, own on the IPv4 wildcard", "http://127.0.0.1:30141",
       std::vector{at("0.0.0.0", 30141, 1000), at("127.0.0.1", 30141, 7)}, foreign},
      {"own and another's on the same address", "http://127.0.0.1:30141",
       std::vector{at("127.0.0.1", 30141, 1000), at("127.0.0.1", 30141, 7)}, foreign},
      {"another port", "http://127.0.0.1:30141", std::vector{at("127.0.0.1", 30142, 7)}, unknown},
      {"another address", "http://127.0.0.1:30141", std::vector{at("127.0.0.2", 30141, 7)},
       unknown},
      {"no listener", "http://127.0.0.1:30141", std::vector<ListeningSocket>{}, unknown},
      {"list unreadable", "http://127.0.0.1:30141", std::nullopt, unknown},
      {"a name", "http://localhost:30141", std::vector{at("::1", 30141, 7)}, foreign},
      {"a name that does not resolve", "http://nowhere.invalid:30141",
       std::vector{at("::", 30141, 7)}, unknown},
      {"not an address", "http://127.0.0.1:-1", std::vector{at("::", 30141, 7)}, unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListenerSystem system;
    system.listeningSockets = [&] { return c.sockets; };
    system.resolve = [](const std::string& host) {
      return host == "localhost" ? std::vector{ip("127.0.0.1"), ip("::1")}
                                 : std::vector<IPAddress>{};
    };
    system.classify = [](uint64_t uid) {
      return uid == 1000 ? ListenerOwner::own : ListenerOwner::foreign;
    };
    EXPECT_EQ(listenerOwner(c.address, system), c.expected);
  }
}

// Windows: the owner is a process id, its session comes from the process
// list; this launcher runs in session 1.
TEST(ListenerOwnerTest, WindowsDecidesByTheOwnerProcessSession) {
  using enum ListenerOwner;
  using Sessions = std::optional<std::unordered_map<uint64_t, uint32_t>>;
  const Sessions everyone =
      std::unordered_map<uint64_t, uint32_t>{{4, 0}, {700, 0}, {1200, 1}, {1300, 2}};
  struct Case {
    const char* name;
    uint64_t pid;
    Sessions sessions;
    std::optional<uint32_t> ownSession = 1;
    ListenerOwner expected;
  };
  const Case cases[] = {
      {.name = "a process of this session", .pid = 1200, .sessions = everyone, .expected = own},
      {.name = "another user's session", .pid = 1300, .sessions = everyone, .expected = foreign},
      {.name = "a service in session 0", .pid = 700, .sessions = everyone, .expected = foreign},
      {.name = "the system (http.sys)", .pid = 4, .sessions = everyone, .expected = foreign},
      {.name = "owner id 0, as under Wine", .pid = 0, .sessions = everyone, .expected = unknown},
      {.name = "a process gone from the list",
       .pid = 1400,
       .sessions = everyone,
       .expected = unknown},
      {.name = "process list unreadable",
       .pid = 1300,
       .sessions = std::nullopt,
       .expected = unknown},
      {.name = "own session unreadable",
       .pid = 1300,
       .sessions = everyone,
       .ownSession = std::nullopt,
       .expected = unknown},
      {.name = "launcher in session 0 too",
       .pid = 700,
       .sessions = everyone,
       .ownSession = 0,
       .expected = own},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int listReads = 0;
    const ListenerSystem system = sessionListeners({
        .listeningSockets =
            [&] {
              return std::optional(std::vector{ListeningSocket{ip("0.0.0.0"), 30141, c.pid},
                                               ListeningSocket{ip("127.0.0.1"), 8080, 1300}});
            },
        .processSessions =
            [&] {
              ++listReads;
              return c.sessions;
            },
        .ownSession = [&] { return c.ownSession; },
        .resolve = [](const std::string&) { return std::vector<IPAddress>{}; },
    });
    EXPECT_EQ(listenerOwner("http://127.0.0.1:30141", system), c.expected);
    EXPECT_LE(listReads, 1);
  }
}

}  // namespace
}  // namespace kiv::desktop
