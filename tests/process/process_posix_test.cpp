#include "internal/foundation/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "internal/foundation/other_process.h"
#include "internal/foundation/posix.h"
#include "internal/foundation/stop_request.h"
#include "tests/process/process_test_support.h"
#include "tests/support/poll.h"
#include "tests/support/process_state.h"
#include "tests/support/temp_dir.h"

namespace kivtest {
namespace {

using kiv::ExitStatus;

/// Whether the process runs: it exists and is not a zombie waiting for a
/// parent that never reaps it.
bool isRunning(int pid) { return !processGone(pid); }

/// Whether the process stops running within `timeout` (it closes its files a
/// moment before it becomes a zombie).
bool stopsRunning(int pid, std::chrono::milliseconds timeout = 30s) {
  return kivtest::pollUntil(timeout, [pid] { return !isRunning(pid); }, 5ms);
}


/// Whether the id names no process at all, not even an unreaped one.
bool reaped(int pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

/// Whether the process is reaped within `timeout`.
bool becomesReaped(int pid, std::chrono::milliseconds timeout = 30s) {
  return kivtest::pollUntil(timeout, [pid] { return reaped(pid); }, 5ms);
}

kiv::ProcessOptions guardedOptions(std::vector<std::string> args) {
  kiv::ProcessOptions options = helperOptions(std::move(args));
  options.treeBinding.guardTree = true;
  options.treeBinding.ownGroup = true;
  options.treeBinding.killOnParentDeath = true;
  return options;
}

int childPidFrom(const std::string& text) {
  const size_t at = text.find("child ");
  return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 6);
}

TEST(ProcessPosix, StartFailuresNameTheirCause) {
  TempDir dir;
  const std::string notExecutable = dir.writeFile("plain.txt", "text");
  struct Case {
    std::string program;
    std::string workDir;
    std::string error;
  };
  const Case cases[] = {
      {dir.join("missing"), "", "execve: No such file or directory"},
      {notExecutable, "", "execve: Permission denied"},
      {helperProgram(), dir.join("no-such-dir"), "chdir: No such file or directory"},
  };
  for (const bool guarded : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.error + (guarded ? " (guarded tree)" : ""));
      kiv::ProcessOptions options = guarded ? guardedOptions({"exit", "0"}) : helperOptions({"exit", "0"});
      options.program = c.program;
      options.workDir = c.workDir;
      const kiv::Result<kiv::Process> started = kiv::Process::start(options);
      ASSERT_FALSE(started.ok());
      EXPECT_EQ(started.error().message(), c.error);
    }
  }
}

TEST(ProcessPosix, KillEndsTheChildWithSigkill) {
  for (const bool guarded : {false, true}) {
    SCOPED_TRACE(guarded ? "guarded tree" : "plain");
    Started child(guarded ? guardedOptions({"sleep", "60000"}) : helperOptions({"sleep", "60000"}));
    ASSERT_TRUE(child.ok());
    ASSERT_TRUE(child.process().kill().ok());
    const kiv::Result<ExitStatus> status = child.process().wait();
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status.value().signal, SIGKILL);
    EXPECT_EQ(status.value().code, 0u);
    EXPECT_EQ(kiv::signalDescription(status.value().signal), "killed");
  }
}

// The guardian sits between the caller and the child; what the caller sees
// of the child is the same: its id, output, exit code, death by signal.
TEST(ProcessPosix, GuardedChildLooksLikeAnyChild) {
  Started exited(guardedOptions({"interleave", "2"}));
  ASSERT_TRUE(exited.ok());
  const auto end = exited.finish();
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->first.success());
  EXPECT_EQ(end->second, "out 0\nerr 0\nout 1\nerr 1\n");

  Started failed(guardedOptions({"exit", "3"}));
  ASSERT_TRUE(failed.ok());
  const kiv::Result<ExitStatus> code = failed.process().wait();
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(code.value().code, 3u);
  EXPECT_EQ(code.value().signal, 0);

  Started crashed(guardedOptions({"sleep", "60000"}));
  ASSERT_TRUE(crashed.ok());
  EXPECT_FALSE(crashed.process().tryWait());
  ASSERT_EQ(::kill(crashed.process().pid(), SIGSEGV), 0);
  const std::optional<ExitStatus> segv = waitEnd(crashed.process());
  ASSERT_TRUE(segv);
  EXPECT_EQ(segv->signal, SIGSEGV);
}

