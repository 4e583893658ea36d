#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "cmd/kiv-desktop/service/server_process.h"
#include "cmd/kiv-desktop/service/service_origin.h"
#include "cmd/kiv-desktop/timings.h"
#include "internal/foundation/other_process.h"
#include "internal/foundation/program_search.h"
#include "tests/support/service_fixture.h"
#include "tests/support/net.h"
#include "tests/support/poll.h"
#include "tests/support/process_state.h"

namespace kiv::desktop {
namespace {

using namespace std::chrono_literals;
using kivtest::fakeService;
using kivtest::lines;
using kivtest::ServiceProcess;
using kivtest::startFake;
using kivtest::waitDone;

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

// The ids after `prefix` in the file where the fake service names the
// processes it started, once it is there; empty after the deadline.
std::vector<int> startedPids(const std::string& file, const std::string& prefix) {
  std::vector<int> pids;
  std::string text;
  if (!kivtest::pollUntil(20s, [&] {
        text = kivtest::readWholeFile(file);
        return text.rfind(prefix, 0) == 0 && text.ends_with("\n");
      })) {
    return pids;
  }
  std::istringstream numbers(text.substr(prefix.size()));
  for (int pid; numbers >> pid;) pids.push_back(pid);
  return pids;
}

using kivtest::parentOf;

std::string executableOf(int pid) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

// The ids of `pids` that still run.
std::vector<int> stillRunning(const std::vector<int>& pids) {
  std::vector<int> left;
  for (const int pid : pids) {
    if (!kivtest::processGone(pid)) left.push_back(pid);
  }
  return left;
}

// Waits until every process of `pids` but those of `mayStay` is gone; what
// still runs then, `mayStay` included.
std::vector<int> leftAfterWaiting(const std::vector<int>& pids, const std::vector<int>& mayStay) {
  kivtest::pollUntil(20s, [&] {
    for (const int pid : stillRunning(pids)) {
      if (std::find(mayStay.begin(), mayStay.end(), pid) == mayStay.end()) return false;
    }
    return true;
  });
  return stillRunning(pids);
}

// The service layer's stand-in launcher with the fake service in `mode`: the
// launcher, the service's id and the processes the service started.
struct HostedService {
  std::unique_ptr<kivtest::Child> host;
  int service = -1;
  int guardian = -1;
  std::vector<int> started;
};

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

// Kills aimed at a launcher, by name (as pkill and killall match it) and by
// its process group, or at the guardian alone, against services that have
// children, a daemon, or pre-forked workers answering on the service's port.
// The guardian has a name and a group of its own, so the first two reach only
// the launcher, and the guardian ends the whole tree. Killed on its own, the
// guardian takes the service along (its parent-death signal), the launcher
// reports that end and kills what is left in the service's group; a daemon,
// in a session of its own, is then out of reach.
TEST_F(ServiceProcess, KillsAimedAtTheLauncherOrTheGuardian) {
  Result<std::string> pkill = findProgramByName("pkill");
  ASSERT_TRUE(pkill.ok()) << "pkill (procps) is needed: " << pkill.error().message();
  enum class Target { name, group, guardian };
  struct Kind {
    const char* mode;
    const char* prefix;
    bool outOfGroup;
  };
  const Kind kinds[] = {{"children", "grandchild ", false},
                        {"daemonize", "daemon ", true},
                        {"prefork", "workers ", false}};
  for (const Target target : {Target::name, Target::group, Target::guardian}) {
    for (const Kind& kind : kinds) {
      const char* targetName = target == Target::name    ? "by name"
                               : target == Target::group ? "by group"
                                                         : "of the guardian";
      SCOPED_TRACE(std::string("kill ") + targetName + ", " + kind.mode);
      Result<uint16_t> port = kivtest::freePort();
      ASSERT_TRUE(port.ok());
      const std::string startedFile = home_.join(std::string(kind.mode) + ".txt");
      std::filesystem::remove(startedFile);
      env_.set("FAKE_SERVICE_MODE", kind.mode);
      env_.set("FAKE_SERVICE_STARTED", startedFile);
      Result<std::unique_ptr<kivtest::Child>> started = kivtest::Child::start(
          kivtest::builtProgram(SERVICE_HOST_PROGRAM),
          {.args = {fakeService(), std::to_string(port.value())}, .ownGroup = true});
      ASSERT_TRUE(started.ok()) << started.error().message();
      kivtest::Child& host = *started.value();
      ASSERT_TRUE(host.waitForOutput("\n", 20s)) << host.err();
      const int service = std::atoi(host.out().c_str() + std::string("service ").size());
      const std::vector<int> descendants = startedPids(startedFile, kind.prefix);
      ASSERT_FALSE(descendants.empty()) << host.out() << host.err();
      ASSERT_TRUE(kivtest::waitForHealth("127.0.0.1", port.value(), 20s));

      const int guardian = parentOf(service);
      ASSERT_GT(guardian, 1);
      EXPECT_EQ(kivtest::readWholeFile("/proc/" + std::to_string(guardian) + "/comm"),
                std::string(kGuardianProcessName) + "\n");
      EXPECT_EQ(executableOf(guardian), executableOf(host.pid()));
      EXPECT_EQ(::getpgid(guardian), guardian);
      EXPECT_EQ(::getpgid(host.pid()), host.pid());

      switch (target) {
        case Target::name: {
          // Limited to this test's launcher and whatever it started itself.
          Result<kivtest::Finished> killed = kivtest::runProgram(
              pkill.value(), {.args = {"-9", "-x", "-P",
                                       std::to_string(::getpid()) + "," + std::to_string(host.pid()),
                                       "service_host"}});
          ASSERT_TRUE(killed.ok()) << killed.error().message();
          EXPECT_EQ(killed.value().exitCode, 0) << killed.value().err;
          break;
        }
        case Target::group:
          ASSERT_EQ(::kill(-host.pid(), SIGKILL), 0);
          break;
        case Target::guardian:
          ASSERT_EQ(::kill(guardian, SIGKILL), 0);
          break;
      }

      std::vector<int> all = descendants;
      all.push_back(service);
      all.push_back(guardian);
      std::vector<int> mayStay;
      if (target == Target::guardian) {
        // The launcher lives on and reports the service's end as its death.
        EXPECT_TRUE(host.waitForOutput("result signal: killed\n", 20s)) << host.out();
        EXPECT_FALSE(kivtest::processGone(host.pid()));
        if (kind.outOfGroup) mayStay = descendants;
      } else {
        EXPECT_EQ(host.wait(20s), std::optional<int>(-SIGKILL));
      }
      const std::vector<int> left = leftAfterWaiting(all, mayStay);
      EXPECT_EQ(left, mayStay);
      for (const int pid : left) ::kill(pid, SIGKILL);
      EXPECT_FALSE(kivtest::tryConnect("127.0.0.1", port.value()).ok());
    }
  }
}

// Ctrl+C to a launcher whose guardian is stopped, or that runs where /proc is
// empty, ends it within the release's limit, and its service's tree with it.
// Without /proc only the service's group can be found: a daemon in a session
// of its own is out of reach and outlives the launcher.
struct InterruptCase {
  const char* mode;
  const char* prefix;
  bool leftOutOfReach;
};

// The real launcher, with the fake service as its kiv beside it and on its
// search path, on a port of its own.
class LauncherTree : public ServiceProcess {
 protected:
  void SetUp() override {
    ServiceProcess::SetUp();
    Result<uint16_t> free = kivtest::freePort();
    ASSERT_TRUE(free.ok());
    port_ = free.value();
    app_ = home_.makeDir("app");
    for (const auto& [from, to] : {std::pair<std::string, std::string>{KIV_DESKTOP_PROGRAM, "kiv-desktop"},
                                   {FAKE_SERVICE_PROGRAM, "kiv"}}) {
      std::error_code ec;
      std::filesystem::copy_file(kivtest::builtProgram(from), app_ + "/" + to, ec);
      ASSERT_FALSE(ec) << ec.message();
    }
  }

