// The service program as the launcher sees it: the real executable on real
// loopback sockets, its exit codes and the exact bytes on its streams.
#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "cmd/kiv/options.h"
#include "cmd/kiv/page.h"
#include "internal/foundation/lexpath.h"
#include "internal/foundation/service_address.h"
#include "internal/foundation/text.h"
#include "internal/foundation/version.h"
#include "tests/support/child.h"
#include "tests/support/net.h"
#include "tests/support/temp_dir.h"

namespace kiv::service {
namespace {

using kivtest::builtProgram;
using kivtest::Child;
using kivtest::ChildOptions;
using kivtest::HttpReply;
using namespace std::chrono_literals;

const std::string kProgram = builtProgram(KIV_PROGRAM);

// The exact output of a successful start, line break included. Tests compare all of standard
// output with it, so extra printing fails them.
std::string startLine(const std::string& address) { return "kiv listening on " + address + "\n"; }

// Starts kiv on host and a port that was just free, and waits for its start line.
struct RunningService {
  // Null when no port was found or the program did not start, so tests assert it before they use
  // the rest.
  std::unique_ptr<Child> child;
  uint16_t port = 0;
  std::string address;
};

// Returns a value, so it cannot use the ASSERT macros; it records the failure with EXPECT and
// returns what it has so far.
RunningService startService(const std::string& host, const std::string& workDir = "",
                            const kivtest::EnvChanges& env = {}) {
  RunningService s;
  // For the name localhost the free port is looked for on 127.0.0.1. It has to be known before the
  // start, as it goes into both the arguments and the expected start line.
  Result<uint16_t> port = kivtest::freePort(host == "localhost" ? "127.0.0.1" : host);
  EXPECT_TRUE(port.ok()) << port.error().message();
  if (!port.ok()) return s;
  s.port = port.value();
  s.address = baseURL(host, s.port);
  ChildOptions options;
  options.args = {"--web", "--web-host", host, "--web-port", std::to_string(s.port), "--no-open"};
  options.workDir = workDir;
  options.env = env;
  Result<std::unique_ptr<Child>> child = Child::start(kProgram, options);
  EXPECT_TRUE(child.ok()) << child.error().message();
  if (!child.ok()) return s;
  s.child = std::move(child).value();
  // This wait is also the synchronisation: the program prints the line only after it listens, so
  // requests sent afterwards do not race its start.
  EXPECT_TRUE(s.child->waitForOutput(startLine(s.address), 20s))
      << "out: " << s.child->out() << "err: " << s.child->err();
  return s;
}

std::string header(const HttpReply& reply, const std::string& name) {
  const std::string key = "\r\n" + name + ": ";
  const size_t at = reply.head.find(key);
  if (at == std::string::npos) return "<none>";
  const size_t from = at + key.size();
  // If no line break follows the value, npos minus from is a huge count and substr simply runs to
  // the end.
  return reply.head.substr(from, reply.head.find("\r\n", from) - from);
}

TEST(Service, AnswersHealthHomeAndErrors) {
  kivtest::TempDir temp;
  // A working directory whose name needs UTF-8 throughout, and escaping in HTML.
  const std::string workDir = temp.makeDir("工作区 Рабочая & 'папка'");
  // The home layout the page shows follows KIV_HOME.
  const std::string kivHome = temp.join("家 Дом");
  RunningService s = startService("127.0.0.1", workDir, {{"KIV_HOME", kivHome}});
  ASSERT_TRUE(s.child);

  // A client that connects and sends nothing must not hold up the others.
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket idle(io);
  boost::system::error_code ec;
  // A blocking connect, so the io_context never has to run. The socket stays in scope to the end
  // of the test, which puts the requests below next to a silent client on the server's single
  // thread.
  idle.connect({boost::asio::ip::make_address("127.0.0.1"), s.port}, ec);
  ASSERT_FALSE(ec) << ec.message();

  Result<HttpReply> health = kivtest::httpRequest("127.0.0.1", s.port, "GET", "/api/health");
  ASSERT_TRUE(health.ok()) << health.error().message();
  EXPECT_EQ(health.value().status, 200);
  EXPECT_EQ(header(health.value(), "Content-Type"), "application/json");
  EXPECT_EQ(health.value().body, R"({"status":"ok","version":")" + std::string(kVersion) + "\"}");

