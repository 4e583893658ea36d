// The real kiv-desktop from end to end: started as a user's program would be,
// with the fake service (or the bundled kiv) beside it, its own home, PID
// file location, port and browser opener, and judged by what it prints, shows
// and leaves behind.
#include <gtest/gtest.h>

#include <charconv>
#include <csignal>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "internal/foundation/process.h"
#include "internal/foundation/other_process.h"
#include "internal/foundation/text.h"
#include "tests/support/child.h"
#include "tests/support/message_box.h"
#include "tests/support/net.h"
#include "tests/support/platform.h"
#include "tests/support/poll.h"
#include "tests/support/process_state.h"
#include "tests/support/temp_dir.h"

namespace kiv::desktop {
namespace {

using kivtest::Child;
using kivtest::ChildOptions;
using kivtest::EnvChanges;
using kivtest::Finished;
using kivtest::kWindows;
using kivtest::TempDir;
using namespace std::chrono_literals;

const std::string kExe = kWindows ? ".exe" : "";
constexpr std::chrono::milliseconds kWait = 30s;
const std::string kServiceText = "fake kiv 正在运行\n";
// The browser opener the launcher looks for, and what it is given.
const std::string kOpener = kWindows ? "rundll32.exe" : "xdg-open";
const std::string kOpenerArgs = kWindows ? std::string("url.dll,FileProtocolHandler\0", 28) : "";
// How the end of a service killed by the stop command reads.
const std::string kKilled = kWindows ? "exit status 1" : "signal: killed";

// The stop command's cause for an id that belongs to no process.
std::string noSuchProcessText(int pid) {
  return kWindows ? "OpenProcess: The parameter is incorrect."
                  : "open /proc/" + std::to_string(pid) + "/cmdline: No such file or directory";
}

// Wine words the system message of ERROR_INVALID_PARAMETER its own way.
std::string sameWording(std::string text) {
  const std::string wine = "Invalid parameter.";
  if (const size_t at = text.find(wine); kWindows && at != std::string::npos) {
    text.replace(at, wine.size(), "The parameter is incorrect.");
  }
  return text;
}

// Waits for the file the stand-in opener writes.
std::string waitForFile(const std::string& path, std::chrono::milliseconds timeout) {
  std::error_code ec;
  if (!kivtest::pollUntil(timeout, [&] { return std::filesystem::exists(pathFromUtf8(path), ec); },
                          std::chrono::milliseconds(20))) {
    return "";
  }
  return kivtest::readWholeFile(path);
}

std::string copyProgram(const std::string& from, const std::string& to) {
  std::error_code ec;
  std::filesystem::create_directories(pathFromUtf8(to).parent_path(), ec);
  std::filesystem::copy_file(pathFromUtf8(kivtest::builtProgram(from)), pathFromUtf8(to), ec);
  EXPECT_FALSE(ec) << "copying " << from << " to " << to << ": " << ec.message();
  std::filesystem::permissions(pathFromUtf8(to), std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  return to;
}

std::optional<int64_t> parsePid(const std::string& text) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  if (text.empty() || text.back() != '\n') return std::nullopt;
  auto [ptr, ec] = std::from_chars(text.data(), end - 1, value);
  if (ec != std::errc() || ptr != end - 1) return std::nullopt;
  return value;
}

using kivtest::lines;

class LauncherE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<uint16_t> p = kivtest::freePort();
    ASSERT_TRUE(p.ok()) << p.error().message();
    port = p.value();
    launcher = copyProgram(KIV_DESKTOP_PROGRAM, tmp.join("app/kiv-desktop" + kExe));
    service = copyProgram(FAKE_SERVICE_PROGRAM, tmp.join("app/kiv" + kExe));
    tmp.makeDir("home");
    tmp.makeDir("cache");
    tmp.makeDir("nothing");
    // The launcher needs nothing else from the search path.
    openerDir = tmp.makeDir("opener");
    copyProgram(ARG_RECORDER_PROGRAM, tmp.join("opener/" + kOpener));
  }

  std::string address(uint16_t p) const { return "http://127.0.0.1:" + std::to_string(p); }
  std::string address() const { return address(port); }
  std::string pidFile() const { return tmp.join("cache/kiv/desktop.pid"); }
  std::string workspace() const { return tmp.join("home/workspace"); }

  EnvChanges env(const EnvChanges& extra = {}) const {
    EnvChanges e = {
        {"KIV_HOME", tmp.join("home")},
        {kWindows ? "LocalAppData" : "XDG_CACHE_HOME", tmp.join("cache")},
        {"PATH", openerDir},
        {"FAKE_SERVICE_RECORD", tmp.join("record.txt")},
        {"FAKE_SERVICE_FACTS", tmp.join("facts.txt")},
        {"FAKE_SERVICE_TEXT", kServiceText},
        {"ARG_RECORDER_LOG", tmp.join("opened.txt")},
    };
    // Without a graphical session alerts come on standard error, byte for
    // byte; under Wine they are message boxes on Wine's own display.
    if (!kWindows) {
      e.emplace_back("DISPLAY", std::nullopt);
      e.emplace_back("WAYLAND_DISPLAY", std::nullopt);
    }
    e.insert(e.end(), extra.begin(), extra.end());
    return e;
  }

  std::vector<std::string> portArgs(std::vector<std::string> args, uint16_t p = 0) const {
    args.insert(args.begin(), {"-port", std::to_string(p ? p : port)});
    return args;
  }