// A daemon (a session of its own, its parent gone) is still part of the tree:
// once the tree is ended, or its owner dropped, it is gone and reaped.
TEST(ProcessPosix, GuardedTreeEndsADaemonOfTheChild) {
  for (const bool dropOwner : {false, true}) {
    SCOPED_TRACE(dropOwner ? "owner destroyed" : "killGroup");
    kiv::Result<kiv::Process> started =
        kiv::Process::start(guardedOptions({"daemon", "60000"}));
    ASSERT_TRUE(started.ok()) << started.error().message();
    std::optional<kiv::Process> process = std::move(started).value();
    const int pid = process->pid();
    Collector output(*process->takeOutput());
    ASSERT_TRUE(output.waitFor("\n", 30s));
    const int daemon = childPidFrom(output.text());
    ASSERT_GT(daemon, 0) << output.text();
    EXPECT_TRUE(isRunning(daemon));
    EXPECT_NE(::getsid(daemon), ::getsid(pid));
    const int guardian = parentOf(pid);
    EXPECT_NE(guardian, ::getpid());
    EXPECT_EQ(parentOf(daemon), guardian);

    if (dropOwner) {
      process.reset();
    } else {
      ASSERT_TRUE(process->killGroup().ok());
      const kiv::Result<ExitStatus> end = process->wait();
      ASSERT_TRUE(end.ok());
      EXPECT_EQ(end.value().signal, SIGKILL);
      EXPECT_TRUE(process->killGroup().ok());
      EXPECT_TRUE(process->kill().ok());
    }
    EXPECT_TRUE(reaped(daemon));
    EXPECT_TRUE(reaped(pid));
    EXPECT_TRUE(reaped(guardian));
    EXPECT_TRUE(output.waitClosed(30s));
  }
}

// Signals to the guardian, from the child's tree or anywhere, do not end it:
// only SIGKILL can. (Were it gone, the daemon would outlive killGroup.)
TEST(ProcessPosix, GuardianOutlivesEverySignalButSigkill) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer's runtime starts a thread of its own in a forked child,
  // the guardian included. A signal sent to the process may be taken by that
  // thread, whose mask the guardian never set, and glibc's two internal
  // signals cannot be ignored: SIGRTMIN then ends the guardian. Only builds
  // with that runtime have a second thread there.
  GTEST_SKIP() << "the guardian of a ThreadSanitizer build has the runtime's thread beside it";
#endif
  Started child(guardedOptions({"daemon", "60000"}));
  ASSERT_TRUE(child.ok());
  ASSERT_TRUE(child.output().waitFor("\n", 30s));
  const int daemon = childPidFrom(child.output().text());
  ASSERT_GT(daemon, 0) << child.output().text();
  const int guardian = parentOf(child.process().pid());
  ASSERT_GT(guardian, 1);
  for (int sig = 1; sig <= SIGRTMAX; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    SCOPED_TRACE(sig);
    EXPECT_EQ(::kill(guardian, sig), 0);
  }
  // A fatal signal takes effect only once the guardian runs again, and the
  // child's end is what wakes it next. Only a guardian that has outlived every
  // signal reports that end as it came; one that is gone is taken for one
  // killed outright, and its child for killed with it, by SIGKILL.
  ASSERT_EQ(::kill(child.process().pid(), SIGTERM), 0);
  const kiv::Result<ExitStatus> end = child.process().wait();
  ASSERT_TRUE(end.ok()) << end.error().message();
  EXPECT_EQ(end.value().signal, SIGTERM);
  EXPECT_TRUE(isRunning(guardian));
  ASSERT_TRUE(child.process().killGroup().ok());
  EXPECT_TRUE(reaped(daemon));
}