  kivtest::EnvChanges launcherEnv(const char* mode, const std::string& startedFile) const {
    return {{"PATH", app_},
            {"XDG_CACHE_HOME", home_.join("cache")},
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"FAKE_SERVICE_MODE", mode},
            {"FAKE_SERVICE_STARTED", startedFile}};
  }

  std::string pidFile() const { return home_.join("cache/kiv/desktop.pid"); }

  /// A launcher whose service is up, and what the service started.
  struct Launched {
    std::unique_ptr<kivtest::Child> launcher;
    int service = -1;
    int guardian = -1;
    std::vector<int> descendants;
  };

  /// Starts the launcher (through `unshare`, the program and its first
  /// arguments, unless empty) with the fake service in `mode`, and waits
  /// until the service is up and has named what it started after `prefix`.
  void launch(const char* mode, const char* prefix, const std::vector<std::string>& unshare,
              Launched& launched);

  /// Starts the launcher as launch() does, stops its guardian if asked,
  /// interrupts it, and checks what is left.
  void interruptAndCheck(const InterruptCase& c, bool stopGuardian,
                         const std::vector<std::string>& unshare);

  uint16_t port_ = 0;
  std::string app_;
};

// The processes whose parent is `pid`, from every /proc/<id>/stat.
std::vector<int> childrenOf(int pid) {
  std::vector<int> children;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (parentOf(std::stoi(name)) == pid) children.push_back(std::stoi(name));
  }
  return children;
}