  std::unique_ptr<Child> start(const std::vector<std::string>& args, const EnvChanges& extra = {},
                               const std::string& program = "") const {
    ChildOptions o;
    o.args = args;
    o.env = env(extra);
    Result<std::unique_ptr<Child>> c = Child::start(program.empty() ? launcher : program, o);
    EXPECT_TRUE(c.ok()) << c.error().message();
    return c.ok() ? std::move(c).value() : nullptr;
  }

  Finished run(const std::vector<std::string>& args, const EnvChanges& extra = {},
               const std::string& program = "") const {
    ChildOptions o;
    o.args = args;
    o.env = env(extra);
    Result<Finished> f = kivtest::runProgram(program.empty() ? launcher : program, o, kWait);
    EXPECT_TRUE(f.ok()) << f.error().message();
    return f.ok() ? f.value() : Finished{-1, "", ""};
  }

  /// A launcher with -no-open that got its service up; its PID file id.
  std::unique_ptr<Child> startUp(int64_t* servicePid, uint16_t p = 0,
                                 const EnvChanges& extra = {}) const {
    const uint16_t on = p ? p : port;
    std::unique_ptr<Child> c = start(portArgs({"-no-open"}, on), extra);
    if (!c) return nullptr;
    const std::string line = "Kiv 已启动：" + address(on) + "\n";
    EXPECT_TRUE(c->waitForOutput(line, kWait)) << "out: " << c->out() << "\nerr: " << c->err();
    EXPECT_EQ(c->out(), line);
    const std::optional<int64_t> pid = parsePid(kivtest::readWholeFile(pidFile()));
    EXPECT_TRUE(pid.has_value()) << kivtest::readWholeFile(pidFile());
    *servicePid = pid.value_or(0);
    return c;
  }

  /// The alert a launcher shows: on Linux without a display its standard
  /// error, on Windows a message box that is read back and dismissed. Then
  /// the launcher's exit code.
  void expectAlertThenExit(Child& c, const std::string& title, const std::string& message,
                           int exitCode) const {
    if (kWindows) {
      Result<std::string> shown = kivtest::dismissMessageBox(c.pid(), title, kWait);
      ASSERT_TRUE(shown.ok()) << shown.error().message() << "\nerr: " << c.err();
      EXPECT_EQ(shown.value(), message);
    }
    const std::optional<int> code = endOf(c);
    ASSERT_TRUE(code.has_value()) << "the launcher did not end";
    EXPECT_EQ(*code, exitCode);
    EXPECT_EQ(c.err(), kWindows ? "" : title + "\n" + message + "\n");
  }

  /// The launcher's exit code. On Linux an alert is the last thing written,
  /// so all output is awaited. Under Wine the first window brings up Wine's
  /// desktop process, which may keep the launcher's pipes: there only the
  /// end counts.
  static std::optional<int> endOf(Child& c) {
    return kWindows ? c.waitExit(kWait) : c.wait(kWait);
  }

  bool pidFileExists() const {
    std::error_code ec;
    return std::filesystem::exists(pathFromUtf8(pidFile()), ec);
  }

  TempDir tmp{"kiv-e2e 测试"};
  uint16_t port = 0;
  std::string launcher;
  std::string service;
  std::string openerDir;
};

TEST_F(LauncherE2E, FreshStartRecordsTheServiceAndItsStart) {
  int64_t pid = 0;
  std::unique_ptr<Child> c = startUp(&pid);
  ASSERT_TRUE(c);

  // The PID file's id is that of the process that recorded its start.
  const std::vector<std::string> recorded = lines(kivtest::readWholeFile(tmp.join("record.txt")));
  const std::vector<std::string> expected = {
      workspace(), service, "--web", "--web-host", "127.0.0.1", "--web-port",
      std::to_string(port), "--no-open"};
  EXPECT_EQ(recorded, expected);
  Result<std::vector<std::string>> line = processCommandLine(pid);
  ASSERT_TRUE(line.ok()) << line.error().message();
  EXPECT_EQ(line.value(), std::vector<std::string>(expected.begin() + 1, expected.end()));
  EXPECT_EQ(kivtest::readWholeFile(tmp.join("facts.txt")).find("stdin: eof\n") == std::string::npos,
            false)
      << kivtest::readWholeFile(tmp.join("facts.txt"));
}

TEST_F(LauncherE2E, TerminationSignalEndsLauncherAndService) {
  if (kWindows) GTEST_SKIP() << "a GUI program has no console to receive control events";
  int64_t pid = 0;
  std::unique_ptr<Child> c = startUp(&pid);
  ASSERT_TRUE(c);
  c->terminate();
  const std::optional<int> code = c->wait(kWait);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(c->err(), "");
  EXPECT_TRUE(kivtest::waitUntilGone(static_cast<int>(pid), kWait));
  EXPECT_FALSE(pidFileExists());
}

TEST_F(LauncherE2E, StopEndsALaunchedService) {
  int64_t pid = 0;
  std::unique_ptr<Child> c = startUp(&pid);
  ASSERT_TRUE(c);

  const Finished stop = run(portArgs({"-stop"}));
  EXPECT_EQ(stop.out, "已停止 Kiv 桌面服务\n");
  EXPECT_EQ(stop.err, "");
  EXPECT_EQ(stop.exitCode, 0);
  EXPECT_FALSE(pidFileExists());

  // The supervising launcher did not end its service: to it, an abnormal end.
    expectAlertThenExit(*c, "Kiv 异常退出", kKilled + "\n\nfake kiv 正在运行", 1);
  EXPECT_TRUE(kivtest::waitUntilGone(static_cast<int>(pid), kWait));
}