// The ended child stays unreaped, its id reserved, until the tree is ended;
// other ended descendants are reaped as they end.
// A lock handed to the guardian outlives the caller's copy of it and is let
// go once the whole tree is gone, so that a caller that dies first does not
// let the next one in while the tree still runs.
TEST(ProcessPosix, GuardianHoldsTheLockUntilTheTreeIsGone) {
  kivtest::TempDir dir("guardian-lock");
  const std::string path = dir.join("held.lock");
  const auto lockable = [&] {
    kiv::UniqueFd other(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    EXPECT_TRUE(other.valid());
    return ::flock(other.get(), LOCK_EX | LOCK_NB) == 0;
  };
  kiv::LockHandle held(kiv::UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)));
  ASSERT_TRUE(held.valid());
  ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);

  kiv::ProcessOptions options = guardedOptions({"daemon", "60000"});
  options.treeBinding.guardianHolds = &held;
  kiv::Result<kiv::Process> started = kiv::Process::start(options);
  ASSERT_TRUE(started.ok()) << started.error().message();
  kiv::Process& process = started.value();
  Collector output(*process.takeOutput());
  ASSERT_TRUE(output.waitFor("\n", 30s));
  const int daemon = childPidFrom(output.text());
  ASSERT_GT(daemon, 0) << output.text();

  held.reset();
  EXPECT_FALSE(lockable()) << "the guardian let go of the lock while the tree runs";
  ASSERT_TRUE(process.killGroup().ok());
  EXPECT_TRUE(reaped(daemon));
  EXPECT_TRUE(lockable()) << "the lock outlived the tree";
}

TEST(ProcessPosix, GuardianKeepsTheChildsIdAndReapsTheRest) {
  Started child(guardedOptions({"daemon", "60000"}));
  ASSERT_TRUE(child.ok());
  ASSERT_TRUE(child.output().waitFor("\n", 30s));
  const int daemon = childPidFrom(child.output().text());
  ASSERT_GT(daemon, 0) << child.output().text();
  ASSERT_EQ(::kill(daemon, SIGKILL), 0);
  EXPECT_TRUE(becomesReaped(daemon));

  const int pid = child.process().pid();
  ASSERT_TRUE(child.process().kill().ok());
  const kiv::Result<ExitStatus> end = child.process().wait();
  ASSERT_TRUE(end.ok());
  EXPECT_EQ(end.value().signal, SIGKILL);
  EXPECT_TRUE(stopsRunning(pid));
  EXPECT_FALSE(reaped(pid));
  EXPECT_TRUE(child.process().kill().ok());
  ASSERT_TRUE(child.process().killGroup().ok());
  EXPECT_TRUE(reaped(pid));
}

// The guardian has a group and a name of its own, so that what is aimed at
// its owner by group or by name does not reach it.
TEST(ProcessPosix, GuardianHasAGroupAndANameOfItsOwn) {
  Started child(guardedOptions({"sleep", "60000"}));
  ASSERT_TRUE(child.ok());
  const int guardian = parentOf(child.process().pid());
  ASSERT_GT(guardian, 1);
  EXPECT_EQ(::getpgid(guardian), guardian);
  EXPECT_NE(::getpgid(guardian), ::getpgrp());
  std::ifstream comm("/proc/" + std::to_string(guardian) + "/comm");
  std::string name;
  std::getline(comm, name);
  EXPECT_EQ(name, kiv::kGuardianProcessName);
  EXPECT_EQ(::getpgid(child.process().pid()), child.process().pid());
}

