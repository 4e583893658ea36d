#include <gtest/gtest.h>

#include "cmd/kiv-desktop/service/server_process.h"
#include "internal/foundation/other_process.h"
#include "tests/support/service_fixture.h"

namespace kiv::desktop {
namespace {

using kivtest::lines;
using kivtest::ServiceProcess;
using kivtest::startFake;
using kivtest::waitDone;

TEST_F(ServiceProcess, CrashCodeInHexadecimal) {
  env_.set("FAKE_SERVICE_MODE", "exit");
  env_.set("FAKE_SERVICE_EXIT_CODE", "3221225477");
  auto s = startFake();
  ASSERT_TRUE(s);
  EXPECT_EQ(exitResultText(waitDone(*s)), "exit status 0xc0000005");
  s->release();
}

// Hidden, without a console window, one PATH whatever its spelling, and a
// SYSTEMROOT even when the launcher has none.
TEST_F(ServiceProcess, FactsOfTheStart) {
  const std::string facts = home_.join("facts.txt");
  env_.set("FAKE_SERVICE_MODE", "exit");
  env_.set("FAKE_SERVICE_FACTS", facts);
  env_.set("FAKE_SERVICE_ENV_NAMES", "KIV_TEST_VALUE,Path,SYSTEMROOT");
  env_.set("KIV_TEST_VALUE", "значение 值 ✓");
  env_.unset("SYSTEMROOT");
  auto s = startFake();
  ASSERT_TRUE(s);
  waitDone(*s);
  const std::vector<std::string> got = lines(kivtest::readWholeFile(facts));
  ASSERT_EQ(got.size(), 10u) << kivtest::readWholeFile(facts);
  EXPECT_EQ(got[0], "stdin: eof");
  EXPECT_EQ(got[1], "env KIV_TEST_VALUE=значение 值 ✓");
  EXPECT_EQ(got[2], "envcount KIV_TEST_VALUE=1");
  EXPECT_EQ(got[4], "envcount Path=1");
  // Wine fills in its own value for an empty one at the child's start.
  EXPECT_EQ(got[5].rfind("env SYSTEMROOT=", 0), 0u) << got[5];
  EXPECT_EQ(got[6], "envcount SYSTEMROOT=1");
  EXPECT_EQ(got[7], "show-window: 1 0");
  EXPECT_EQ(got[8], "console: no");
  EXPECT_EQ(got[9], "pid: " + std::to_string(s->pid()));
  s->release();
}

TEST(Terminate, ProcessThatDoesNotExist) {
  Result<void> r = killProcessById(0x3FFFFFFC);
  ASSERT_FALSE(r.ok());
  // Windows words it "The parameter is incorrect.", Wine "Invalid parameter.".
  const std::string text = r.error().message();
  EXPECT_TRUE(text == "OpenProcess: The parameter is incorrect." ||
              text == "OpenProcess: Invalid parameter.")
      << text;
}

}  // namespace
}  // namespace kiv::desktop