// An IPv6 host written as an address writes it: the service is given the
// bare host, the launcher's address brackets it once, and the stop command
// given the same host finds the service.
TEST_F(LauncherE2E, ABracketedHostIsTheBareHost) {
  std::unique_ptr<Child> c = start(portArgs({"-host", "[::1]", "-no-open"}));
  ASSERT_TRUE(c);
  const std::string line = "Kiv 已启动：http://[::1]:" + std::to_string(port) + "\n";
  EXPECT_TRUE(c->waitForOutput(line, kWait)) << "out: " << c->out() << "\nerr: " << c->err();
  EXPECT_EQ(c->out(), line);
  EXPECT_EQ(lines(kivtest::readWholeFile(tmp.join("record.txt"))),
            (std::vector<std::string>{workspace(), service, "--web", "--web-host", "::1",
                                      "--web-port", std::to_string(port), "--no-open"}));

  const Finished stop = run(portArgs({"-stop", "-host", "[::1]"}));
  EXPECT_EQ(stop.out, "已停止 Kiv 桌面服务\n");
  EXPECT_EQ(stop.err, "");
  EXPECT_EQ(stop.exitCode, 0);
  expectAlertThenExit(*c, "Kiv 异常退出", kKilled + "\n\nfake kiv 正在运行", 1);
}

// A caller that stops reading (kiv-desktop -no-open | true): the launch, its
// supervision, the alert and the stop command go on and end as if the
// output had been read.
TEST_F(LauncherE2E, ClosedOutputStreamsChangeNothing) {
  const auto closed = [&](std::vector<std::string> args, bool out, bool err) {
    ChildOptions o;
    o.args = portArgs(std::move(args));
    o.env = env();
    o.closedStdout = out;
    o.closedStderr = err;
    return o;
  };
  Result<std::unique_ptr<Child>> launched =
      Child::start(launcher, closed({"-no-open"}, true, true));
  ASSERT_TRUE(launched.ok()) << launched.error().message();
  Child& c = *launched.value();
  ASSERT_TRUE(kivtest::waitForHealth("127.0.0.1", port, kWait));
  std::optional<int64_t> pid;
  ASSERT_TRUE(kivtest::pollUntil(kWait, [&] {
    return (pid = parsePid(kivtest::readWholeFile(pidFile()))).has_value();
  }));
  Result<std::vector<std::string>> line = processCommandLine(*pid);
  ASSERT_TRUE(line.ok()) << line.error().message();
  EXPECT_EQ(line.value(), std::vector<std::string>({service, "--web", "--web-host", "127.0.0.1",
                                                    "--web-port", std::to_string(port),
                                                    "--no-open"}));
  EXPECT_FALSE(kivtest::processGone(c.pid()));

  Result<Finished> stop = kivtest::runProgram(launcher, closed({"-stop"}, true, false), kWait);
  ASSERT_TRUE(stop.ok()) << stop.error().message();
  EXPECT_EQ(stop.value().err, "");
  EXPECT_EQ(stop.value().exitCode, 0);
  EXPECT_FALSE(pidFileExists());
  EXPECT_TRUE(kivtest::waitUntilGone(static_cast<int>(*pid), kWait));

  // Its alert goes nowhere: on Linux to the closed standard error.
  if (kWindows) {
    Result<std::string> shown = kivtest::dismissMessageBox(c.pid(), "Kiv 异常退出", kWait);
    ASSERT_TRUE(shown.ok()) << shown.error().message();
  }
  EXPECT_EQ(endOf(c), std::optional<int>(1));

  Result<Finished> nothing = kivtest::runProgram(launcher, closed({"-stop"}, false, true), kWait);
  ASSERT_TRUE(nothing.ok()) << nothing.error().message();
  EXPECT_EQ(nothing.value().out, "");
  EXPECT_EQ(nothing.value().exitCode, 1);
}

// A batch file service runs as the command interpreter's one command, and the
// stop command still knows it as the launcher's service.
TEST_F(LauncherE2E, StopEndsALaunchedBatchFileService) {
  if (!kWindows) GTEST_SKIP() << "batch files run through cmd.exe on Windows only";
  // No kiv beside this launcher: the batch file on the search path is found.
  const std::string batchLauncher =
      copyProgram(KIV_DESKTOP_PROGRAM, tmp.join("batch-app/kiv-desktop" + kExe));
  copyProgram(FAKE_SERVICE_PROGRAM, tmp.join("tools/fake-kiv" + kExe));
  const std::string batch = tmp.writeFile("tools/kiv.bat", "@\"%~dp0fake-kiv.exe\" %*\r\n");
  const EnvChanges path = {{"PATH", openerDir + ";" + tmp.join("tools")}};

  std::unique_ptr<Child> c = start(portArgs({"-no-open"}), path, batchLauncher);
  ASSERT_TRUE(c);
  const std::string up = "Kiv 已启动：" + address() + "\n";
  ASSERT_TRUE(c->waitForOutput(up, kWait)) << "out: " << c->out() << "\nerr: " << c->err();
  const std::optional<int64_t> pid = parsePid(kivtest::readWholeFile(pidFile()));
  ASSERT_TRUE(pid.has_value()) << kivtest::readWholeFile(pidFile());
  Result<std::vector<std::string>> line = processCommandLine(*pid);
  ASSERT_TRUE(line.ok()) << line.error().message();
  ASSERT_EQ(line.value().size(), 5u) << ::testing::PrintToString(line.value());
  EXPECT_EQ(line.value().back(), "\"" + batch + "\" --web --web-host 127.0.0.1 --web-port " +
                                     std::to_string(port) + " --no-open");

  // Ending the interpreter leaves the batch file's own child to the launcher:
  // it answers until the launcher, told of its service's end, closes the job
  // after its alert. So the stop command runs while the alert is dismissed.
  ChildOptions stopOptions;
  stopOptions.args = portArgs({"-stop"});
  stopOptions.env = env(path);
  Result<std::unique_ptr<Child>> stop = Child::start(batchLauncher, stopOptions);
  ASSERT_TRUE(stop.ok()) << stop.error().message();
  expectAlertThenExit(*c, "Kiv 异常退出", kKilled + "\n\nfake kiv 正在运行", 1);
  const std::optional<int> stopCode = stop.value()->wait(kWait);
  ASSERT_TRUE(stopCode.has_value());
  EXPECT_EQ(stop.value()->out(), "已停止 Kiv 桌面服务\n");
  EXPECT_EQ(stop.value()->err(), "");
  EXPECT_EQ(*stopCode, 0);
  EXPECT_FALSE(pidFileExists());
}