// The guardian is a fork of its caller, yet its command line is its own
// title, or its name, never the caller's arguments: what is aimed at the
// caller by its command line (pkill -f) does not reach it.
TEST(ProcessPosix, GuardianShowsItsTitleNotTheCallersCommandLine) {
  for (const std::string& title : {std::string(), std::string("kiv-guardian port 30141")}) {
    SCOPED_TRACE(title.empty() ? "no title" : title);
    kiv::ProcessOptions options = guardedOptions({"sleep", "60000"});
    options.treeBinding.guardianTitle = title;
    Started child(options);
    ASSERT_TRUE(child.ok());
    const int guardian = parentOf(child.process().pid());
    ASSERT_GT(guardian, 1);
    const kiv::Result<std::vector<std::string>> line = kiv::processCommandLine(guardian);
    ASSERT_TRUE(line.ok()) << line.error().message();
    EXPECT_EQ(line.value(),
              std::vector<std::string>{title.empty() ? kiv::kGuardianProcessName : title});
    EXPECT_EQ(readWholeFile("/proc/" + std::to_string(guardian) + "/comm"),
              std::string(kiv::kGuardianProcessName) + "\n");
    // The child's own is untouched.
    const kiv::Result<std::vector<std::string>> own =
        kiv::processCommandLine(child.process().pid());
    ASSERT_TRUE(own.ok()) << own.error().message();
    EXPECT_EQ(own.value(), (std::vector<std::string>{helperProgram(), "sleep", "60000"}));
  }
}

// A caller whose argument area is small: the title goes on into the
// environment area behind it, and where the two together are too small (or
// the title is a page or longer), the guardian shows its name instead, cut to
// the room there is. A title is shown whole or not at all.
TEST(ProcessPosix, GuardianTitleInSmallAreas) {
  struct Case {
    const char* name;
    std::string argv0;
    long length;
    std::vector<std::string> environment;
    std::string shown;
  };
  const std::string titleOf30 = std::string(29, 't') + "9";
  // The helper runs with the argument area "<argv0>\0T\0<length>\0".
  const Case cases[] = {
      {"within the argument area", "a", 3, {}, "tt9"},
      {"filling the argument area", "a", 5, {}, "tttt9"},
      {"on into the environment area", "a", 30, {"E=" + std::string(60, 'e')}, titleOf30},
      {"too long: the name", std::string(20, 'a'), 30, {}, kiv::kGuardianProcessName},
      {"too long for the name too: part of it", "a", 30, {}, "kiv-gu"},
      {"a page or longer: the name", "a", 5000, {"E=" + std::string(6000, 'e')},
       kiv::kGuardianProcessName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"retitle", std::to_string(c.length), c.argv0};
    args.insert(args.end(), c.environment.begin(), c.environment.end());
    Started helper(helperOptions(args));
    ASSERT_TRUE(helper.ok());
    ASSERT_TRUE(helper.output().waitFor("\n", 30s)) << helper.output().text();
    const int child = childPidFrom(helper.output().text());
    ASSERT_GT(child, 0) << helper.output().text();
    const int guardian = parentOf(child);
    ASSERT_GT(guardian, 1);
    const kiv::Result<std::vector<std::string>> line = kiv::processCommandLine(guardian);
    ASSERT_TRUE(line.ok()) << line.error().message();
    EXPECT_EQ(line.value(), std::vector<std::string>{c.shown});
    // The caller's is its own.
    const kiv::Result<std::vector<std::string>> caller =
        kiv::processCommandLine(helper.process().pid());
    ASSERT_TRUE(caller.ok()) << caller.error().message();
    EXPECT_EQ(caller.value(), (std::vector<std::string>{c.argv0, "T", std::to_string(c.length)}));
    // Ended with its caller.
    ASSERT_TRUE(helper.process().kill().ok());
    EXPECT_TRUE(stopsRunning(child));
    EXPECT_TRUE(stopsRunning(guardian));
  }
}

// The processes whose parent is this process.
std::vector<int> childrenOfThisProcess() {
  std::vector<int> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (parentOf(std::stoi(name)) == ::getpid()) children.push_back(std::stoi(name));
  }
  return children;
}

