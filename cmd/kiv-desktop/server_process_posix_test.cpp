/*
 * Starts the fake service as a child process and checks what the serverProcess layer reports for
 * signals, the environment and process ids. The FAKE_SERVICE_ variables set in env_ before
 * startFake() choose how the child behaves. The tests wait for the child to end before judging its
 * result, and release it last.
 */
#include <gtest/gtest.h>

#include <csignal>

#include "cmd/kiv-desktop/server_process.h"
#include "cmd/kiv-desktop/server_process_test_support.h"

namespace kiv {
namespace {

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
  // The facts file is read only once the child has ended, so that it is complete; the pid is still
  // needed below, so release() comes last.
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
  // 0x3FFFFFFC is 1073741820: positive in a 32-bit pid_t, so kill addresses a single process and
  // not a group, yet far above the highest pid Linux gives out (4194304), hence ESRCH and its
  // text.
  Result<void> r = terminate(0x3FFFFFFC);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "kill: No such process");
}

}  // namespace
}  // namespace kiv
