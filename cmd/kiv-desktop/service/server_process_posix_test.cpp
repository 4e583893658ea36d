#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include "cmd/kiv-desktop/service/server_process.h"
#include "tests/support/service_fixture.h"
#include "tests/support/net.h"
#include "tests/support/poll.h"
#include "tests/support/process_state.h"

namespace kiv::desktop {
namespace {

// The id after `prefix` in the file where the fake service names the process
// it started (FAKE_SERVICE_STARTED), once it is there; -1 after the deadline.
int startedPid(const std::string& file, const std::string& prefix) {
  std::string text;
  const bool named = kivtest::pollUntil(20s, [&] {
    text = kivtest::readWholeFile(file);
    return text.rfind(prefix, 0) == 0;
  });
  return named ? std::stoi(text.substr(prefix.size())) : -1;
}

// A daemon of the service (a session of its own, its parent gone) ends with
// the release action, which returns once it is gone.
TEST_F(ServiceProcess, ReleaseEndsADaemonOfTheService) {
  Result<uint16_t> port = kivtest::freePort();
  ASSERT_TRUE(port.ok());
  const std::string started = home_.join("started.txt");
  env_.set("FAKE_SERVICE_MODE", "daemonize");
  env_.set("FAKE_SERVICE_STARTED", started);
  auto s = startFake("", port.value());
  ASSERT_TRUE(s);
  const int daemon = startedPid(started, "daemon ");
  ASSERT_GT(daemon, 0) << s->output();
  EXPECT_FALSE(kivtest::processGone(daemon));
  EXPECT_NE(::getsid(daemon), ::getsid(s->pid()));
  s->release();
  EXPECT_TRUE(kivtest::processGone(daemon));
  EXPECT_EQ(exitResultText(waitDone(*s)), "signal: killed");
}

// A launcher killed outright leaves nothing of its service's tree behind: not
// a daemon in a session of its own, nor a grandchild of a service that sent
// SIGHUP and SIGTERM to its own process group first.
TEST_F(ServiceProcess, HardKilledLauncherLeavesNoDescendant) {
  struct Case {
    const char* mode;
    const char* prefix;
  };
  const Case cases[] = {{"daemonize", "daemon "}, {"signal-group", "grandchild "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Result<uint16_t> port = kivtest::freePort();
    ASSERT_TRUE(port.ok());
    const std::string started = home_.join(std::string(c.mode) + ".txt");
    env_.set("FAKE_SERVICE_MODE", c.mode);
    env_.set("FAKE_SERVICE_STARTED", started);
    Result<std::unique_ptr<kivtest::Child>> host = kivtest::Child::start(
        kivtest::builtProgram(SERVICE_HOST_PROGRAM),
        {.args = {fakeService(), std::to_string(port.value())}});
    ASSERT_TRUE(host.ok()) << host.error().message();
    const int descendant = startedPid(started, c.prefix);
    ASSERT_GT(descendant, 0) << host.value()->out() << host.value()->err();
    EXPECT_FALSE(kivtest::processGone(descendant));
    host.value()->kill();
    EXPECT_TRUE(kivtest::waitUntilGone(descendant, 10s));
  }
}

TEST_F(ServiceProcess, DeathBySignal) {
  env_.set("FAKE_SERVICE_MODE", "never-listen");
  auto crashed = startFake();
  ASSERT_TRUE(crashed);
  ASSERT_EQ(::kill(crashed->pid(), SIGSEGV), 0);
  EXPECT_EQ(exitResultText(waitDone(*crashed)), "signal: segmentation fault");
  crashed->release();

  auto stopped = startFake();
  ASSERT_TRUE(stopped);
  ASSERT_TRUE(stopped->stop().ok());
  EXPECT_EQ(exitResultText(waitDone(*stopped)), "signal: killed");
  stopped->release();
}

TEST_F(ServiceProcess, FactsOfTheStart) {
  const std::string facts = home_.join("facts.txt");
  env_.set("FAKE_SERVICE_MODE", "exit");
  env_.set("FAKE_SERVICE_FACTS", facts);
  env_.set("FAKE_SERVICE_ENV_NAMES", "KIV_TEST_VALUE,kiv_test_value");
  env_.set("KIV_TEST_VALUE", "значение 值 ✓");
  env_.set("kiv_test_value", "lower");
  auto s = startFake();
  ASSERT_TRUE(s);
  waitDone(*s);
  const std::vector<std::string> got = lines(kivtest::readWholeFile(facts));
  // The environment goes as it is: names that differ in case are two names.
  const std::vector<std::string> want = {"stdin: eof",
                                         "env KIV_TEST_VALUE=значение 值 ✓",
                                         "envcount KIV_TEST_VALUE=2",
                                         "env kiv_test_value=lower",
                                         "envcount kiv_test_value=2",
                                         "pid: " + std::to_string(s->pid())};
  EXPECT_EQ(got, want);
  s->release();
}

TEST(Terminate, ProcessThatDoesNotExist) {
  Result<void> r = terminate(0x3FFFFFFC);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "kill: No such process");
}

}  // namespace
}  // namespace kiv::desktop