// A request to end that came before the child's start cuts the start short:
// it fails with kStartAbandoned, and the guardian and the child are gone.
TEST(ProcessPosix, RequestToEndAbandonsTheStart) {
  const std::vector<int> children = childrenOfThisProcess();
  kiv::StopRequest request;
  request.post(kiv::StopSignal::interrupt);
  kiv::ProcessOptions abandoned = guardedOptions({"sleep", "60000"});
  abandoned.abandonStartOn = &request;
  const auto before = std::chrono::steady_clock::now();
  const kiv::Result<kiv::Process> started = kiv::Process::start(abandoned);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().message(), kiv::kStartAbandoned);
  // The guardian ended the tree itself, without being killed after the limit.
  EXPECT_LT(std::chrono::steady_clock::now() - before, abandoned.treeBinding.guardianEndLimit);
  // The guardian is reaped, and it reaped its child before it ended.
  EXPECT_EQ(childrenOfThisProcess(), children);

  // Without a request the start goes on as ever.
  kiv::StopRequest quiet;
  kiv::ProcessOptions options = guardedOptions({"exit", "4"});
  options.abandonStartOn = &quiet;
  Started child(options);
  ASSERT_TRUE(child.ok());
  const kiv::Result<ExitStatus> end = child.process().wait();
  ASSERT_TRUE(end.ok());
  EXPECT_EQ(end.value().code, 4u);
}

// killGroup waits for a guardian that does not end (stopped by a debugger,
// where SIGCONT does not help) only up to the limit; then the owner kills the
// child and its group itself, and the guardian.
TEST(ProcessPosix, KillGroupIsBoundedWhenTheGuardianDoesNotEnd) {
  kiv::ProcessOptions options = guardedOptions({"spawn", "sleep", "60000"});
  options.treeBinding.guardianEndLimit = 500ms;
  Started child(options);
  ASSERT_TRUE(child.ok());
  ASSERT_TRUE(child.output().waitFor("\n", 30s));
  const int grandchild = childPidFrom(child.output().text());
  ASSERT_GT(grandchild, 0) << child.output().text();
  const int pid = child.process().pid();
  const int guardian = parentOf(pid);
  ASSERT_GT(guardian, 1);

  Started tracer(helperOptions({"trace", std::to_string(guardian)}));
  ASSERT_TRUE(tracer.ok());
  ASSERT_TRUE(tracer.output().waitFor("\n", 30s));
  if (tracer.output().text() != "traced\n") GTEST_SKIP() << tracer.output().text();
  ASSERT_TRUE(kivtest::pollUntil(10s, [&] {
    std::ifstream stat("/proc/" + std::to_string(guardian) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 't';
  }));

  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(child.process().killGroup().ok());
  const auto took = std::chrono::steady_clock::now() - before;
  EXPECT_GE(took, options.treeBinding.guardianEndLimit);
  EXPECT_LT(took, options.treeBinding.guardianEndLimit + kiv::kKillWaitLimit + 5s);
  EXPECT_TRUE(stopsRunning(pid));
  EXPECT_TRUE(stopsRunning(grandchild));
  EXPECT_TRUE(stopsRunning(guardian));
  ASSERT_TRUE(tracer.process().kill().ok());
}

TEST(ProcessPosix, SignalsOnlyWhileTheEndIsUnobserved) {
  // Without a group of its own the child's id names no process group, so a
  // group signal that was really sent fails; after wait() none is sent.
  Started child(helperOptions({"exit", "0"}));
  ASSERT_TRUE(child.ok());
  const kiv::Result<void> before = child.process().killGroup();
  ASSERT_FALSE(before.ok());
  EXPECT_EQ(before.error().message(), "kill: No such process");
  ASSERT_TRUE(child.process().wait().ok());
  EXPECT_TRUE(child.process().killGroup().ok());
  EXPECT_TRUE(child.process().kill().ok());
  EXPECT_TRUE(child.process().wait().value().success());
}

TEST(ProcessPosix, KillGroupReachesTheGrandchild) {
  kiv::ProcessOptions options = helperOptions({"spawn", "sleep", "60000"});
  options.treeBinding.ownGroup = true;
  Started child(options);
  ASSERT_TRUE(child.ok());
  ASSERT_TRUE(child.output().waitFor("\n", 30s));
  const int grandchild = childPidFrom(child.output().text());
  ASSERT_GT(grandchild, 0) << child.output().text();
  EXPECT_TRUE(isRunning(grandchild));

  ASSERT_TRUE(child.process().killGroup().ok());
  const auto end = child.finish();  // the grandchild held the pipe too
  ASSERT_TRUE(end) << "grandchild " << grandchild << " still runs";
  EXPECT_EQ(end->first.signal, SIGKILL);
  EXPECT_TRUE(stopsRunning(grandchild));
}

TEST(ProcessPosix, KillOnParentDeathEndsTheChildWithItsParent) {
  for (const bool pdeath : {true, false}) {
    SCOPED_TRACE(pdeath ? "with parent-death signal" : "without");
    std::vector<std::string> args{"spawn"};
    if (pdeath) args.push_back("--pdeath");
    args.insert(args.end(), {"sleep", "60000"});
    Started parent(helperOptions(args));
    ASSERT_TRUE(parent.ok());
    ASSERT_TRUE(parent.output().waitFor("\n", 30s));
    const int grandchild = childPidFrom(parent.output().text());
    ASSERT_GT(grandchild, 0) << parent.output().text();

    ASSERT_TRUE(parent.process().kill().ok());
    ASSERT_TRUE(parent.process().wait().ok());
    if (pdeath) {
      // The grandchild held the pipe: its end closes it.
      EXPECT_TRUE(parent.output().waitClosed(30s)) << "grandchild " << grandchild << " still runs";
      EXPECT_TRUE(stopsRunning(grandchild));
    } else {
      EXPECT_TRUE(isRunning(grandchild));
      ASSERT_TRUE(kiv::killProcessById(grandchild).ok());
      EXPECT_TRUE(parent.output().waitClosed(30s));
    }
  }
}

TEST(ProcessPosix, KillProcessByIdOfNoProcess) {
  for (const int64_t pid : {int64_t{0x7ffffff0}, int64_t{0}, int64_t{-1}}) {
    SCOPED_TRACE(pid);
    const kiv::Result<void> r = kiv::killProcessById(pid);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "kill: No such process");
  }
}