std::string commOf(int pid) {
  return kivtest::readWholeFile("/proc/" + std::to_string(pid) + "/comm");
}

// Whether process `pid` is stopped (state T in /proc/<pid>/stat).
bool isStopped(int pid) {
  const std::string stat = kivtest::readWholeFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
}

// A way to run a program in a mount namespace of its own with an empty
// /proc: the arguments for unshare before the program, or why there is none.
Result<std::vector<std::string>> withoutProc() {
  Result<std::string> unshare = findProgramByName("unshare");
  Result<std::string> mount = findProgramByName("mount");
  if (!unshare.ok() || !mount.ok()) return Error("unshare and mount (util-linux) are not on the search path");
  const std::string script = mount.value() + " -t tmpfs kiv-no-proc /proc && exec \"$0\" \"$@\"";
  std::string why;
  // Without the privilege for a mount namespace, one in a user namespace of
  // its own, where this user is root.
  for (const std::vector<std::string>& flags :
       {std::vector<std::string>{"-m"}, std::vector<std::string>{"-U", "-r", "-m"}}) {
    std::vector<std::string> args = flags;
    args.insert(args.end(), {"--", "/bin/sh", "-c", script});
    std::vector<std::string> probe = args;
    probe.insert(probe.end(), {"/bin/sh", "-c", "test ! -e /proc/self"});
    Result<kivtest::Finished> tried = kivtest::runProgram(unshare.value(), {.args = probe});
    if (tried.ok() && tried.value().exitCode == 0) {
      args.insert(args.begin(), unshare.value());
      return args;
    }
    why = tried.ok() ? tried.value().err : tried.error().message();
  }
  return Error("no mount namespace with an empty /proc can be made here: " + why);
}

void LauncherTree::launch(const char* mode, const char* prefix,
                          const std::vector<std::string>& unshare, Launched& launched) {
  std::filesystem::remove(pidFile());
  std::string program = app_ + "/kiv-desktop";
  std::vector<std::string> args{"-no-open", "-port", std::to_string(port_)};
  if (!unshare.empty()) {
    args.insert(args.begin(), program);
    args.insert(args.begin(), unshare.begin() + 1, unshare.end());
    program = unshare.front();
  }
  const std::string startedFile = home_.join(std::string(mode) + ".txt");
  std::filesystem::remove(startedFile);
  Result<std::unique_ptr<kivtest::Child>> started =
      kivtest::Child::start(program, {.args = args, .env = launcherEnv(mode, startedFile)});
  ASSERT_TRUE(started.ok()) << started.error().message();
  launched.launcher = std::move(started).value();
  kivtest::Child& launcher = *launched.launcher;
  ASSERT_TRUE(launcher.waitForOutput("Kiv 已启动", 30s)) << launcher.out() << launcher.err();
  launched.service = std::atoi(kivtest::readWholeFile(pidFile()).c_str());
  ASSERT_GT(launched.service, 0);
  launched.descendants = startedPids(startedFile, prefix);
  ASSERT_FALSE(launched.descendants.empty());
  launched.guardian = parentOf(launched.service);
  ASSERT_GT(launched.guardian, 1);
}

