/*
 * Runs probe() against small loopback servers whose replies are scripted per test, and checks the
 * verdict, the time taken and the request lines the servers recorded. The helpers at the top build
 * those servers and replies and time a call; the tests then cover status codes and broken replies,
 * head size limits, bad addresses, redirects, proxies, the connection callback and concurrent use.
 * The fixture clears the proxy variables first, so a test that needs a proxy sets one itself
 * through a further guard. Servers record what they receive, which lets a test show not only that
 * the probe answered but which server it asked, and how often.
 */
#include "cmd/kiv-desktop/probe/probe.h"

#include <gtest/gtest.h>

// Boost 1.74's Asio uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/ip/host_name.hpp>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "internal/foundation/service_address.h"
#include "tests/support/env_guard.h"
#include "tests/support/loopback_server.h"
#include "tests/support/net.h"

namespace kiv::desktop {
namespace {

using kivtest::LoopbackServer;
using kivtest::Reply;
using kivtest::httpResponse;
using Seconds = std::chrono::duration<double>;
using Then = Reply::Then;
using namespace std::chrono_literals;

// Every proxy variable the probe might read is unset for the test's length,
// so the machine's own settings cannot change the outcome.
class ProbeTest : public testing::Test {
 protected:
  // gtest builds a new fixture object for each test, so this guard lives for one test and carries
  // nothing over to the next.
  kivtest::EnvGuard env_;
  void SetUp() override {
    // Both spellings are listed because environment names are case-sensitive outside Windows,
    // where `http_proxy` and `HTTP_PROXY` are two variables.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      env_.unset(name);
    }
  }
};

// The verdict of one probe and the wall time it took, in fractional seconds.
struct Timed {
  bool answer;
  double seconds;
};

// Measures with the steady clock, so a change of the system time cannot distort the limits
// checked. It goes through probe(), which reports an error as no answer: a false here does not say
// which of the two it was.
Timed timedProbe(const std::string& address) {
  const auto start = std::chrono::steady_clock::now();
  const bool answer = probe(address);
  return {answer, Seconds(std::chrono::steady_clock::now() - start).count()};
}

// Starts an IPv4 loopback server that passes each request head to `respond`. The result can be
// null, so callers assert on it before they use the port.
std::unique_ptr<LoopbackServer> serve(LoopbackServer::Respond respond) {
  return LoopbackServer::start("127.0.0.1", std::move(respond));
}

// Gives the same reply to each request. The lambda holds its own copy of `reply`, since the
// parameter is gone by the time a request arrives.
std::unique_ptr<LoopbackServer> serveAlways(Reply reply) {
  return serve([reply](const std::string&) { return reply; });
}

// Without a CRLF, find() gives npos and substr() returns the whole text, so an incomplete head
// still compares as something readable.
std::string firstLine(const std::string& head) { return head.substr(0, head.find("\r\n")); }

// A reply that comes in pieces, one every `pace`, then a close.
Reply paced(std::vector<std::string> pieces, std::chrono::milliseconds pace) {
  // The immediate text is left empty so that nothing arrives outside the pacing. With kSlowHead,
  // 11 lines at 300 ms take about 3.3 s and 126 single bytes at 50 ms about 6.3 s, both well past
  // the one second limit.
  return {"", Then::close, std::move(pieces), pace};
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    // The +1 keeps the newline with its line: "a\r\nb\r\n" gives "a\r\n" and "b\r\n", so the
    // pieces joined again are the original text. The text must end in a newline, as kSlowHead
    // does; the loop relies on `end` reaching the size.
    const size_t end = text.find('\n', at) + 1;
    lines.push_back(text.substr(at, end - at));
    at = end;
  }
  return lines;
}

std::vector<std::string> bytesOf(const std::string& text) {
  std::vector<std::string> bytes;
  for (const char c : text) bytes.emplace_back(1, c);
  return bytes;
}

// A complete head that takes several seconds to arrive in either pacing.
const std::string kSlowHead =
    "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nX-One: 1\r\nX-Two: 2\r\nX-Three: 3\r\n"
    "X-Four: 4\r\nX-Five: 5\r\nX-Six: 6\r\nX-Seven: 7\r\nX-Eight: 8\r\n\r\n";