TEST_F(LauncherE2E, ServiceEndingDuringStartUp) {
  std::unique_ptr<Child> c = start(
      portArgs({"-no-open"}),
      {{"FAKE_SERVICE_MODE", "exit"}, {"FAKE_SERVICE_EXIT_CODE", "1"},
       {"FAKE_SERVICE_TEXT", "配置文件损坏\n"}});
  ASSERT_TRUE(c);
  expectAlertThenExit(*c, "Kiv 启动失败", "kiv 在启动过程中退出：exit status 1\n\n配置文件损坏", 1);
  EXPECT_EQ(c->out(), "");
  EXPECT_FALSE(pidFileExists());
}

TEST_F(LauncherE2E, ServiceEndingAfterStart) {
  struct Case {
    const char* name;
    const char* exitCode;
    int launcherCode;
    bool alert;
  };
  for (const Case& k : {Case{"abnormal", "2", 1, true}, Case{"clean", "0", 0, false}}) {
    SCOPED_TRACE(k.name);
    // A port of its own: the last service's closed connections may hold the
    // one before.
    Result<uint16_t> p = kivtest::freePort();
    ASSERT_TRUE(p.ok());
    port = p.value();
    int64_t pid = 0;
    std::unique_ptr<Child> c = startUp(&pid, 0,
                                       {{"FAKE_SERVICE_MODE", "serve-then-exit"},
                                        {"FAKE_SERVICE_EXIT_AFTER_MS", "3000"},
                                        {"FAKE_SERVICE_EXIT_CODE", k.exitCode}});
    ASSERT_TRUE(c);
    if (k.alert) {
      expectAlertThenExit(*c, "Kiv 异常退出", "exit status 2\n\nfake kiv 正在运行", 1);
    } else {
      const std::optional<int> code = endOf(*c);
      ASSERT_TRUE(code.has_value());
      EXPECT_EQ(*code, 0);
      EXPECT_EQ(c->err(), "");
    }
    EXPECT_EQ(c->out(), "Kiv 已启动：" + address() + "\n");
    EXPECT_FALSE(pidFileExists());
  }
}

TEST_F(LauncherE2E, SecondLauncherReusesTheRunningService) {
  int64_t pid = 0;
  std::unique_ptr<Child> first = startUp(&pid);
  ASSERT_TRUE(first);

  Finished f = run(portArgs({"-no-open"}));
  EXPECT_EQ(f.out, "Kiv 已在运行：" + address() + "\n");
  EXPECT_EQ(f.err, "");
  EXPECT_EQ(f.exitCode, 0);

  f = run(portArgs({}));
  EXPECT_EQ(f.out, "");
  EXPECT_EQ(f.err, "");
  EXPECT_EQ(f.exitCode, 0);
  EXPECT_EQ(waitForFile(tmp.join("opened.txt"), kWait), kOpenerArgs + address() + std::string(1, '\0'));

  // The first launcher still supervises the one service.
  EXPECT_EQ(kivtest::readWholeFile(pidFile()), std::to_string(pid) + "\n");
  EXPECT_FALSE(kivtest::processGone(static_cast<int>(pid)));
}

// Two double-clicks at once: one starts the service, the other waits for it
// and reuses it, with no alert and the PID file naming the one service.
TEST_F(LauncherE2E, TwoLaunchersStartedTogetherShareOneService) {
  const EnvChanges slow = {{"FAKE_SERVICE_DELAY_MS", "1500"}};
  std::unique_ptr<Child> a = start(portArgs({"-no-open"}), slow);
  std::unique_ptr<Child> b = start(portArgs({"-no-open"}), slow);
  ASSERT_TRUE(a && b);
  const std::string started = "Kiv 已启动：" + address() + "\n";
  const std::string reused = "Kiv 已在运行：" + address() + "\n";
  // The one that reused the service ends; the other supervises.
  Child* ended = nullptr;
  // Each look waits a while for its own launcher, so no pause between looks.
  kivtest::pollUntil(
      kWait,
      [&] {
        if (a->waitExit(20ms)) ended = a.get();
        else if (b->waitExit(20ms)) ended = b.get();
        return ended != nullptr;
      },
      0ms);
  ASSERT_NE(ended, nullptr) << "neither launcher ended";
  Child& supervising = ended == a.get() ? *b : *a;
  EXPECT_EQ(ended->wait(kWait), 0);
  EXPECT_EQ(ended->out(), reused);
  EXPECT_EQ(ended->err(), "");
  ASSERT_TRUE(supervising.waitForOutput(started, kWait)) << supervising.err();
  EXPECT_EQ(supervising.out(), started);
  EXPECT_EQ(supervising.err(), "");

  const std::string facts = kivtest::readWholeFile(tmp.join("facts.txt"));
  const size_t at = facts.find("pid: ");
  ASSERT_NE(at, std::string::npos) << facts;
  EXPECT_EQ(kivtest::readWholeFile(pidFile()), facts.substr(at + 5));
  const Finished stop = run(portArgs({"-stop"}));
  EXPECT_EQ(stop.out, "已停止 Kiv 桌面服务\n");
  EXPECT_EQ(stop.exitCode, 0);
  expectAlertThenExit(supervising, "Kiv 异常退出", kKilled + "\n\nfake kiv 正在运行", 1);
}