TEST(ProcessPosix, SignalDescriptions) {
  const std::pair<int, std::string> cases[] = {
      {SIGKILL, "killed"}, {SIGSEGV, "segmentation fault"}, {SIGTERM, "terminated"},
      {SIGINT, "interrupt"}, {200, "signal 200"},
  };
  for (const auto& [signal, text] : cases) EXPECT_EQ(kiv::signalDescription(signal), text);
}

TEST(ProcessPosix, ChildStartsWithDefaultSignalsEvenWhenTheCallerBlocksThem) {
  sigset_t block, previous;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &previous), 0);
  Started child(helperOptions({"sleep", "60000"}));
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &previous, nullptr), 0);
  ASSERT_TRUE(child.ok());
  ASSERT_EQ(::kill(child.process().pid(), SIGTERM), 0);
  const std::optional<ExitStatus> end = waitEnd(child.process());
  ASSERT_TRUE(end);
  EXPECT_EQ(end->signal, SIGTERM);
}

// The launcher ignores SIGPIPE; what it starts must not inherit that.
TEST(ProcessPosix, ChildStartsWithSigpipeByDefaultEvenWhenTheCallerIgnoresIt) {
  for (const bool guarded : {false, true}) {
    SCOPED_TRACE(guarded ? "guarded" : "plain");
    void (*previous)(int) = std::signal(SIGPIPE, SIG_IGN);
    kiv::ProcessOptions options =
        guarded ? guardedOptions({"sleep", "60000"}) : helperOptions({"sleep", "60000"});
    Started child(std::move(options));
    std::signal(SIGPIPE, previous);
    ASSERT_TRUE(child.ok());
    ASSERT_EQ(::kill(child.process().pid(), SIGPIPE), 0);
    const std::optional<ExitStatus> end = waitEnd(child.process());
    ASSERT_TRUE(end);
    EXPECT_EQ(end->signal, SIGPIPE);
  }
}

}  // namespace
}  // namespace kivtest
