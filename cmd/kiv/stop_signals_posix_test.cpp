// Interrupt and termination end the service cleanly, each of them. On Windows
// the console control events stand in for them; Wine delivers only Ctrl+C, so
// that side is tested in the foundation (the handler called directly, and a
// real Ctrl+C to a small console program).
#include <gtest/gtest.h>

#include "tests/support/child.h"
#include "tests/support/net.h"

namespace kiv::service {
namespace {

using namespace std::chrono_literals;

TEST(StopSignals, InterruptAndTerminationExitZero) {
  struct Case {
    const char* name;
    void (kivtest::Child::*send)();
  };
  const Case cases[] = {{"SIGINT", &kivtest::Child::interrupt}, {"SIGTERM", &kivtest::Child::terminate}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<uint16_t> port = kivtest::freePort();
    ASSERT_TRUE(port.ok()) << port.error().message();
    kivtest::ChildOptions options;
    options.args = {"--web-port", std::to_string(port.value())};
    Result<std::unique_ptr<kivtest::Child>> child =
        kivtest::Child::start(kivtest::builtProgram(KIV_PROGRAM), options);
    ASSERT_TRUE(child.ok()) << child.error().message();
    kivtest::Child& kiv = *child.value();
    const std::string startLine = "kiv listening on http://127.0.0.1:" + std::to_string(port.value()) + "\n";
    ASSERT_TRUE(kiv.waitForOutput(startLine, 20s)) << kiv.out() << kiv.err();
    (kiv.*c.send)();
    std::optional<int> code = kiv.wait(10s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(kiv.out(), startLine);
    EXPECT_EQ(kiv.err(), "");
    EXPECT_FALSE(kivtest::tryConnect("127.0.0.1", port.value()).ok());
  }
}

}  // namespace
}  // namespace kiv::service