void LauncherTree::interruptAndCheck(const InterruptCase& c, bool stopGuardian,
                                     const std::vector<std::string>& unshare) {
  SCOPED_TRACE(c.mode);
  Launched launched;
  ASSERT_NO_FATAL_FAILURE(launch(c.mode, c.prefix, unshare, launched));
  kivtest::Child& launcher = *launched.launcher;
  const int service = launched.service;
  const int guardian = launched.guardian;
  const std::vector<int>& descendants = launched.descendants;
  if (stopGuardian) {
    ASSERT_EQ(::kill(guardian, SIGSTOP), 0);
    ASSERT_TRUE(kivtest::pollUntil(10s, [&] { return isStopped(guardian); }));
  }

  const auto before = std::chrono::steady_clock::now();
  launcher.interrupt();
  EXPECT_EQ(launcher.wait(kStoppedServiceWait + kReleaseLimit), std::optional<int>(0))
      << launcher.out() << launcher.err();
  std::cout << "[          ] " << c.mode << ": the launcher ended "
            << std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - before)
                   .count()
            << " ms after the interrupt\n";
  EXPECT_EQ(launcher.err(), "");

  std::vector<int> all = descendants;
  all.push_back(service);
  all.push_back(guardian);
  const std::vector<int> outOfReach = c.leftOutOfReach ? descendants : std::vector<int>{};
  const std::vector<int> left = leftAfterWaiting(all, outOfReach);
  EXPECT_EQ(left, outOfReach);
  for (const int pid : left) ::kill(pid, SIGKILL);
}

TEST_F(LauncherTree, InterruptWithAStoppedGuardian) {
  for (const InterruptCase& c : {InterruptCase{"children", "grandchild ", false},
                                 InterruptCase{"daemonize", "daemon ", false}}) {
    interruptAndCheck(c, true, {});
  }
}

// pkill -f kiv-desktop, aimed at every process whose command line names the
// launcher: the guardian's names the port it guards, and neither the launcher
// nor its arguments, so the kill reaches the launcher alone, and the guardian
// ends the service's whole tree: its children, its pre-forked workers, a
// daemon in a session of its own.
TEST_F(LauncherTree, KillByCommandLineLeavesNothing) {
  Result<std::string> pkill = findProgramByName("pkill");
  Result<std::string> pgrep = findProgramByName("pgrep");
  ASSERT_TRUE(pkill.ok() && pgrep.ok()) << "pkill and pgrep (procps) are needed";
  struct Kind {
    const char* mode;
    const char* prefix;
  };
  for (const Kind& kind : {Kind{"children", "grandchild "}, Kind{"daemonize", "daemon "},
                           Kind{"prefork", "workers "}}) {
    SCOPED_TRACE(kind.mode);
    Launched launched;
    ASSERT_NO_FATAL_FAILURE(launch(kind.mode, kind.prefix, {}, launched));
    kivtest::Child& launcher = *launched.launcher;
    const int guardian = launched.guardian;
    ASSERT_TRUE(kivtest::waitForHealth("127.0.0.1", port_, 20s));

    EXPECT_EQ(commOf(guardian), std::string(kGuardianProcessName) + "\n");
    const Result<std::vector<std::string>> title = processCommandLine(guardian);
    ASSERT_TRUE(title.ok()) << title.error().message();
    EXPECT_EQ(title.value(), std::vector<std::string>{serviceGuardianTitle(port_)});
    // Whatever runs here, the pattern picks the launcher and not its guardian.
    Result<kivtest::Finished> matching =
        kivtest::runProgram(pgrep.value(), {.args = {"-f", "kiv-desktop"}});
    ASSERT_TRUE(matching.ok()) << matching.error().message();
    std::vector<int> matched;
    std::istringstream ids(matching.value().out);
    for (int pid; ids >> pid;) matched.push_back(pid);
    EXPECT_NE(std::find(matched.begin(), matched.end(), launcher.pid()), matched.end());
    EXPECT_EQ(std::find(matched.begin(), matched.end(), guardian), matched.end());

    // Among this test's children and the launcher's (its guardian is one), so
    // that nothing of another test run is reached.
    Result<kivtest::Finished> killed = kivtest::runProgram(
        pkill.value(), {.args = {"-9", "-f", "-P",
                                 std::to_string(::getpid()) + "," + std::to_string(launcher.pid()),
                                 "kiv-desktop"}});
    ASSERT_TRUE(killed.ok()) << killed.error().message();
    EXPECT_EQ(killed.value().exitCode, 0) << killed.value().err;
    EXPECT_EQ(launcher.wait(20s), std::optional<int>(-SIGKILL));

    std::vector<int> all = launched.descendants;
    all.push_back(launched.service);
    all.push_back(guardian);
    const std::vector<int> left = leftAfterWaiting(all, {});
    EXPECT_EQ(left, std::vector<int>{});
    for (const int pid : left) ::kill(pid, SIGKILL);
    EXPECT_FALSE(kivtest::tryConnect("127.0.0.1", port_).ok());
  }
}

