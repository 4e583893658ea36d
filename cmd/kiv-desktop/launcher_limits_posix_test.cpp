// The real launcher where the system's limits and its records are pushed
// (Linux): a launch, a reuse and a -stop under every small descriptor limit,
// a PID file grown huge, and a -stop for a port other than the recorded
// service's. The launcher runs under prlimit(1) where a limit is set.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "internal/foundation/fs.h"
#include "tests/support/child.h"
#include "tests/support/installed_launcher_posix.h"
#include "tests/support/loopback_server.h"
#include "tests/support/net.h"
#include "tests/support/temp_dir.h"

namespace kiv::desktop {
namespace {

using namespace std::chrono_literals;

// A sanitizer's runtime needs far more address space than a plain program
// (its shadow memory), and descriptors of its own to check a pointer's type
// (it reads the process's mappings): short of them it reports false faults.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

struct LimitedInstall : kivtest::InstalledLauncher {
  LimitedInstall() : InstalledLauncher("kiv-limits") {}

  // The launcher run under prlimit with `limits` ("--nofile=9:9", ...).
  Result<kivtest::Finished> runLimited(const std::vector<std::string>& limits,
                                       const std::vector<std::string>& args,
                                       const kivtest::EnvChanges& env = {}) const {
    std::vector<std::string> line = limits;
    line.push_back("--");
    line.push_back(launcher);
    line.insert(line.end(), args.begin(), args.end());
    kivtest::ChildOptions o = options(std::move(line));
    o.env.insert(o.env.end(), env.begin(), env.end());
    return kivtest::runProgram("/usr/bin/prlimit", o, 60s);
  }
};

// With the fewest descriptors the dynamic loader cannot open the C library
// before the launcher's first line runs; it says so itself.
bool loaderFailed(const kivtest::Finished& f) {
  return f.exitCode == 127 && f.out.empty() &&
         f.err.find(": error while loading shared libraries: ") != std::string::npos;
}

// Whatever runs out first, the launcher ends by its own exit with a message,
// never by a signal (an uncaught exception is SIGABRT), never takes what it
// cannot judge for its own service, and never drops a record it could not
// check.
TEST(LauncherLimitsPosixTest, EveryDescriptorLimitEndsWithAMessage) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer's runtime needs descriptors of its own";
  const LimitedInstall installed;
  const auto own = kivtest::LoopbackServer::start("127.0.0.1", [](const std::string&) {
    return kivtest::Reply{kivtest::httpResponse(200)};
  });
  ASSERT_NE(own, nullptr);
  const std::string ownPort = std::to_string(own->port());
  // The recorded process is no service: -stop must leave it alone.
  Result<std::unique_ptr<kivtest::Child>> bystander =
      kivtest::Child::start("/bin/sleep", {.args = {"60"}});
  ASSERT_TRUE(bystander.ok()) << bystander.error().message();
  const std::string pid = std::to_string(bystander.value()->pid());
  Result<uint16_t> free = kivtest::freePort();
  ASSERT_TRUE(free.ok()) << free.error().message();
  const std::string freePort = std::to_string(free.value());

