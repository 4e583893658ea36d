// The real launcher against another user's server on its port (Linux; the
// tests run as root and the server as nobody): it is neither reused nor
// taken for the started service, whatever address it is asked on and however
// the server hides. The launch starts kiv (the fake service), which cannot
// bind the port while the stranger listens, and fails with that reason.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "internal/foundation/fs.h"
#include "tests/support/child.h"
#include "tests/support/foreign_listener_posix.h"
#include "tests/support/installed_launcher_posix.h"
#include "tests/support/loopback_server.h"
#include "tests/support/net.h"
#include "tests/support/poll.h"
#include "tests/support/temp_dir.h"

namespace kiv::desktop {
namespace {

using namespace std::chrono_literals;

// A launcher and the fake service beside it, the service saying a line of
// its own first.
struct Installed : kivtest::InstalledLauncher {
  Installed() : InstalledLauncher("kiv-owner", {{"FAKE_SERVICE_TEXT", "fake kiv 正在运行\n"}}) {}
};

std::string bindFailure(const std::string& host, const std::string& port) {
  return "Kiv 启动失败\nkiv 在启动过程中退出：exit status 1\n\n"
         "fake kiv 正在运行\nfake_service: cannot listen on " +
         host + ":" + port + ": Address already in use\n";
}

// However the stranger answers: plainly, by resetting the connection once it
// has answered (its socket gone before the answer is read), or by
// redirecting to a server of this user's on another port.
TEST(LauncherOwnerPosixTest, AnotherUsersServerIsNeitherReusedNorTakenAsReady) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  using Behaviour = kivtest::ForeignListener::Behaviour;
  const auto own = kivtest::LoopbackServer::start("127.0.0.1", [](const std::string&) {
    return kivtest::Reply{kivtest::httpResponse(404)};
  });
  ASSERT_NE(own, nullptr);
  const std::string ownURL = "http://127.0.0.1:" + std::to_string(own->port()) + "/";
  struct Case {
    const char* name;
    Behaviour behaviour;
  };
  const Case cases[] = {{"answering", Behaviour::answers},
                        {"resetting after answering", Behaviour::resetsAfterAnswering},
                        {"redirecting to this user's server", Behaviour::redirects}};
  for (const Case& c : cases) {
    const Installed installed;
    Result<uint16_t> port = kivtest::freePort();
    ASSERT_TRUE(port.ok()) << port.error().message();
    const std::string p = std::to_string(port.value());
    Result<std::unique_ptr<kivtest::ForeignListener>> foreign =
        kivtest::ForeignListener::start("127.0.0.1", port.value(), c.behaviour, ownURL);
    ASSERT_TRUE(foreign.ok()) << foreign.error().message();
    // What answers there is a real HTTP server, so only its owner can tell.
    Result<kivtest::HttpReply> answer =
        kivtest::httpRequest("127.0.0.1", port.value(), "GET", "/api/health");
    if (c.behaviour == Behaviour::answers) {
      ASSERT_TRUE(answer.ok()) << answer.error().message();
      EXPECT_EQ(answer.value().status, 200);
    }

    for (const bool openBrowser : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (openBrowser ? ", opening the browser" : ", -no-open"));
      std::vector<std::string> args = {"-port", p};
      if (!openBrowser) args.push_back("-no-open");
      Result<kivtest::Finished> run =
          kivtest::runProgram(installed.launcher, installed.options(std::move(args)), 60s);
      ASSERT_TRUE(run.ok()) << run.error().message();
      EXPECT_EQ(run.value().exitCode, 1);
      EXPECT_EQ(run.value().out, "");
      EXPECT_EQ(run.value().err, bindFailure("127.0.0.1", p));
      EXPECT_FALSE(std::filesystem::exists(installed.opened)) << "the browser was opened";
    }
  }
}