  // The server cuts the target at "?" before it compares paths, so a query must not turn this into
  // a 404.
  Result<HttpReply> withQuery = kivtest::httpRequest("127.0.0.1", s.port, "GET", "/api/health?x=1");
  ASSERT_TRUE(withQuery.ok()) << withQuery.error().message();
  EXPECT_EQ(withQuery.value().status, 200);

  Result<HttpReply> home = kivtest::httpRequest("127.0.0.1", s.port, "GET", "/");
  ASSERT_TRUE(home.ok()) << home.error().message();
  EXPECT_EQ(home.value().status, 200);
  EXPECT_EQ(header(home.value(), "Content-Type"), "text/html; charset=utf-8");
  // Resolves links in the temporary path, so that the comparison uses the real directory and not
  // the spelling handed to the child.
  const std::string shownDir =
      kiv::pathToUtf8(std::filesystem::canonical(kiv::pathFromUtf8(workDir)));
  EXPECT_NE(home.value().body.find("<tr><th>Version</th><td>" + std::string(kVersion) + "</td></tr>"),
            std::string::npos)
      << home.value().body;
  EXPECT_NE(home.value().body.find("<tr><th>Working directory</th><td>" + htmlEscape(shownDir) +
                                   "</td></tr>"),
            std::string::npos)
      << home.value().body;
  // Guards the check before it: had the directory name lost its letters or its ampersand, that
  // check would no longer prove anything about UTF-8 or escaping.
  EXPECT_NE(shownDir.find("工作区 Рабочая &"), std::string::npos);
  // A sample of the rows, with paths spelled out from kivHome and not read from kivpath, so a
  // changed layout shows up here.
  for (const auto& [field, path] : std::vector<std::pair<std::string, std::string>>{
           {"KivHome", kivHome},
           {"ConfigFile", kiv::NativePath::join({kivHome, "config.yaml"})},
           {"LogFile", kiv::NativePath::join({kivHome, "logs", "kiv.log"})},
           {"RelayFile", kiv::NativePath::join({kivHome, "browser", "relay.json"})}}) {
    EXPECT_NE(home.value().body.find("<tr><th>" + field + "</th><td>" + htmlEscape(path) +
                                     "</td></tr>"),
              std::string::npos)
        << field << " in " << home.value().body;
  }

  Result<HttpReply> head = kivtest::httpRequest("127.0.0.1", s.port, "HEAD", "/");
  ASSERT_TRUE(head.ok()) << head.error().message();
  EXPECT_EQ(head.value().status, 200);
  EXPECT_EQ(head.value().body, "");
  // The server builds the full page for HEAD, sets the length and only then drops the body, so the
  // length must equal the size of the GET body.
  EXPECT_EQ(header(head.value(), "Content-Length"), std::to_string(home.value().body.size()));

  struct ErrorCase {
    std::string method, target;
    int status;
    std::string body;
  };
  // Paths match exactly, so a trailing slash or capital letters give 404. The method is checked
  // before the path, which is why POST to an existing path is a 405.
  const ErrorCase errors[] = {
      {"GET", "/nope", 404, "404 page not found\n"},
      {"GET", "/api/health/", 404, "404 page not found\n"},
      {"GET", "/API/HEALTH", 404, "404 page not found\n"},
      {"POST", "/api/health", 405, "405 method not allowed\n"},
      {"DELETE", "/", 405, "405 method not allowed\n"},
  };
  for (const ErrorCase& c : errors) {
    SCOPED_TRACE(c.method + " " + c.target);
    Result<HttpReply> reply = kivtest::httpRequest("127.0.0.1", s.port, c.method, c.target);
    ASSERT_TRUE(reply.ok()) << reply.error().message();
    EXPECT_EQ(reply.value().status, c.status);
    EXPECT_EQ(reply.value().body, c.body);
    if (c.status == 405) {
      EXPECT_EQ(header(reply.value(), "Allow"), "GET, HEAD");
    }
  }