  const std::string notTheService =
      "无法结束进程 " + pid + ": 它不是 kiv-desktop 为端口 " + ownPort + " 启动的 kiv 服务\n";
  for (int limit = 3; limit <= 16; ++limit) {
    const std::string nofile = "--nofile=" + std::to_string(limit) + ":" + std::to_string(limit);
    {
      SCOPED_TRACE(std::to_string(limit) + " descriptors, a launch whose service exits");
      Result<kivtest::Finished> run =
          installed.runLimited({nofile}, {"-port", freePort, "-no-open"},
                               {{"FAKE_SERVICE_MODE", "exit"}, {"FAKE_SERVICE_EXIT_CODE", "1"}});
      ASSERT_TRUE(run.ok()) << run.error().message();
      const kivtest::Finished& f = run.value();
      if (!loaderFailed(f)) {
        EXPECT_EQ(f.exitCode, 1) << f.err;
        EXPECT_EQ(f.out, "");
        EXPECT_TRUE(f.err.starts_with("Kiv 启动失败\n")) << f.err;
      }
    }
    {
      SCOPED_TRACE(std::to_string(limit) + " descriptors, a reuse");
      Result<kivtest::Finished> run = installed.runLimited({nofile}, {"-port", ownPort, "-no-open"});
      ASSERT_TRUE(run.ok()) << run.error().message();
      const kivtest::Finished& f = run.value();
      if (loaderFailed(f)) {
      } else if (f.exitCode == 0) {
        EXPECT_EQ(f.out, "Kiv 已在运行：http://127.0.0.1:" + ownPort + "\n");
        EXPECT_EQ(f.err, "");
      } else {
        EXPECT_EQ(f.exitCode, 1) << f.err;
        EXPECT_EQ(f.out, "");
        EXPECT_TRUE(f.err.starts_with("Kiv 启动失败\n")) << f.err;
      }
    }
    {
      SCOPED_TRACE(std::to_string(limit) + " descriptors, -stop");
      ASSERT_TRUE(writeFile(installed.pidFile, pid + "\n").ok());
      Result<kivtest::Finished> run = installed.runLimited({nofile}, {"-stop", "-port", ownPort});
      ASSERT_TRUE(run.ok()) << run.error().message();
      const kivtest::Finished& f = run.value();
      if (!loaderFailed(f)) {
        EXPECT_EQ(f.exitCode, 1) << f.err;
        EXPECT_EQ(f.out, "");
        EXPECT_TRUE(f.err == notTheService || f.err == "没有正在运行的 Kiv 桌面服务\n" ||
                    f.err.starts_with("无法结束进程 " + pid + ": "))
            << f.err;
      }
      EXPECT_TRUE(std::filesystem::exists(installed.pidFile)) << "the record was removed";
    }
  }
  EXPECT_EQ(kill(bystander.value()->pid(), 0), 0) << "the recorded process was ended";
}

// A launcher whose service is up, on a port of its own.
struct Running {
  std::unique_ptr<kivtest::Child> launcher;
  std::string port;
};

// Under prlimit with `limits` (which execs the launcher: the child is it).
Result<Running> launchUp(const LimitedInstall& installed, const std::vector<std::string>& limits = {}) {
  Result<uint16_t> port = kivtest::freePort();
  if (!port.ok()) return port.error();
  const std::string p = std::to_string(port.value());
  std::vector<std::string> line = limits;
  line.insert(line.end(), {"--", installed.launcher, "-port", p, "-no-open"});
  Result<std::unique_ptr<kivtest::Child>> child =
      kivtest::Child::start("/usr/bin/prlimit", installed.options(std::move(line)));
  if (!child.ok()) return child.error();
  if (!child.value()->waitForOutput("Kiv 已启动：http://127.0.0.1:" + p + "\n", 30s)) {
    return Error("the service did not come up: " + child.value()->err());
  }
  return Running{std::move(child).value(), p};
}

// A -stop for a port where nothing answers keeps the record of the service
// another port's launcher started, which can then still be stopped.
TEST(LauncherLimitsPosixTest, StopForAnEmptyPortKeepsAnotherPortsRecord) {
  const LimitedInstall installed;
  Result<Running> running = launchUp(installed);
  ASSERT_TRUE(running.ok()) << running.error().message();
  Result<uint16_t> empty = kivtest::freePort();
  ASSERT_TRUE(empty.ok()) << empty.error().message();
  const std::string q = std::to_string(empty.value());

  Result<kivtest::Finished> wrong =
      kivtest::runProgram(installed.launcher, installed.options({"-stop", "-port", q}));
  ASSERT_TRUE(wrong.ok()) << wrong.error().message();
  EXPECT_EQ(wrong.value().exitCode, 1);
  EXPECT_EQ(wrong.value().out, "");
  EXPECT_EQ(wrong.value().err, "端口 " + q + " 上没有响应\n");
  EXPECT_TRUE(std::filesystem::exists(installed.pidFile)) << "the record was removed";

  Result<kivtest::Finished> right = kivtest::runProgram(
      installed.launcher, installed.options({"-stop", "-port", running.value().port}));
  ASSERT_TRUE(right.ok()) << right.error().message();
  EXPECT_EQ(right.value().exitCode, 0) << right.value().err;
  EXPECT_EQ(right.value().out, "已停止 Kiv 桌面服务\n");
  EXPECT_EQ(right.value().err, "");
  EXPECT_TRUE(running.value().launcher->wait(30s).has_value()) << "the launcher did not end";
}

// A PID file grown to a gigabyte (sparse) is no record: -stop says so at
// once, and a launcher told to end does not read it through, within a
// memory limit far below its size.
TEST(LauncherLimitsPosixTest, AHugePIDFileIsNoRecord) {
  const LimitedInstall installed;
  const std::vector<std::string> limits =
      kSanitized ? std::vector<std::string>{} : std::vector<std::string>{"--as=536870912"};
  const auto grow = [&] {
    std::error_code ec;
    std::filesystem::resize_file(installed.pidFile, 1ULL << 30, ec);
    return !ec;
  };
  ASSERT_TRUE(writeFile(installed.pidFile, "").ok());
  ASSERT_TRUE(grow());
  Result<kivtest::Finished> stop = installed.runLimited(limits, {"-stop"});
  ASSERT_TRUE(stop.ok()) << stop.error().message();
  EXPECT_EQ(stop.value().exitCode, 1);
  EXPECT_EQ(stop.value().out, "");
  EXPECT_EQ(stop.value().err, "没有正在运行的 Kiv 桌面服务\n");

  Result<Running> running = launchUp(installed, limits);
  ASSERT_TRUE(running.ok()) << running.error().message();
  kivtest::Child& launcher = *running.value().launcher;
  ASSERT_TRUE(grow());
  launcher.interrupt();
  // Within the time supervision gives the stopped service.
  const std::optional<kivtest::ExitCode> code = launcher.wait(5s);
  ASSERT_TRUE(code.has_value()) << "the launcher did not end in time";
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(launcher.err(), "");
  EXPECT_EQ(std::filesystem::file_size(installed.pidFile), 1ULL << 30) << "not the launcher's to remove";
}

}  // namespace
}  // namespace kiv::desktop