// The table separates the head from the body: once a whole final head has arrived the verdict is
// yes, even if the body stalls, is cut off or outlasts the limit, while a head that is incomplete
// at the close or at the limit is a no.
TEST_F(ProbeTest, AnswersFollowTheServersReply) {
  struct Case {
    std::string name;
    Reply reply;
    bool want;
    // Set where the server keeps the exchange open, so the probe can only end by its own limit.
    // False demands no lower bound on the time.
    bool takesTheWholeSecond;
  };
  // In the "100 Continue, then 200" case the interim head goes out at once and the real one
  // follows 200 ms later as a piece, so the probe has to keep reading after the first head. The
  // same interim head followed by a close is no answer.
  const Case cases[] = {
      {"200", {httpResponse(200, "", "ok")}, true, false},
      {"404", {httpResponse(404, "", "not found")}, true, false},
      {"500", {httpResponse(500)}, true, false},
      {"204 without a body", {"HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"}, true, false},
      {"redirect status without Location", {httpResponse(302)}, true, false},
      {"status 999", {httpResponse(999)}, false, false},
      {"body without length, ended by close", {"HTTP/1.1 200 OK\r\n\r\nsome body"}, true, false},
      {"body shorter than its Content-Length",
       {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial"}, true, false},
      {"chunked body cut off", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc"},
       true, false},
      {"body stalls", {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial", Then::hold}, true,
       true},
      {"body trickles past the limit",
       {"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", Then::trickle}, true, true},
      {"head never ends", {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", Then::hold}, false, true},
      {"accepts and never answers", {"", Then::hold}, false, true},
      {"closes without answering", {""}, false, false},
      {"not HTTP", {"SSH-2.0-OpenSSH_9.2\r\n\r\n"}, false, false},
      {"head trickles in, a line every 0.3 s", paced(linesOf(kSlowHead), 300ms), false, true},
      {"head trickles in, a byte every 0.05 s", paced(bytesOf(kSlowHead), 50ms), false, true},
      {"head cut off mid-line, then close", {"HTTP/1.1 200 OK\r\nContent-Len"}, false, false},
      {"bare status line, then close", {"HTTP/1.1 200 OK\r\n"}, false, false},
      {"status 101",
       {"HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: kiv\r\n\r\n"}, true,
       false},
      {"status 099", {"HTTP/1.1 099 Reason\r\nContent-Length: 0\r\n\r\n"}, false, false},
      {"status 000", {"HTTP/1.1 000 Reason\r\nContent-Length: 0\r\n\r\n"}, false, false},
      {"100 Continue, then 200",
       {"HTTP/1.1 100 Continue\r\n\r\n", Then::close, {httpResponse(200, "", "ok")}, 200ms},
       true, false},
      {"100 Continue, then close", {"HTTP/1.1 100 Continue\r\n\r\n"}, false, false},
      {"302 with an empty Location is not followed", {httpResponse(302, "Location: \r\n")}, true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto server = serveAlways(c.reply);
    ASSERT_NE(server, nullptr);
    const Timed t = timedProbe(baseURL("127.0.0.1", server->port()));
    EXPECT_EQ(t.answer, c.want);
    if (c.takesTheWholeSecond) {
      // A little under the nominal second, to leave room for timer differences, yet far above what
      // a loopback exchange needs.
      EXPECT_GE(t.seconds, 0.8);
    }
    EXPECT_LT(t.seconds, 3.0);
    const std::vector<std::string> heads = server->heads();
    // Exactly one request also proves that failures are not retried and that a 302 with a missing
    // or empty Location is not followed. As an assertion it protects the index below.
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(firstLine(heads[0]), "GET /api/health HTTP/1.1");
  }
}

// Heads as long as the probe takes, up to its 1 MiB limit, whatever their
// shape: a single name or value of 64 KiB or more included.
TEST_F(ProbeTest, LongHeadsAnswerUpToTheLimit) {
  struct Case {
    std::string name;
    std::string reply;
    bool want;
  };
  const std::string k64(64 * 1024, 'x');
  // 1000 KiB is 1,024,000 bytes, which leaves 24,576 below the limit of 1,048,576 for the rest of
  // the head. Adding `k64` makes 1,089,536 and goes past it.
  const std::string k1000(1000 * 1024, 'x');
  // The long Location sits on a 200, where it is only a field to be read: the status is not a
  // redirect, so the value is not followed.
  const Case cases[] = {
      {"a 64 KiB value", "HTTP/1.1 200 OK\r\nX-Long: " + k64 + "\r\nContent-Length: 0\r\n\r\n",
       true},
      {"a 64 KiB name", "HTTP/1.1 200 OK\r\nX-" + k64 + ": 1\r\n\r\n", true},
      {"a 64 KiB Location on a 200", "HTTP/1.1 200 OK\r\nLocation: /" + k64 + "\r\n\r\n", true},
      {"a 1000 KiB value", "HTTP/1.1 404 Not Found\r\nX-Long: " + k1000 + "\r\n\r\n", true},
      {"past 1 MiB", "HTTP/1.1 200 OK\r\nX-Long: " + k1000 + k64 + "\r\n\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto server = serveAlways({c.reply});
    ASSERT_NE(server, nullptr);
    const Timed t = timedProbe(baseURL("127.0.0.1", server->port()));
    EXPECT_EQ(t.answer, c.want);
    EXPECT_LT(t.seconds, 3.0);
  }
}

TEST_F(ProbeTest, NothingListeningIsNo) {
  const Result<uint16_t> free = kivtest::freePort();
  ASSERT_TRUE(free.ok()) << free.error().message();
  const uint16_t port = free.value();
  const Timed t = timedProbe(baseURL("127.0.0.1", port));
  EXPECT_FALSE(t.answer);
  // The bound allows for a system that lets the connection attempt run to the probe's limit
  // instead of refusing it at once.
  EXPECT_LT(t.seconds, 3.0);
}

TEST_F(ProbeTest, MalformedAddressesAreNo) {
  // In order: no scheme at all (twice), no host, an unclosed IPv6 bracket, a port above 65535, a
  // negative port, and two schemes other than http. Each must come back as a plain false; an
  // exception would fail the test.
  for (const std::string& address : std::vector<std::string>{
           "", "127.0.0.1:1", "http://", "http://[::1", "http://127.0.0.1:99999",
           "http://127.0.0.1:-1", "ftp://127.0.0.1:21", "file:///etc"}) {
    SCOPED_TRACE(address);
    EXPECT_FALSE(probe(address));
  }
}

// Hop N answers with a redirect to hop N+1 until hop `redirects`, which
// answers 200. The first request (to the health path) is hop 0. Locations
// take each form a server may use, and every redirect status is used.
LoopbackServer::Respond redirectChain(int redirects, const uint16_t* port) {
  // Takes the port by pointer because the responder has to exist before the server that will have
  // the port. It is read while a request is handled, so the caller must set it before probing and
  // keep the variable alive as long as the server.
  return [redirects, port](const std::string& head) {
    const std::string requestLine = head.substr(0, head.find("\r\n"));
    int hop = 0;
    if (const size_t at = requestLine.rfind("hop/"); at != std::string::npos) {
      // Skips the four characters of "hop/"; stoi stops at the first non-digit, so "2?q=1
      // HTTP/1.1" gives 2. The health path has no "hop/" and stays hop 0.
      hop = std::stoi(requestLine.substr(at + 4));
    }
    if (hop >= redirects) return Reply{httpResponse(200, "", "up")};
    static const int kStatuses[] = {301, 302, 303, 307, 308};
    const int next = hop + 1;
    std::string location;
    switch (hop % 3) {
      case 0:
        location = "http://127.0.0.1:" + std::to_string(*port) + "/hop/" + std::to_string(next);
        break;
      case 1:
        location = "/hop/" + std::to_string(next) + "?q=1";
        break;
      case 2:
        // Hop 2 was asked as /hop/2?q=1: without its last segment that is /hop/, ".." leads up to
        // /, and the result is /hop/3, without the old query.
        location = "../hop/" + std::to_string(next);  // relative to the current path
        break;
    }
    // Statuses repeat every five hops and Location forms every three, so a chain of nine redirects
    // uses all of both in changing pairs.
    return Reply{httpResponse(kStatuses[hop % 5], "Location: " + location + "\r\n", "moved")};
  };
}

TEST_F(ProbeTest, FollowsRedirectsUpToTenRequests) {
  struct Case {
    int redirects;
    bool want;
    size_t requests;
  };
  // The edge is between 9 and 10. With 9 redirects, hops 0 to 8 redirect and hop 9, the tenth
  // request, answers 200. With 10, the tenth request gets one more redirect, and the probe gives
  // up without an eleventh.
  const Case cases[] = {{1, true, 2}, {9, true, 10}, {10, false, 10}, {50, false, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.redirects) + " redirects");
    uint16_t port = 0;
    const auto server = serve(redirectChain(c.redirects, &port));
    ASSERT_NE(server, nullptr);
    port = server->port();
    const Timed t = timedProbe(baseURL("127.0.0.1", port));
    EXPECT_EQ(t.answer, c.want);
    EXPECT_LT(t.seconds, 3.0);
    const std::vector<std::string> heads = server->heads();
    ASSERT_EQ(heads.size(), c.requests);
    EXPECT_EQ(firstLine(heads[0]), "GET /api/health HTTP/1.1");
    // The chain with a single redirect records only two heads, so the later ones may be indexed
    // only in the longer cases.
    if (c.requests >= 4) {
      EXPECT_EQ(firstLine(heads[1]), "GET /hop/1 HTTP/1.1");
      EXPECT_EQ(firstLine(heads[2]), "GET /hop/2?q=1 HTTP/1.1");
      EXPECT_EQ(firstLine(heads[3]), "GET /hop/3 HTTP/1.1");
    }
  }
}

TEST_F(ProbeTest, RedirectsThatCannotBeFollowedAreNo) {
  const Result<uint16_t> free = kivtest::freePort();
  ASSERT_TRUE(free.ok()) << free.error().message();
  const uint16_t dead = free.value();
  // Would answer, if https were spoken as plain http.
  const auto up = serveAlways({httpResponse(200)});
  ASSERT_NE(up, nullptr);
  // A port with no listener, a scheme that is not http, an address that does not parse, and https.
  // The redirect itself arrives whole each time, but a redirect to follow is not the answer, so
  // failing to follow it makes the result no.
  for (const std::string& location :
       {"http://127.0.0.1:" + std::to_string(dead) + "/", std::string("ftp://127.0.0.1/x"),
        std::string("http://[::1/"),
        "https://127.0.0.1:" + std::to_string(up->port()) + "/api/health"}) {
    SCOPED_TRACE(location);
    const auto server = serveAlways({httpResponse(302, "Location: " + location + "\r\n")});
    ASSERT_NE(server, nullptr);
    const Timed t = timedProbe(baseURL("127.0.0.1", server->port()));
    EXPECT_FALSE(t.answer);
    EXPECT_LT(t.seconds, 3.0);
  }
  // Counts connections rather than requests: the https target must be turned down before a socket
  // to it is opened.
  EXPECT_EQ(up->connections(), 0);
}

TEST_F(ProbeTest, RedirectTargetsAreSentPercentEncoded) {
  // Spaces, a tab (folded lines reach the Location as spaces) and UTF-8.
  const auto server = serve([](const std::string& head) {
    if (firstLine(head) == "GET /api/health HTTP/1.1") {
      return Reply{httpResponse(302, "Location: /health check\t\xC3\xA9?q=a b%20c\r\n")};
    }
    return Reply{httpResponse(200)};
  });
  ASSERT_NE(server, nullptr);
  EXPECT_TRUE(probe(baseURL("127.0.0.1", server->port())));
  const std::vector<std::string> heads = server->heads();
  ASSERT_EQ(heads.size(), 2u);
  // Spaces become %20, the tab %09 and the two UTF-8 bytes %C3%A9, while the `?` still separates
  // the query. The %20 already present stays as it is and does not turn into %2520.
  EXPECT_EQ(firstLine(heads[1]), "GET /health%20check%09%C3%A9?q=a%20b%20c HTTP/1.1");
}

TEST_F(ProbeTest, TheOneSecondLimitCoversTheWholeRedirectChain) {
  // Each hop answers after a pause, so no single request runs long, but
  // together they outlast the limit.
  const auto server = serve([](const std::string&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return Reply{httpResponse(302, "Location: /again\r\n")};
  });
  ASSERT_NE(server, nullptr);
  const Timed t = timedProbe(baseURL("127.0.0.1", server->port()));
  EXPECT_FALSE(t.answer);
  EXPECT_GE(t.seconds, 0.8);
  EXPECT_LT(t.seconds, 3.0);
  // With 300 ms per hop, requests go out at about 0, 0.3, 0.6 and 0.9 s; a fifth would start at
  // 1.2 s, after the limit. Staying far below ten shows that time, not the request count, ended
  // the chain.
  EXPECT_LE(server->heads().size(), 4u);
}

TEST_F(ProbeTest, LocalhostAndIPv6Loopback) {
  const auto v4 = serveAlways({httpResponse(200)});
  ASSERT_NE(v4, nullptr);
  EXPECT_TRUE(probe(baseURL("localhost", v4->port())));

  const auto v6 = LoopbackServer::start("::1", [](const std::string&) {
    return Reply{httpResponse(200)};
  });
  // Comes after the IPv4 and `localhost` checks, so those still count on a machine without IPv6.
  if (v6 == nullptr) GTEST_SKIP() << "::1 cannot be bound here";
  EXPECT_TRUE(probe(baseURL("::1", v6->port())));
  ASSERT_EQ(v6->heads().size(), 1u);
  EXPECT_EQ(firstLine(v6->heads()[0]), "GET /api/health HTTP/1.1");
}

// A proxy that accepts and never answers: anything sent through it fails.
std::unique_ptr<LoopbackServer> deadProxy() { return serveAlways({"", Then::hold}); }

TEST_F(ProbeTest, LoopbackIsReachedDirectlyWhateverTheProxySettings) {
  const auto proxy = deadProxy();
  ASSERT_NE(proxy, nullptr);
  const std::string proxyURL = "http://127.0.0.1:" + std::to_string(proxy->port());
  const auto server = serveAlways({httpResponse(200)});
  ASSERT_NE(server, nullptr);
  const auto v6 = LoopbackServer::start("::1", [](const std::string&) {
    return Reply{httpResponse(200)};
  });

  for (const char* variable : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"}) {
    SCOPED_TRACE(variable);
    kivtest::EnvGuard env;
    env.set(variable, proxyURL);
    EXPECT_TRUE(probe(baseURL("127.0.0.1", server->port())));
    EXPECT_TRUE(probe(baseURL("localhost", server->port())));
    if (v6 != nullptr) {
      EXPECT_TRUE(probe(baseURL("::1", v6->port())));
    }
  }
  // A connection alone would count here, even one that sent no request.
  EXPECT_EQ(proxy->connections(), 0);
}

// This machine spelled in ways only a name lookup (or the inet_aton forms)
// knows is still this machine: a proxy that answers for it, here with 502
// as one that cannot reach it does, is never asked.
TEST_F(ProbeTest, ThisMachineIsReachedDirectlyHoweverSpelled) {
  // Any status from 100 to 599 is an answer, so a probe wrongly sent through this proxy would
  // still return true. The server's own record of heads and the final count of proxy connections
  // are what tell the two paths apart.
  const auto badGateway = serveAlways({httpResponse(502)});
  ASSERT_NE(badGateway, nullptr);
  // Bound to all IPv4 addresses because the machine's own name may resolve to an interface address
  // other than 127.0.0.1.
  const auto server = LoopbackServer::start("0.0.0.0", [](const std::string&) {
    return Reply{httpResponse(200)};
  });
  ASSERT_NE(server, nullptr);
  kivtest::EnvGuard env;
  env.set("http_proxy", "http://127.0.0.1:" + std::to_string(badGateway->port()));
  const std::string ownName = boost::asio::ip::host_name();
  std::vector<std::string> hosts = {"127.1",           "127.0.1",    "2130706433", "0x7f000001",
                                    "127.000.000.001", "localhost.", "LOCALHOST",  ownName};
#ifndef _WIN32
  hosts.push_back("0");  // Windows connects to no unspecified address
#endif
  for (const std::string& host : hosts) {
    SCOPED_TRACE(host);
    // Heads pile up over the hosts, so the request of this round is the one at index `before`.
    const size_t before = server->heads().size();
    EXPECT_TRUE(probe("http://" + host + ":" + std::to_string(server->port())));
    ASSERT_EQ(server->heads().size(), before + 1);
    EXPECT_EQ(firstLine(server->heads()[before]), "GET /api/health HTTP/1.1");
  }
  EXPECT_EQ(badGateway->connections(), 0);
}

// Each hop that reaches this machine is shown to the caller while it is
// open, the redirect's as well as the answer's, with the ends it had when it
// was made: a server that resets the connection once it has answered takes
// nothing away.
TEST_F(ProbeTest, EachHopOnThisMachineIsShownWithItsEnds) {
  // Started before `first`, whose Location has to name this server's port. Its 404 is an answer
  // like any other status.
  const auto last = serveAlways({httpResponse(404), Then::reset});
  ASSERT_NE(last, nullptr);
  const auto first = serveAlways(
      {httpResponse(302, "Location: " + baseURL("127.0.0.1", last->port()) + "/\r\n"),
       Then::reset});
  ASSERT_NE(first, nullptr);
  std::vector<std::optional<Connection>> hops;
  EXPECT_TRUE(probe(baseURL("127.0.0.1", first->port()),
                    [&](const std::optional<Connection>& c) { hops.push_back(c); }));
  // Connection keeps IPv4 addresses in mapped form, so the expected value must be written that way
  // to compare equal.
  const IPAddress loopback = parseIP("::ffff:127.0.0.1").value();
  ASSERT_EQ(hops.size(), 2u);
  for (size_t i = 0; i < hops.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(hops[i].has_value());
    EXPECT_EQ(hops[i]->local, loopback);
    // The system picks the local port, so all that can be checked is that one was filled in.
    EXPECT_NE(hops[i]->localPort, 0);
    EXPECT_EQ(hops[i]->remote, loopback);
  }
  EXPECT_EQ(hops[0]->remotePort, first->port());
  EXPECT_EQ(hops[1]->remotePort, last->port());
}

TEST_F(ProbeTest, OtherHostsGoThroughTheProxyFromTheEnvironment) {
  const auto target = serveAlways({httpResponse(200)});
  ASSERT_NE(target, nullptr);
  const std::string targetURL = baseURL("127.0.0.1", target->port());
  // The proxy sends the client on to the loopback server, which must then be
  // asked directly, not through the proxy again.
  const auto proxy = serve([&](const std::string& head) {
    // A request meant for a proxy carries the whole URL in its first line, and only that form is
    // redirected. A path-only request would get the 500, which is itself an answer; the check on
    // the target's heads would then fail.
    if (head.find("GET http://kiv-probe.invalid") == 0) {
      return Reply{httpResponse(302, "Location: " + targetURL + "/api/health\r\n")};
    }
    return Reply{httpResponse(500)};
  });
  ASSERT_NE(proxy, nullptr);
  const std::string proxyURL = "http://127.0.0.1:" + std::to_string(proxy->port());

  for (const char* variable : {"http_proxy", "HTTP_PROXY", "ALL_PROXY"}) {
    SCOPED_TRACE(variable);
    kivtest::EnvGuard env;
    env.set(variable, proxyURL);
    const size_t proxied = proxy->heads().size();
    const size_t direct = target->heads().size();
    // Names under .invalid are reserved and do not resolve, so a yes is possible only through the
    // proxy.
    EXPECT_TRUE(probe("http://kiv-probe.invalid:8080"));
    const std::vector<std::string> heads = proxy->heads();
    ASSERT_EQ(heads.size(), proxied + 1);
    EXPECT_EQ(firstLine(heads[proxied]), "GET http://kiv-probe.invalid:8080/api/health HTTP/1.1");
    // One new head at the target, in path-only form, shows that the proxy decision is made again
    // for the redirect and not carried over from the first request.
    ASSERT_EQ(target->heads().size(), direct + 1);
    EXPECT_EQ(firstLine(target->heads()[direct]), "GET /api/health HTTP/1.1");
  }

  // Hosts listed in no_proxy are asked directly; this one does not exist.
  kivtest::EnvGuard env;
  env.set("http_proxy", proxyURL);
  env.set("no_proxy", "example.org,kiv-probe.invalid");
  const size_t proxied = proxy->heads().size();
  const Timed t = timedProbe("http://kiv-probe.invalid:8080");
  // Asked directly, the name cannot be looked up, so the result is no; the unchanged proxy count
  // below confirms that the proxy was passed by.
  EXPECT_FALSE(t.answer);
  EXPECT_LT(t.seconds, 3.0);
  EXPECT_EQ(proxy->heads().size(), proxied);
}

TEST_F(ProbeTest, ProbesFromManyThreadsAtOnce) {
  const auto up = serveAlways({httpResponse(200)});
  ASSERT_NE(up, nullptr);
  const Result<uint16_t> free = kivtest::freePort();
  ASSERT_TRUE(free.ok()) << free.error().message();
  const uint16_t down = free.value();
  // The threads only count, and the totals are compared after the join. Of 8 threads, the 4 even
  // ones probe the live server 5 times each and the 4 odd ones the dead port, which makes 20 and
  // 20.
  std::atomic<int> yes{0};
  std::atomic<int> no{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // `i` is copied because the loop changes it while the threads run; the rest is shared by
    // reference and stays valid until the join below.
    threads.emplace_back([&, i] {
      for (int round = 0; round < 5; ++round) {
        if (i % 2 == 0) {
          if (probe(baseURL("127.0.0.1", up->port()))) ++yes;
        } else {
          if (!probe(baseURL("127.0.0.1", down))) ++no;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(yes.load(), 20);
  EXPECT_EQ(no.load(), 20);
}

}  // namespace
}  // namespace kiv::desktop