// A stranger that takes the port while this user's service is still on its
// way up (the fake service waits before it listens) is not the service
// coming up, though it answers every probe of the wait and then resets.
TEST(LauncherOwnerPosixTest, AnotherUsersServerDuringTheStartUpWaitIsNotTheService) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  const Installed installed;
  Result<uint16_t> port = kivtest::freePort();
  ASSERT_TRUE(port.ok()) << port.error().message();
  const std::string p = std::to_string(port.value());
  kivtest::ChildOptions options = installed.options({"-port", p, "-no-open"});
  const std::string started = installed.tmp.join("started.txt");
  options.env.push_back({"FAKE_SERVICE_RECORD", started});
  options.env.push_back({"FAKE_SERVICE_DELAY_MS", "2000"});
  Result<std::unique_ptr<kivtest::Child>> child = kivtest::Child::start(installed.launcher, options);
  ASSERT_TRUE(child.ok()) << child.error().message();
  kivtest::Child& launcher = *child.value();
  ASSERT_TRUE(kivtest::pollUntil(10s, [&] { return std::filesystem::exists(started); }))
      << "the service was not started";
  Result<std::unique_ptr<kivtest::ForeignListener>> foreign = kivtest::ForeignListener::start(
      "127.0.0.1", port.value(), kivtest::ForeignListener::Behaviour::resetsAfterAnswering);
  ASSERT_TRUE(foreign.ok()) << foreign.error().message();
  const auto code = launcher.wait(60s);
  ASSERT_TRUE(code.has_value()) << "the launcher did not end";
  EXPECT_EQ(*code, 1);
  EXPECT_EQ(launcher.out(), "");
  EXPECT_EQ(launcher.err(), bindFailure("127.0.0.1", p));
}

// Asked on an unspecified address, the launcher probes the loopback
// listener that such a connection reaches, and judges that one.
TEST(LauncherOwnerPosixTest, AnotherUsersServerReachedThroughAnUnspecifiedHostIsNotReused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  struct Case {
    const char* listenOn;
    const char* host;
    const char* shown;  // as the service names it
  };
  const Case cases[] = {{"127.0.0.1", "0.0.0.0", "0.0.0.0"}, {"::1", "::", "::"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("-host ") + c.host);
    if (std::string(c.host) == "::" && !kivtest::canListenOn("::1")) continue;
    const Installed installed;
    Result<uint16_t> port = kivtest::freePort();
    ASSERT_TRUE(port.ok()) << port.error().message();
    const std::string p = std::to_string(port.value());
    Result<std::unique_ptr<kivtest::ForeignListener>> foreign =
        kivtest::ForeignListener::start(c.listenOn, port.value());
    ASSERT_TRUE(foreign.ok()) << foreign.error().message();

    Result<kivtest::Finished> run = kivtest::runProgram(
        installed.launcher, installed.options({"-host", c.host, "-port", p, "-no-open"}), 60s);
    ASSERT_TRUE(run.ok()) << run.error().message();
    EXPECT_EQ(run.value().exitCode, 1);
    EXPECT_EQ(run.value().out, "");
    EXPECT_EQ(run.value().err, bindFailure(c.shown, p));
  }
}

// A stranger that closes its listener as soon as it has accepted the probe,
// and answers it, leaves no listener to look at afterwards: the answering
// connection itself tells. The launcher then starts its own service, which
// gets the port the stranger let go of.
TEST(LauncherOwnerPosixTest, AnotherUsersServerThatHidesItsListenerIsNotReused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  const Installed installed;
  Result<uint16_t> port = kivtest::freePort();
  ASSERT_TRUE(port.ok()) << port.error().message();
  const std::string p = std::to_string(port.value());
  Result<std::unique_ptr<kivtest::ForeignListener>> foreign = kivtest::ForeignListener::start(
      "127.0.0.1", port.value(), kivtest::ForeignListener::Behaviour::hidesAfterAccepting);
  ASSERT_TRUE(foreign.ok()) << foreign.error().message();

  Result<std::unique_ptr<kivtest::Child>> child =
      kivtest::Child::start(installed.launcher, installed.options({"-port", p, "-no-open"}));
  ASSERT_TRUE(child.ok()) << child.error().message();
  kivtest::Child& launcher = *child.value();
  const std::string started = "Kiv 已启动：http://127.0.0.1:" + p + "\n";
  const bool up = launcher.waitForOutput(started, 30s);
  launcher.terminate();
  const auto code = launcher.wait(30s);
  ASSERT_TRUE(code.has_value()) << "the launcher did not end";
  EXPECT_TRUE(up) << launcher.out();
  EXPECT_EQ(launcher.out(), started);
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(launcher.err(), "");
  EXPECT_FALSE(std::filesystem::exists(installed.opened)) << "the browser was opened";
}

}  // namespace
}  // namespace kiv::desktop
