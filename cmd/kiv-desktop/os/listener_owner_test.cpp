// The owner check's decisions over tables: what the system says of the
// server's end of the probe's connection and of the listener behind it, and,
// with the Windows calls replaced, how owner process ids and sessions decide
// (Wine reports no owners, so only tables can show the Windows rule).
#include "cmd/kiv-desktop/os/listener_owner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kiv::desktop {
namespace {

IPAddress ip(const char* text) {
  const std::optional<IPAddress> parsed = parseIP(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(IPAddress{});
}

// The probe's connection from 127.0.0.1:50000 to 127.0.0.1:30141; owner 1000
// is this user.
TEST(ListenerOwnerTest, TheServersEndDecidesElseTheListenerBehindIt) {
  using enum ListenerOwner;
  using Found = SocketRecord::Found;
  struct Case {
    const char* name;
    SocketRecord end;       // the server's end of the connection
    SocketRecord listener;  // the listener that takes connections there
    ListenerOwner expected;  // unknown: what cannot be vouched for
    int lookups;
  };
  const SocketRecord ownHeld{Found::socket, 1000, true};
  const SocketRecord foreignHeld{Found::socket, 65534, true};
  const SocketRecord closed{Found::socket, 0, false};
  const SocketRecord none{Found::none, 0, false};
  const SocketRecord unreadable{Found::unreadable, 0, false};
  const Case cases[] = {
      {"own connection", ownHeld, foreignHeld, own, 1},
      {"another user's connection", foreignHeld, ownHeld, foreign, 1},
      {"own listener behind a connection its server closed", closed, ownHeld, own, 2},
      {"another user's listener behind a closed connection", closed, foreignHeld, foreign, 2},
      {"closed connection, listener closed too", closed, none, foreign, 2},
      {"no such connection, own listener", none, ownHeld, own, 2},
      {"no such connection and no listener", none, none, foreign, 2},
      {"system not to be asked", unreadable, ownHeld, unknown, 1},
      {"listener not to be asked", closed, unreadable, unknown, 2},
      {"no owner named, as under Wine", closed, closed, unknown, 2},
  };
  const Connection connection{ip("127.0.0.1"), 50000, ip("127.0.0.1"), 30141};
  // Linux takes what cannot be vouched for as foreign, Windows (where Wine
  // names no owners) as unknown.
  for (const ListenerOwner unvouched : {foreign, unknown})
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (unvouched == foreign ? ", Linux" : ", Windows"));
    int lookups = 0;
    const SocketLookup lookup = [&](const IPAddress& local, uint16_t localPort,
                                    const IPAddress& peer, uint16_t peerPort) {
      ++lookups;
      EXPECT_EQ(local, ip("127.0.0.1"));
      EXPECT_EQ(localPort, 30141);
      if (peerPort == 0) {
        EXPECT_EQ(peer, IPAddress{});
        return c.listener;
      }
      EXPECT_EQ(peer, ip("127.0.0.1"));
      EXPECT_EQ(peerPort, 50000);
      return c.end;
    };
    const auto classify = [](uint64_t uid) { return uid == 1000 ? own : foreign; };
    EXPECT_EQ(answeringOwner(connection, lookup, classify, unvouched),
              c.expected == unknown ? unvouched : c.expected);
    EXPECT_EQ(lookups, c.lookups);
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
    const auto classify = sessionClassifier({
        .processSessions =
            [&] {
              ++listReads;
              return c.sessions;
            },
        .ownSession = [&] { return c.ownSession; },
    });
    EXPECT_EQ(classify(c.pid), c.expected);
    EXPECT_EQ(classify(c.pid), c.expected) << "asked again";
    EXPECT_LE(listReads, 1);
  }
}

}  // namespace
}  // namespace kiv::desktop