  // This fails in the parser, before there is a request whose Host could be checked, so the answer
  // is the session's own 400 and not one from respond.
  Result<std::string> garbage = kivtest::rawExchange("127.0.0.1", s.port, "NOT HTTP AT ALL\r\n\r\n");
  ASSERT_TRUE(garbage.ok()) << garbage.error().message();
  EXPECT_EQ(garbage.value().rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << garbage.value();

  // Only the names it is reached by on purpose are answered, in any letter
  // case; another site's name (DNS rebinding) is turned away.
  const std::string hostPort = "127.0.0.1:" + std::to_string(s.port);
  const std::string port = std::to_string(s.port);
  struct HostCase {
    std::string host;
    bool answered;
  };
  const HostCase hostCases[] = {
      {hostPort, true},
      {"LocalHost:" + port, true},
      {"[::1]:" + port, true},
      {"evil.example:" + port, false},
      {"127.0.0.1", false},
      {"127.0.0.1:1", false},
      {"", false},
  };
  for (const HostCase& c : hostCases) {
    SCOPED_TRACE(c.host);
    Result<std::string> reply = kivtest::rawExchange(
        "127.0.0.1", s.port,
        "GET /api/health HTTP/1.1\r\nHost: " + c.host + "\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(reply.ok()) << reply.error().message();
    // rfind with position 0 can match only at the start, so this tests the status line and not
    // some later text.
    EXPECT_EQ(reply.value().rfind(c.answered ? "HTTP/1.1 200 OK\r\n"
                                             : "HTTP/1.1 421 Misdirected Request\r\n",
                                  0),
              0u)
        << reply.value();
  }

  // Two requests on one connection: keep-alive works and the answers stay in order.
  Result<std::string> twice = kivtest::rawExchange(
      "127.0.0.1", s.port,
      "GET /api/health HTTP/1.1\r\nHost: " + hostPort + "\r\n\r\nGET /nope HTTP/1.1\r\nHost: " +
          hostPort + "\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(twice.ok()) << twice.error().message();
  // The text must begin with the 200, so a 404 found anywhere comes after it, which proves the
  // order. Both requests are sent as one text, so bytes read past the first have to be kept for
  // the second.
  const size_t second = twice.value().find("HTTP/1.1 404 Not Found\r\n");
  EXPECT_EQ(twice.value().rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << twice.value();
  EXPECT_NE(second, std::string::npos) << twice.value();

  // The start line is all it printed.
  EXPECT_EQ(s.child->out(), startLine(s.address));
  // Holds after the refused, malformed and misdirected requests above, so a client's mistakes must
  // not be logged on standard error.
  EXPECT_EQ(s.child->err(), "");
}

TEST(Service, ListensOnlyOnTheGivenHost) {
  RunningService s = startService("127.0.0.1");
  ASSERT_TRUE(s.child);
  // Shows that the service is up, so that the failed connections below mean "not bound there" and
  // not "not running".
  ASSERT_TRUE(kivtest::tryConnect("127.0.0.1", s.port).ok());
  // All of 127/8 is this machine, but only 127.0.0.1 was asked for.
  std::vector<std::string> others = {"127.0.0.2"};
  // Tried only where the machine has ::1; elsewhere a failed connection would say nothing about
  // the service.
  if (kivtest::canListenOn("::1")) others.push_back("::1");
  for (const std::string& a : kivtest::otherLocalAddresses()) others.push_back(a);
  for (const std::string& other : others) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(kivtest::tryConnect(other, s.port).ok());
  }
}

TEST(Service, ListensOnIPv6AndNames) {
  struct Case {
    std::string host;
    std::string reachable;  // an address that must answer
    std::string refused;    // one that must not
  };
  std::vector<Case> cases = {{"localhost", "127.0.0.1", "127.0.0.2"}};
  if (kivtest::canListenOn("::1")) {
    cases.push_back({"::1", "::1", "127.0.0.1"});
  } else {
    std::cerr << "no ::1 on this machine: IPv6 case skipped\n";
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    RunningService s = startService(c.host);
    ASSERT_TRUE(s.child);
    Result<HttpReply> health = kivtest::httpRequest(c.reachable, s.port, "GET", "/api/health");
    ASSERT_TRUE(health.ok()) << health.error().message();
    EXPECT_EQ(health.value().status, 200);
    EXPECT_FALSE(kivtest::tryConnect(c.refused, s.port).ok());
  }
}

TEST(Service, PortZeroListensOnAPortTheSystemPicks) {
  ChildOptions options;
  // Started by hand because startService passes a port of its own and waits for an address known
  // in advance.
  options.args = {"--web", "--web-host", "127.0.0.1", "--web-port", "0", "--no-open"};
  Result<std::unique_ptr<Child>> child = Child::start(kProgram, options);
  ASSERT_TRUE(child.ok()) << child.error().message();
  Child& kiv = *child.value();
  // Waits for the line break, so the port number is complete when the line is read below.
  ASSERT_TRUE(kiv.waitForOutput("\n", 20s)) << kiv.err();
  const std::string prefix = "kiv listening on http://127.0.0.1:";
  const std::string line = kiv.out();
  ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
  // atoi gives 0 when no digits follow, which the next check refuses. Rebuilding the line from the
  // number then catches anything after the digits: "8080x" would come back as "8080" and differ.
  const int port = std::atoi(line.substr(prefix.size()).c_str());
  ASSERT_GT(port, 0) << line;
  EXPECT_EQ(line, prefix + std::to_string(port) + "\n");
  Result<HttpReply> health =
      kivtest::httpRequest("127.0.0.1", static_cast<uint16_t>(port), "GET", "/api/health");
  ASSERT_TRUE(health.ok()) << health.error().message();
  EXPECT_EQ(health.value().status, 200);
}

TEST(Service, PortTakenIsOneLineAndExitCode1) {
  // Held to the end of the test, so the port stays taken while the program tries to bind it.
  Result<std::unique_ptr<kivtest::TcpListener>> taken = kivtest::TcpListener::open("127.0.0.1");
  ASSERT_TRUE(taken.ok()) << taken.error().message();
  const std::string port = std::to_string(taken.value()->port());
  ChildOptions options;
  options.args = {"--web", "--web-host", "127.0.0.1", "--web-port", port, "--no-open"};
  Result<kivtest::Finished> r = kivtest::runProgram(kProgram, options);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r.value().exitCode, 1);
  // The start line comes from a callback that is not reached when listening fails.
  EXPECT_EQ(r.value().out, "");
  // The system's own text for the error: "Address already in use" on Linux,
  // Windows' message (or Wine's stand-in) there.
  const std::string cause =
      boost::system::error_code(boost::asio::error::address_in_use).message();
  EXPECT_EQ(r.value().err, "kiv: cannot listen on 127.0.0.1:" + port + ": " + cause + "\n");
  // The comparison above expects the system's text unchanged, and the program replaces line breaks
  // with spaces, so the text must have none.
  EXPECT_EQ(cause.find('\n'), std::string::npos);
}

TEST(Service, CommandLineErrorsUsageAndVersion) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string out, err;
  };
  // Taken from the function itself: this test pins which stream the usage goes to and what
  // precedes it, not its wording.
  const std::string usage = serviceUsage();
  // "70000" has five digits and fails on range, while "端口" takes six bytes in UTF-8 and fails on
  // length. Letters outside ASCII must come back readable in the message, not escaped.
  const Case cases[] = {
      {{"--version"}, 0, "kiv " + std::string(kVersion) + "\n", ""},
      {{"--help"}, 0, usage, ""},
      {{"--web", "--bogus"}, 2, "", "kiv: unknown option \"--bogus\"\n" + usage},
      {{"--web-port", "70000"}, 2, "",
       "kiv: invalid value \"70000\" for --web-port: want a port number from 0 to 65535\n" + usage},
      {{"--web-port=端口"}, 2, "",
       "kiv: invalid value \"端口\" for --web-port: want a port number from 0 to 65535\n" + usage},
      {{"--web-host"}, 2, "", "kiv: option --web-host needs a value\n" + usage},
      {{"--no-open=yes"}, 2, "", "kiv: option --no-open takes no value\n" + usage},
      {{"Рабочая"}, 2, "", "kiv: unexpected argument \"Рабочая\"\n" + usage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    ChildOptions options;
    options.args = c.args;
    Result<kivtest::Finished> r = kivtest::runProgram(kProgram, options);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r.value().exitCode, c.exitCode);
    // The streams are compared separately and in full, so an error that leaks to standard output,
    // or usage asked for with --help that goes to standard error, fails the case.
    EXPECT_EQ(r.value().out, c.out);
    EXPECT_EQ(r.value().err, c.err);
  }
}

}  // namespace
}  // namespace kiv::service