// The port's lock holds when its file is gone or cannot be opened: the
// second launcher waits for the first one's service and reuses it.
TEST_F(LauncherE2E, TheLockHoldsWhateverHappensToItsFile) {
  struct Case {
    const char* name;
    bool removeWhileHeld;
  };
  for (const Case& k : {Case{"cache directory removed while held", true},
                        Case{"lock file that cannot be opened", false}}) {
    SCOPED_TRACE(k.name);
    Result<uint16_t> p = kivtest::freePort();
    ASSERT_TRUE(p.ok());
    port = p.value();
    std::filesystem::remove_all(pathFromUtf8(tmp.join("cache/kiv")));
    std::filesystem::remove(pathFromUtf8(tmp.join("facts.txt")));
    if (!k.removeWhileHeld) tmp.makeDir("cache/kiv/desktop-" + std::to_string(port) + ".lock");

    const EnvChanges slow = {{"FAKE_SERVICE_DELAY_MS", "1500"}};
    std::unique_ptr<Child> a = start(portArgs({"-no-open"}), slow);
    ASSERT_TRUE(a);
    // The service has started and not yet answers: the first launcher holds
    // the lock.
    ASSERT_TRUE(kivtest::pollUntil(kWait, [&] {
      return kivtest::readWholeFile(tmp.join("facts.txt")).find("pid: ") != std::string::npos;
    }));
    if (k.removeWhileHeld) std::filesystem::remove_all(pathFromUtf8(tmp.join("cache/kiv")));
    std::unique_ptr<Child> b = start(portArgs({"-no-open"}), slow);
    ASSERT_TRUE(b);

    const std::string started = "Kiv 已启动：" + address() + "\n";
    EXPECT_EQ(b->wait(kWait), 0);
    EXPECT_EQ(b->out(), "Kiv 已在运行：" + address() + "\n");
    EXPECT_EQ(b->err(), "");
    ASSERT_TRUE(a->waitForOutput(started, kWait)) << a->err();
    EXPECT_EQ(a->out(), started);
    EXPECT_EQ(a->err(), "");
    const std::string facts = kivtest::readWholeFile(tmp.join("facts.txt"));
    EXPECT_EQ(kivtest::readWholeFile(pidFile()), facts.substr(facts.find("pid: ") + 5));

    const Finished stop = run(portArgs({"-stop"}));
    EXPECT_EQ(stop.out, "已停止 Kiv 桌面服务\n");
    EXPECT_EQ(stop.exitCode, 0);
    expectAlertThenExit(*a, "Kiv 异常退出", kKilled + "\n\nfake kiv 正在运行", 1);
  }
}

// Ctrl+C or a termination request while the service starts: the service is
// stopped at once, and nothing else happens: no browser, PID file or alert.
// The launcher ends the way the signal ends a program.
TEST_F(LauncherE2E, SignalDuringTheStartUpWait) {
  if (kWindows) GTEST_SKIP() << "a GUI program has no console to receive control events";
  struct Case {
    const char* name;
    int signal;
  };
  for (const Case& k : {Case{"interrupt", SIGINT}, Case{"termination", SIGTERM}}) {
    SCOPED_TRACE(k.name);
    std::error_code ec;
    std::filesystem::remove(pathFromUtf8(tmp.join("facts.txt")), ec);
    std::unique_ptr<Child> c = start(portArgs({}), {{"FAKE_SERVICE_MODE", "never-listen"}});
    ASSERT_TRUE(c);
    const std::string facts = waitForFile(tmp.join("facts.txt"), kWait);
    const size_t at = facts.find("pid: ");
    ASSERT_NE(at, std::string::npos) << facts;
    const int service = std::stoi(facts.substr(at + 5));
    if (k.signal == SIGINT) c->interrupt(); else c->terminate();
    EXPECT_EQ(c->wait(5s), -k.signal);
    EXPECT_EQ(c->out(), "");
    EXPECT_EQ(c->err(), "");
    EXPECT_TRUE(kivtest::waitUntilGone(service, 5s));
    EXPECT_FALSE(pidFileExists());
    EXPECT_FALSE(std::filesystem::exists(pathFromUtf8(tmp.join("opened.txt")), ec));
  }
}

// A request while the stop command waits for the port to close ends it where
// it stands.
TEST_F(LauncherE2E, SignalWhileStopWaitsForThePort) {
  if (kWindows) GTEST_SKIP() << "a GUI program has no console to receive control events";
  // Something keeps answering the port after the recorded service is ended.
  ChildOptions server;
  server.args = {"--web-host", "127.0.0.1", "--web-port", std::to_string(port)};
  Result<std::unique_ptr<Child>> answering = Child::start(service, server);
  ASSERT_TRUE(answering.ok()) << answering.error().message();
  ASSERT_TRUE(kivtest::waitForHealth("127.0.0.1", port, kWait));
  ChildOptions recorded;
  recorded.args = {"--web", "--web-host", "127.0.0.1", "--web-port", std::to_string(port),
                   "--no-open"};
  recorded.env = {{"FAKE_SERVICE_MODE", "never-listen"}};
  Result<std::unique_ptr<Child>> old = Child::start(service, recorded);
  ASSERT_TRUE(old.ok()) << old.error().message();
  const int oldPid = old.value()->pid();
  // Its command line is readable once the exec has happened.
  kivtest::pollUntil(kWait, [&] {
    Result<std::vector<std::string>> line = processCommandLine(oldPid);
    return line.ok() && line.value().size() == 7;
  });
  tmp.writeFile("cache/kiv/desktop.pid", std::to_string(oldPid) + "\n");

  std::unique_ptr<Child> stop = start(portArgs({"-stop"}));
  ASSERT_TRUE(stop);
  EXPECT_TRUE(old.value()->waitExit(kWait).has_value());
  stop->interrupt();
  EXPECT_EQ(stop->wait(5s), -SIGINT);
  EXPECT_EQ(stop->out(), "");
  EXPECT_EQ(stop->err(), "");
}

