#include "internal/foundation/process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include "tests/process/process_test_support.h"
#include "tests/support/temp_dir.h"

namespace kivtest {
namespace {

using kiv::ExitStatus;

/// Whether the process runs: it exists and is not a zombie waiting for a
/// parent that never reaps it.
bool isRunning(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

/// Whether the process stops running within `timeout` (it closes its files a
/// moment before it becomes a zombie).
bool stopsRunning(int pid, std::chrono::milliseconds timeout = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (isRunning(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    kiv::ProcessOptions options = helperOptions({"exit", "0"});
    options.program = c.program;
    options.workDir = c.workDir;
    const kiv::Result<std::unique_ptr<kiv::Process>> started = kiv::Process::start(options);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().message(), c.error);
  }
}

TEST(ProcessPosix, KillEndsTheChildWithSigkill) {
  Started child(helperOptions({"sleep", "60000"}));
  ASSERT_TRUE(child.ok());
  ASSERT_TRUE(child.process().kill().ok());
  const kiv::Result<ExitStatus> status = child.process().wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status.value().signal, SIGKILL);
  EXPECT_EQ(status.value().code, 0u);
  EXPECT_EQ(kiv::signalDescription(status.value().signal), "killed");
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
  options.ownGroup = true;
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

}  // namespace
}  // namespace kivtest
