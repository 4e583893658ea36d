// The fake service does what its environment asks, so tests of the launcher
// can rely on it.
#include <gtest/gtest.h>

#include "internal/foundation/process.h"
#include "internal/foundation/other_process.h"
#include "tests/support/child.h"
#include "tests/support/net.h"
#include "tests/support/platform.h"
#include "tests/support/poll.h"
#include "tests/support/process_state.h"
#include "tests/support/temp_dir.h"

namespace {

using kivtest::Child;
using kivtest::ChildOptions;
using kivtest::EnvChanges;
using namespace std::chrono_literals;

// The tests start the fake by this path and also expect it back: the fake writes its argv[0] to
// the record file, and ServesHealthAndRecordsItsCommandLine compares that line with this string
// exactly.
const std::string kProgram = kivtest::builtProgram(FAKE_SERVICE_PROGRAM);
using kivtest::kWindows;

// Flag and value are separate arguments here, so the record file gets one line for each. Tests
// that connect to the fake pass a port from freePort(); the others pass a fixed number, as they
// never connect.
std::vector<std::string> serviceArgs(uint16_t port) {
  return {"--web", "--web-host", "127.0.0.1", "--web-port", std::to_string(port), "--no-open"};
}

TEST(FakeService, PrintsAndExits) {
  struct Case {
    const char* name;
    EnvChanges env;
    // An int on both systems, so a code above the int range shows up changed: 3221225477 is
    // 0xC0000005, which becomes -1073741819 on Windows, while POSIX keeps only the low byte, 0x05,
    // hence 5.
    int exitCode;
    std::string out, err;
  };
  std::string flood;
  // The pattern has to match the one the flood mode writes, and the count its FAKE_SERVICE_BYTES:
  // a to z over and over, so byte 26 is 'a' again and the last, byte 19999, is 'f' (19999 % 26 =
  // 5).
  for (int i = 0; i < 20000; ++i) flood += static_cast<char>('a' + i % 26);
  const Case cases[] = {
      {"text and exit code",
       {{"FAKE_SERVICE_MODE", "exit"},
        {"FAKE_SERVICE_TEXT", "启动失败 line one\nline two\n"},
        {"FAKE_SERVICE_ERROR_TEXT", "на stderr\n"},
        {"FAKE_SERVICE_EXIT_CODE", "3"}},
       3, "启动失败 line one\nline two\n", "на stderr\n"},
      {"exit 0 without output", {{"FAKE_SERVICE_MODE", "exit"}}, 0, "", ""},
      // Windows passes the whole 32 bits on, POSIX the low eight.
      {"an exit code such as a crash's",
       {{"FAKE_SERVICE_MODE", "exit"}, {"FAKE_SERVICE_EXIT_CODE", "3221225477"}},
       kWindows ? static_cast<int>(0xC0000005u) : 5, "", ""},
      {"bytes then exit code",
       {{"FAKE_SERVICE_MODE", "flood"}, {"FAKE_SERVICE_BYTES", "20000"}, {"FAKE_SERVICE_EXIT_CODE", "4"}},
       4, flood, ""},
      {"unknown mode", {{"FAKE_SERVICE_MODE", "nonsense"}}, 1, "",
       "fake_service: unknown FAKE_SERVICE_MODE \"nonsense\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildOptions options;
    options.args = serviceArgs(30141);
    options.env = c.env;
    kiv::Result<kivtest::Finished> r = kivtest::runProgram(kProgram, options);
    // A failed ASSERT leaves the whole test, so the remaining cases are not run; the EXPECT lines
    // below let the loop go on.
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r.value().exitCode, c.exitCode);
    EXPECT_EQ(r.value().out, c.out);
    EXPECT_EQ(r.value().err, c.err);
  }
}

TEST(FakeService, WritesTheFactsOfItsStart) {
  kivtest::TempDir temp;
  const std::string factsFile = temp.join("facts 事实.txt");
  ChildOptions options;
  // The order of the two names that differ only in case matters, since the later one has to win on
  // Windows. An empty string sets a variable to nothing, while nullopt leaves it unset, and the
  // facts must tell the two apart.
  options.env = {{"FAKE_SERVICE_MODE", "exit"},
                 {"FAKE_SERVICE_FACTS", factsFile},
                 {"FAKE_SERVICE_ENV_NAMES", "KIV_FACT_A,KIV_FACT_EMPTY,KIV_FACT_MISSING"},
                 {"KIV_FACT_A", "один 一"},
                 {"kiv_fact_a", "two"},
                 {"KIV_FACT_EMPTY", ""},
                 {"KIV_FACT_MISSING", std::nullopt}};
  kiv::Result<std::unique_ptr<Child>> child = Child::start(kProgram, options);
  ASSERT_TRUE(child.ok()) << child.error().message();
  // The facts are read only after the exit, so the file is complete by then. The Child object
  // stays alive because its pid is part of the expected text.
  ASSERT_EQ(child.value()->wait(20s), std::optional<int>(0));

  // Standard input is the null device; names differing only in case are one
  // variable on Windows (the later one wins) and two elsewhere.
  const std::string want =
      "stdin: eof\n" +
      std::string(kWindows ? "env KIV_FACT_A=two\nenvcount KIV_FACT_A=1\n"
                           : "env KIV_FACT_A=один 一\nenvcount KIV_FACT_A=2\n") +
      "env KIV_FACT_EMPTY=\nenvcount KIV_FACT_EMPTY=1\n"
      "env KIV_FACT_MISSING unset\nenvcount KIV_FACT_MISSING=0\n" +
      // Started without STARTF_USESHOWWINDOW by a test without a console window.
      (kWindows ? "show-window: 0 0\nconsole: no\n" : "") +
      "pid: " + std::to_string(child.value()->pid()) + "\n";
  // The whole file is compared, so a fact added, dropped or moved in the fake needs the same
  // change in the expected text.
  EXPECT_EQ(kivtest::readWholeFile(factsFile), want);
}

TEST(FakeService, ServesHealthAndRecordsItsCommandLine) {
  struct Case {
    const char* name;
    std::string delayMs;
    std::string status;
    int want;
  };
  const Case cases[] = {{"at once", "0", "", 200}, {"after a delay, status 503", "300", "503", 503}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kivtest::TempDir temp;
    const std::string workDir = temp.makeDir("工作区 Рабочая");
    const std::string recordFile = temp.join("запись 记录.txt");
    kiv::Result<uint16_t> port = kivtest::freePort();
    ASSERT_TRUE(port.ok()) << port.error().message();
    ChildOptions options;
    options.args = serviceArgs(port.value());
    options.workDir = workDir;
    options.env = {{"FAKE_SERVICE_DELAY_MS", c.delayMs}, {"FAKE_SERVICE_RECORD", recordFile}};
    // The first case leaves the variable out altogether, so it checks the status the fake uses by
    // default.
    if (!c.status.empty()) options.env.push_back({"FAKE_SERVICE_STATUS", c.status});
    kiv::Result<std::unique_ptr<Child>> child = Child::start(kProgram, options);
    ASSERT_TRUE(child.ok()) << child.error().message();

    // Starts as an error so that the assertion after the polling has a message to print in every
    // case.
    kiv::Result<kivtest::HttpReply> health = kiv::Error("not asked yet");
    kivtest::pollUntil(
        20s,
        [&] {
          health = kivtest::httpRequest("127.0.0.1", port.value(), "GET", "/api/health", 1s);
          // Any reply ends the polling, a 503 too; the status is checked afterwards. While the
          // fake is not listening yet the request fails, and the last error stays in health for
          // the message.
          return health.ok();
        },
        50ms);
    ASSERT_TRUE(health.ok()) << health.error().message();
    EXPECT_EQ(health.value().status, c.want);
    EXPECT_EQ(health.value().body, "fake ok\n");
    // In the second case this also shows that FAKE_SERVICE_STATUS changes the health reply only:
    // another path still gives 404, not 503.
    kiv::Result<kivtest::HttpReply> other = kivtest::httpRequest("127.0.0.1", port.value(), "GET", "/");
    ASSERT_TRUE(other.ok()) << other.error().message();
    EXPECT_EQ(other.value().status, 404);

    // The path is made canonical because a process may see its working directory with symbolic
    // links resolved, and the temporary directory can lie behind one. With the six arguments added
    // below, the record has eight lines.
    std::string want = kiv::pathToUtf8(std::filesystem::canonical(kiv::pathFromUtf8(workDir))) +
                       "\n" + kProgram + "\n";
    for (const std::string& arg : options.args) want += arg + "\n";
    EXPECT_EQ(kivtest::readWholeFile(recordFile), want);
  }
}

TEST(FakeService, ServesThenExits) {
  kiv::Result<uint16_t> port = kivtest::freePort();
  ASSERT_TRUE(port.ok()) << port.error().message();
  ChildOptions options;
  options.args = serviceArgs(port.value());
  options.env = {{"FAKE_SERVICE_MODE", "serve-then-exit"},
                 {"FAKE_SERVICE_EXIT_AFTER_MS", "500"},
                 {"FAKE_SERVICE_EXIT_CODE", "7"}};
  kiv::Result<std::unique_ptr<Child>> child = Child::start(kProgram, options);
  ASSERT_TRUE(child.ok()) << child.error().message();
  // Health comes first, as nothing answers after the exit. Nobody stops the fake here, so the code
  // 7 can only come from its own timed end.
  EXPECT_TRUE(kivtest::waitForHealth("127.0.0.1", port.value(), 20s));
  EXPECT_EQ(child.value()->wait(20s), std::optional<int>(7));
}

TEST(FakeService, NeverListens) {
  kiv::Result<uint16_t> port = kivtest::freePort();
  ASSERT_TRUE(port.ok()) << port.error().message();
  ChildOptions options;
  options.args = serviceArgs(port.value());
  options.env = {{"FAKE_SERVICE_MODE", "never-listen"}, {"FAKE_SERVICE_TEXT", "starting\n"}};
  kiv::Result<std::unique_ptr<Child>> child = Child::start(kProgram, options);
  ASSERT_TRUE(child.ok()) << child.error().message();
  // Once it has printed, it has passed every point where it could listen.
  ASSERT_TRUE(child.value()->waitForOutput("starting\n", 20s));
  EXPECT_FALSE(kivtest::tryConnect("127.0.0.1", port.value()).ok());
  // Still running, so the failed connection above is not just the result of a fake that has
  // already ended.
  EXPECT_EQ(child.value()->wait(0ms), std::nullopt);
}

TEST(FakeService, GrandchildKeepsTheOutputOpen) {
  ChildOptions options;
  options.args = serviceArgs(30141);
  options.env = {{"FAKE_SERVICE_MODE", "grandchild"},
                 {"FAKE_SERVICE_GRANDCHILD_MS", "1500"},
                 {"FAKE_SERVICE_EXIT_CODE", "5"}};
  // Taken before the start, so the measured time includes the grandchild's whole sleep.
  const auto started = std::chrono::steady_clock::now();
  kiv::Result<std::unique_ptr<Child>> child = Child::start(kProgram, options);
  ASSERT_TRUE(child.ok()) << child.error().message();
  // wait() returns once the process has ended and its output is closed: the
  // grandchild holds the output until its sleep is over.
  EXPECT_EQ(child.value()->wait(20s), std::optional<int>(5));
  const auto elapsed = std::chrono::steady_clock::now() - started;
  // The sleep is 1500 ms; the bound leaves 300 ms of slack, yet is far above what a wait for the
  // child's own exit alone would take.
  EXPECT_GE(elapsed, 1200ms);
  EXPECT_EQ(child.value()->out().rfind("grandchild ", 0), 0u) << child.value()->out();
}

// A grandchild that holds the output far longer than any test may run: the
// child's end is seen, its output never closes, and letting go of the child
// does not wait for the grandchild.
TEST(FakeService, ChildCanBeDroppedWhileTheGrandchildHoldsTheOutput) {
  ChildOptions options;
  options.args = serviceArgs(30141);
  options.env = {{"FAKE_SERVICE_MODE", "grandchild"}, {"FAKE_SERVICE_GRANDCHILD_MS", "3600000"}};
  kiv::Result<std::unique_ptr<Child>> child = Child::start(kProgram, options);
  ASSERT_TRUE(child.ok()) << child.error().message();
  // Waits for the end of the line, so that the id parsed below is not cut short.
  ASSERT_TRUE(child.value()->waitForOutput("\n", 20s));
  const std::string out = child.value()->out();
  ASSERT_EQ(out.rfind("grandchild ", 0), 0u) << out;
  // "grandchild " is 11 characters long, so the id starts at index 11, and stoi stops at the
  // newline: "grandchild 4321\n" gives 4321.
  const int grandchild = std::stoi(out.substr(11));
  EXPECT_EQ(child.value()->wait(500ms), std::nullopt);
  child.value().reset();
  // Dropping the Child leaves the grandchild running, so it is ended by its id; otherwise it would
  // sleep on for the rest of its hour.
  EXPECT_TRUE(kiv::killProcessById(grandchild).ok());
  EXPECT_TRUE(kivtest::waitUntilGone(grandchild, 10s));
}

}  // namespace