// A request while an alert is open (a session that is ending asks this way)
// closes the dialog; the launcher then ends by the signal.
TEST_F(LauncherE2E, SignalClosesAnOpenDialog) {
  if (kWindows) GTEST_SKIP() << "a GUI program has no console to receive control events";
  // A dialog program that stays up until it is ended, and says who it is.
  tmp.writeFile("opener/zenity",
                "#!/bin/sh\necho $$ >\"$FAKE_ZENITY_PID.new\"\n"
                "/bin/mv \"$FAKE_ZENITY_PID.new\" \"$FAKE_ZENITY_PID\"\nexec /bin/sleep 60\n");
  std::filesystem::permissions(pathFromUtf8(tmp.join("opener/zenity")),
                               std::filesystem::perms::owner_all);
  std::unique_ptr<Child> c =
      start(portArgs({"-no-open"}), {{"FAKE_SERVICE_MODE", "exit"},
                                     {"FAKE_SERVICE_EXIT_CODE", "1"},
                                     {"DISPLAY", ":99"},
                                     {"FAKE_ZENITY_PID", tmp.join("zenity.pid")}});
  ASSERT_TRUE(c);
  const std::string dialog = waitForFile(tmp.join("zenity.pid"), kWait);
  ASSERT_FALSE(dialog.empty()) << c->err();
  c->terminate();
  EXPECT_EQ(c->wait(5s), -SIGTERM);
  EXPECT_TRUE(kivtest::waitUntilGone(std::stoi(dialog), 5s));
  EXPECT_EQ(c->out(), "");
  EXPECT_EQ(c->err(), "");
  EXPECT_FALSE(pidFileExists());
}

TEST_F(LauncherE2E, BrowserThatCannotBeOpenedAfterAFreshStart) {
  std::unique_ptr<Child> c = start(portArgs({}), {{"PATH", tmp.join("nothing")}});
  ASSERT_TRUE(c);
  expectAlertThenExit(*c, "无法打开浏览器",
                      "请手动访问：" + address() + "\n\n\"" + kOpener.substr(0, kOpener.find('.')) +
                          "\" not found on the search path",
                      1);
  EXPECT_EQ(c->out(), "");
  EXPECT_FALSE(pidFileExists());
  // The service was up, and ended with its launcher.
  const std::string facts = kivtest::readWholeFile(tmp.join("facts.txt"));
  const size_t at = facts.find("pid: ");
  ASSERT_NE(at, std::string::npos) << facts;
  EXPECT_TRUE(kivtest::waitUntilGone(std::stoi(facts.substr(at + 5)), kWait));
}

TEST_F(LauncherE2E, HardKilledLauncherLeavesAStaleRecord) {
  int64_t pid = 0;
  std::unique_ptr<Child> c = startUp(&pid);
  ASSERT_TRUE(c);
  c->kill();
  ASSERT_TRUE(endOf(*c).has_value());
  EXPECT_TRUE(kivtest::waitUntilGone(static_cast<int>(pid), kWait));
  EXPECT_EQ(kivtest::readWholeFile(pidFile()), std::to_string(pid) + "\n");

  const Finished stop = run(portArgs({"-stop"}));
  EXPECT_EQ(stop.out, "");
  EXPECT_EQ(stop.err, "端口 " + std::to_string(port) + " 上没有响应，已清理过期的 pid 文件\n");
  EXPECT_EQ(stop.exitCode, 1);
  EXPECT_FALSE(pidFileExists());
}