// Ctrl+C to a launcher whose guardian was stopped before its first report:
// the service's exec is held back (the slow_exec shim), so the guardian is
// known to be still waiting for it. The launcher's start stops waiting, the
// guardian, let go on, ends the service's child, and the launcher ends by the
// interrupt at once, leaving nothing: no process, no PID file, no word.
TEST_F(LauncherTree, InterruptBeforeTheGuardiansFirstReport) {
  kivtest::EnvChanges env = launcherEnv("serve", home_.join("serve.txt"));
  env.emplace_back("LD_PRELOAD", kivtest::builtProgram(SLOW_EXEC_PRELOAD));
  env.emplace_back("KIV_TEST_EXEC_DELAY_MS", "60000");
#if defined(__SANITIZE_ADDRESS__)
  // The shim is loaded before the sanitizer's runtime, which is harmless here.
  env.emplace_back("ASAN_OPTIONS", std::getenv("ASAN_OPTIONS") != nullptr
                                       ? std::string(std::getenv("ASAN_OPTIONS")) +
                                             ":verify_asan_link_order=0"
                                       : std::string("verify_asan_link_order=0"));
#endif
  std::filesystem::remove(pidFile());
  Result<std::unique_ptr<kivtest::Child>> started = kivtest::Child::start(
      app_ + "/kiv-desktop", {.args = {"-no-open", "-port", std::to_string(port_)}, .env = env});
  ASSERT_TRUE(started.ok()) << started.error().message();
  kivtest::Child& launcher = *started.value();

  int guardian = -1, child = -1;
  ASSERT_TRUE(kivtest::pollUntil(20s, [&] {
    for (const int pid : childrenOf(launcher.pid())) {
      if (commOf(pid) == std::string(kGuardianProcessName) + "\n") guardian = pid;
    }
    const std::vector<int> guarded = guardian > 0 ? childrenOf(guardian) : std::vector<int>{};
    child = guarded.size() == 1 ? guarded.front() : -1;
    return child > 0;
  })) << launcher.out() << launcher.err();
  ASSERT_EQ(::kill(guardian, SIGSTOP), 0);
  ASSERT_TRUE(kivtest::pollUntil(10s, [&] { return isStopped(guardian); }));
  // The child is still the guardian's fork, so no report has come.
  ASSERT_EQ(commOf(child), std::string(kGuardianProcessName) + "\n");
  EXPECT_EQ(launcher.out(), "");

  const auto before = std::chrono::steady_clock::now();
  launcher.interrupt();
  EXPECT_EQ(launcher.wait(kReleaseLimit + 10s), std::optional<int>(-SIGINT))
      << launcher.out() << launcher.err();
  const auto took = std::chrono::steady_clock::now() - before;
  std::cout << "[          ] the launcher ended "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
            << " ms after the interrupt\n";
  // At once: the guardian ended the tree itself, without being killed after
  // the release's limit.
  EXPECT_LT(took, kReleaseLimit);
  EXPECT_EQ(launcher.out(), "");
  EXPECT_EQ(launcher.err(), "");
  const std::vector<int> left = leftAfterWaiting({guardian, child}, {});
  EXPECT_EQ(left, std::vector<int>{});
  for (const int pid : left) ::kill(pid, SIGKILL);
  EXPECT_FALSE(std::filesystem::exists(pidFile()));
}

TEST_F(LauncherTree, InterruptWithoutProc) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer runtimes of this build read /proc themselves (LeakSanitizer "
                  "stops the launcher with a fatal error without it)";
#endif
  Result<std::vector<std::string>> unshare = withoutProc();
  if (!unshare.ok()) GTEST_SKIP() << unshare.error().message();
  for (const InterruptCase& c : {InterruptCase{"prefork", "workers ", false},
                                 InterruptCase{"daemonize", "daemon ", true}}) {
    interruptAndCheck(c, false, unshare.value());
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
  Result<void> r = killProcessById(0x3FFFFFFC);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "kill: No such process");
}

}  // namespace
}  // namespace kiv::desktop
