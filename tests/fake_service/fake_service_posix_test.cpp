// Ignoring termination needs signals a test can send; on Windows under Wine no
// console control event can be sent to another program.
#include <gtest/gtest.h>

#include "tests/support/child.h"
#include "tests/support/net.h"

namespace {

using namespace std::chrono_literals;

TEST(FakeService, IgnoresInterruptAndTermination) {
  kiv::Result<uint16_t> port = kivtest::freePort();
  ASSERT_TRUE(port.ok()) << port.error().message();
  kivtest::ChildOptions options;
  options.args = {"--web-port=" + std::to_string(port.value())};
  options.env = {{"FAKE_SERVICE_MODE", "ignore-termination"}};
  kiv::Result<std::unique_ptr<kivtest::Child>> child =
      kivtest::Child::start(kivtest::builtProgram(FAKE_SERVICE_PROGRAM), options);
  ASSERT_TRUE(child.ok()) << child.error().message();
  kivtest::Child& fake = *child.value();
  ASSERT_TRUE(kivtest::waitForHealth("127.0.0.1", port.value(), 20s));
  fake.interrupt();
  fake.terminate();
  // Still serving after both signals have been handled (a reply needs the
  // process, and signals to it are delivered before it runs on).
  EXPECT_TRUE(kivtest::waitForHealth("127.0.0.1", port.value(), 5s));
  EXPECT_EQ(fake.wait(0ms), std::nullopt);
  fake.kill();
  EXPECT_EQ(fake.wait(10s), std::optional<int>(-9));
}

}  // namespace