// What stands at the PID file's place and is no file (a FIFO would block a
// reader that waits for its writer, /dev/zero would never end) is refused at
// once, like a record that cannot be read.
TEST_F(LauncherE2E, StopWithoutAUsableRecord) {
  const auto plant = [&](const std::string& content) {
    return [this, content] { tmp.writeFile("cache/kiv/desktop.pid", content); };
  };
  struct Case {
    const char* name;
    std::function<void()> make;
    bool posixOnly = false;
  };
  const Case cases[] = {
      {"no file", nullptr},
      {"invalid", plant("12ab\n")},
      {"empty", plant("")},
      {"a directory", [&] { tmp.makeDir("cache/kiv/desktop.pid"); }},
      {"a FIFO",
       [&] {
         ChildOptions o;
         o.args = {pidFile()};
         Result<Finished> made = kivtest::runProgram("/usr/bin/mkfifo", o, kWait);
         ASSERT_TRUE(made.ok() && made.value().exitCode == 0);
       },
       true},
      {"a device",
       [&] { std::filesystem::create_symlink("/dev/zero", pathFromUtf8(pidFile())); }, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    if (k.posixOnly && kWindows) continue;
    std::filesystem::remove_all(pathFromUtf8(pidFile()));
    tmp.makeDir("cache/kiv");
    if (k.make) k.make();
    const Finished f = run(portArgs({"-stop"}));
    EXPECT_EQ(f.out, "");
    EXPECT_EQ(f.err, "没有正在运行的 Kiv 桌面服务\n");
    EXPECT_EQ(f.exitCode, 1);
  }
}

// A server on the port that no launcher started: the recorded id is refused
// whether it is dead or names some other live process.
TEST_F(LauncherE2E, StopRefusesWhatNoLauncherStarted) {
  ChildOptions server;
  server.args = {"--web-host", "127.0.0.1", "--web-port", std::to_string(port)};
  Result<std::unique_ptr<Child>> answering = Child::start(service, server);
  ASSERT_TRUE(answering.ok()) << answering.error().message();
  ASSERT_TRUE(kivtest::waitForHealth("127.0.0.1", port, kWait));

  ChildOptions sleeper;
  sleeper.env = {{"FAKE_SERVICE_MODE", "sleep"}, {"FAKE_SERVICE_SLEEP_MS", "60000"}};
  Result<std::unique_ptr<Child>> unrelated = Child::start(service, sleeper);
  ASSERT_TRUE(unrelated.ok()) << unrelated.error().message();

  // An id no process has: above Linux's largest, and not one Windows hands
  // out. (Wine gives the id of an ended process to the next one at once, so
  // the id of a program that ran would not stay dead.)
  constexpr int kNoSuchProcess = 2147483001;

  struct Case {
    const char* name;
    int pid;
    std::string cause;
  };
  const std::string notOurs =
      "它不是 kiv-desktop 为端口 " + std::to_string(port) + " 启动的 kiv 服务";
  for (const Case& k : {Case{"dead id", kNoSuchProcess, noSuchProcessText(kNoSuchProcess)},
                        Case{"unrelated process", unrelated.value()->pid(), notOurs},
                        Case{"server not started by a launcher", answering.value()->pid(),
                             notOurs}}) {
    SCOPED_TRACE(k.name);
    tmp.writeFile("cache/kiv/desktop.pid", std::to_string(k.pid) + "\n");
    const Finished f = run(portArgs({"-stop"}));
    EXPECT_EQ(f.out, "");
    EXPECT_EQ(sameWording(f.err), "无法结束进程 " + std::to_string(k.pid) + ": " + k.cause + "\n");
    EXPECT_EQ(f.exitCode, 1);
    EXPECT_EQ(kivtest::readWholeFile(pidFile()), std::to_string(k.pid) + "\n");
  }
  EXPECT_FALSE(kivtest::processGone(unrelated.value()->pid()));
  EXPECT_FALSE(kivtest::processGone(answering.value()->pid()));
}

// A service that replaced itself, keeping its id, with other arguments (a
// wrapper that execs the real server) is still the launcher's: the stop
// command knows it by its guardian. A process with those arguments that no
// launcher started is refused.
TEST_F(LauncherE2E, StopKnowsAServiceByItsGuardian) {
  if (kWindows) GTEST_SKIP() << "Windows has no exec that keeps the process";
  const std::vector<std::string> reexecuted = {service, "--web-port", std::to_string(port),
                                               "--web-host", "127.0.0.1", "--re-executed"};
  {
    ChildOptions o;
    o.args = std::vector<std::string>(reexecuted.begin() + 1, reexecuted.end());
    Result<std::unique_ptr<Child>> unrelated = Child::start(service, o);
    ASSERT_TRUE(unrelated.ok()) << unrelated.error().message();
    ASSERT_TRUE(kivtest::waitForHealth("127.0.0.1", port, kWait));
    const int pid = unrelated.value()->pid();
    tmp.writeFile("cache/kiv/desktop.pid", std::to_string(pid) + "\n");
    const Finished f = run(portArgs({"-stop"}));
    EXPECT_EQ(f.err, "无法结束进程 " + std::to_string(pid) + ": 它不是 kiv-desktop 为端口 " +
                         std::to_string(port) + " 启动的 kiv 服务\n");
    EXPECT_EQ(f.exitCode, 1);
    EXPECT_FALSE(kivtest::processGone(pid));
    unrelated.value()->kill();
    ASSERT_TRUE(unrelated.value()->wait(kWait).has_value());
  }

  int64_t pid = 0;
  std::unique_ptr<Child> c = startUp(&pid, 0, {{"FAKE_SERVICE_MODE", "reexec"}});
  ASSERT_TRUE(c);
  Result<std::vector<std::string>> line = processCommandLine(pid);
  ASSERT_TRUE(line.ok()) << line.error().message();
  EXPECT_EQ(line.value(), reexecuted);
  const std::string status = kivtest::readWholeFile("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("\nPPid:\t");
  ASSERT_NE(at, std::string::npos) << status;
  const std::string guardian = status.substr(at + 7, status.find('\n', at + 1) - at - 7);
  if (kivtest::readWholeFile("/proc/" + guardian + "/comm") != "kiv-guardian\n") {
    GTEST_SKIP() << "the guardian does not run under a name of its own in this build";
  }
  const Finished stop = run(portArgs({"-stop"}));
  EXPECT_EQ(stop.out, "已停止 Kiv 桌面服务\n");
  EXPECT_EQ(stop.err, "");
  EXPECT_EQ(stop.exitCode, 0);
  expectAlertThenExit(*c, "Kiv 异常退出", kKilled + "\n\nfake kiv 正在运行\nfake kiv 正在运行", 1);
}

TEST_F(LauncherE2E, TwoLaunchersOnTwoPorts) {
  Result<uint16_t> other = kivtest::freePort();
  ASSERT_TRUE(other.ok());
  const uint16_t portB = other.value();
  ASSERT_NE(portB, port);

  int64_t pidA = 0, pidB = 0;
  std::unique_ptr<Child> a = startUp(&pidA);
  ASSERT_TRUE(a);
  std::unique_ptr<Child> b = startUp(&pidB, portB);
  ASSERT_TRUE(b);
  ASSERT_NE(pidA, pidB);

  // A ends (its service killed from outside); B's record survives it.
  ASSERT_TRUE(killProcessById(pidA).ok());
    expectAlertThenExit(*a, "Kiv 异常退出", kKilled + "\n\nfake kiv 正在运行", 1);
  EXPECT_EQ(kivtest::readWholeFile(pidFile()), std::to_string(pidB) + "\n");

  const Finished stop = run(portArgs({"-stop"}, portB));
  EXPECT_EQ(stop.out, "已停止 Kiv 桌面服务\n");
  EXPECT_EQ(stop.exitCode, 0);
  EXPECT_FALSE(pidFileExists());
  expectAlertThenExit(*b, "Kiv 异常退出", kKilled + "\n\nfake kiv 正在运行", 1);
}

// With launchers on two ports the PID file names the service started last.
// The stop command for the other port finds its port answering, but the
// recorded service was started for another port: it ends nothing, says so,
// and leaves the record where it is.
TEST_F(LauncherE2E, StopForAnotherPortEndsNothing) {
  Result<uint16_t> other = kivtest::freePort();
  ASSERT_TRUE(other.ok());
  const uint16_t portB = other.value();
  ASSERT_NE(portB, port);

  int64_t pidA = 0, pidB = 0;
  std::unique_ptr<Child> a = startUp(&pidA);
  ASSERT_TRUE(a);
  std::unique_ptr<Child> b = startUp(&pidB, portB);
  ASSERT_TRUE(b);
  ASSERT_NE(pidA, pidB);
  ASSERT_EQ(kivtest::readWholeFile(pidFile()), std::to_string(pidB) + "\n");

  const Finished stop = run(portArgs({"-stop"}));
  EXPECT_EQ(stop.out, "");
  EXPECT_EQ(stop.err, "无法结束进程 " + std::to_string(pidB) + ": 它不是 kiv-desktop 为端口 " +
                          std::to_string(port) + " 启动的 kiv 服务\n");
  EXPECT_EQ(stop.exitCode, 1);
  EXPECT_EQ(kivtest::readWholeFile(pidFile()), std::to_string(pidB) + "\n");
  // Both launchers and both services go on as they were.
  struct Launched {
    Child* launcher;
    int64_t service;
    uint16_t port;
  };
  for (const Launched& l : {Launched{a.get(), pidA, port}, Launched{b.get(), pidB, portB}}) {
    SCOPED_TRACE(l.port);
    EXPECT_FALSE(kivtest::processGone(static_cast<int>(l.service)));
    EXPECT_FALSE(l.launcher->waitExit(0ms).has_value());
    EXPECT_EQ(l.launcher->out(), "Kiv 已启动：" + address(l.port) + "\n");
    EXPECT_EQ(l.launcher->err(), "");
    EXPECT_TRUE(kivtest::waitForHealth("127.0.0.1", l.port, kWait));
  }

  // Its own port's stop ends B's service; A's launcher is left to end.
  const Finished stopB = run(portArgs({"-stop"}, portB));
  EXPECT_EQ(stopB.out, "已停止 Kiv 桌面服务\n");
  EXPECT_EQ(stopB.exitCode, 0);
  expectAlertThenExit(*b, "Kiv 异常退出", kKilled + "\n\nfake kiv 正在运行", 1);
  EXPECT_FALSE(kivtest::processGone(static_cast<int>(pidA)));
  if (kWindows) {
    a->kill();
    ASSERT_TRUE(a->waitExit(kWait).has_value());
  } else {
    a->terminate();
    EXPECT_EQ(a->wait(kWait), 0);
  }
  EXPECT_TRUE(kivtest::waitUntilGone(static_cast<int>(pidA), kWait));
}

TEST_F(LauncherE2E, BundledKivStartsAndStops) {
  const std::string bundled = copyProgram(KIV_DESKTOP_PROGRAM, tmp.join("bundled/kiv-desktop" + kExe));
  copyProgram(KIV_PROGRAM, tmp.join("bundled/kiv" + kExe));
  const auto t0 = std::chrono::steady_clock::now();
  ChildOptions o;
  o.args = portArgs({"-no-open"});
  o.env = env();
  Result<std::unique_ptr<Child>> started = Child::start(bundled, o);
  ASSERT_TRUE(started.ok()) << started.error().message();
  Child& c = *started.value();
  const std::string line = "Kiv 已启动：" + address() + "\n";
  ASSERT_TRUE(c.waitForOutput(line, kWait)) << c.out() << c.err();
  const auto t1 = std::chrono::steady_clock::now();
  EXPECT_EQ(c.out(), line);
  Result<kivtest::HttpReply> page = kivtest::httpRequest("127.0.0.1", port, "GET", "/");
  ASSERT_TRUE(page.ok()) << page.error().message();
  EXPECT_EQ(page.value().status, 200);

  const auto t2 = std::chrono::steady_clock::now();
  const Finished stop = run(portArgs({"-stop"}), {}, bundled);
  const auto t3 = std::chrono::steady_clock::now();
  EXPECT_EQ(stop.out, "已停止 Kiv 桌面服务\n");
  EXPECT_EQ(stop.exitCode, 0);
    expectAlertThenExit(c, "Kiv 异常退出", kKilled + "\n\nkiv listening on " + address(), 1);
  using ms = std::chrono::milliseconds;
  std::cout << "[ measured ] launch to ready line: "
            << std::chrono::duration_cast<ms>(t1 - t0).count() << " ms; -stop: "
            << std::chrono::duration_cast<ms>(t3 - t2).count() << " ms\n";
}

}  // namespace
}  // namespace kiv::desktop
