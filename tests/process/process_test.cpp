/*
 * Starts a helper program through kiv::Process and compares what the child saw with what the
 * parent asked for, then checks what the parent learns about the child's end. Most tests hold the
 * child in a Started, whose collector drains the pipe from the start, and call finish() to get the
 * exit status and the whole text together. Tests that need two pipes, or none, call Process::start
 * themselves, because Started takes only the output pipe. Children told to sleep for 60000 ms are
 * meant to be ended by kill, either in the test or in Started's destructor.
 */
#include "internal/foundation/process.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "internal/foundation/env.h"
#include "internal/foundation/other_process.h"
#include "tests/process/process_test_support.h"
#include "tests/support/poll.h"
#include "tests/support/temp_dir.h"

namespace kivtest {
namespace {

using kiv::ExitStatus;
using kiv::OutputMode;

TEST(Process, ArgumentsArriveIntact) {
  // The first argument picks the helper's mode; the others each strain quoting in their own way: a
  // space, quotes, non-ASCII text, an empty string, trailing backslashes, a tab and shell
  // operators.
  Started child(helperOptions({"args", "two words", R"(say "hi")", "中文 参数", "", R"(C:\dir\)",
                               R"(end\\)", "tab\there", "a&b|c<d>e^f%g%!"}));
  ASSERT_TRUE(child.ok());
  const auto end = child.finish();
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->first.success());
  // The helper prints each argument quoted and escaped on a line of its own. The two backslashes
  // that end `end\\` therefore come back as four, and the literal here doubles those again.
  EXPECT_EQ(end->second,
            "\"two words\"\n"
            "\"say \\\"hi\\\"\"\n"
            "\"中文 参数\"\n"
            "\"\"\n"
            "\"C:\\\\dir\\\\\"\n"
            "\"end\\\\\\\\\"\n"
            "\"tab\\there\"\n"
            "\"a&b|c<d>e^f%g%!\"\n");
}

TEST(Process, RunsInTheGivenWorkingDirectory) {
  // The non-ASCII name checks that the path survives on its way into the child as well as back out
  // through the pipe.
  TempDir dir("kiv-process-工作目录");
  kiv::ProcessOptions options = helperOptions({"cwd"});
  options.workDir = dir.path();
  Started child(options);
  ASSERT_TRUE(child.ok());
  const auto end = child.finish();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->second, dir.path() + "\n");
}

TEST(Process, PassesTheGivenEnvironmentOrTheCallersOwn) {
  // Set in this process itself, so that a child shows it only if it really inherits the caller's
  // environment.
  ASSERT_TRUE(kiv::setEnv("KIV_PROCESS_TEST_PARENT", "from parent").ok());
  std::vector<std::string> explicitEnvironment;
  for (const std::string& entry : kiv::environmentEntries()) {
    // The entry just set is left out, so the explicit case proves that the list replaces the
    // caller's environment and is not added to it.
    if (!entry.starts_with("KIV_PROCESS_TEST_PARENT=")) explicitEnvironment.push_back(entry);
  }
  explicitEnvironment.push_back("KIV_PROCESS_TEST_CHILD=värde 值");

  struct Case {
    std::string name;
    // nullopt and an empty list mean different things: the first inherits the caller's variables,
    // the second gives the child none.
    std::optional<std::vector<std::string>> environment;
    std::string output;
  };
  const Case cases[] = {
      {"explicit", explicitEnvironment, "<unset>\nvärde 值\n"},
      {"inherited", std::nullopt, "from parent\n<unset>\n"},
      // Nothing at all, not the caller's.
      {"empty", std::vector<std::string>{}, "<unset>\n<unset>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kiv::ProcessOptions options =
        helperOptions({"env", "KIV_PROCESS_TEST_PARENT", "KIV_PROCESS_TEST_CHILD"});
    options.environment = c.environment;
    Started child(options);
    ASSERT_TRUE(child.ok());
    const auto end = child.finish();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->second, c.output);
  }
  ASSERT_TRUE(kiv::unsetEnv("KIV_PROCESS_TEST_PARENT").ok());
}

TEST(Process, StandardInputIsAtEndOfFileAtOnce) {
  // helperOptions leaves the stdin mode alone, so this checks the default: the child's read ends
  // with nothing instead of waiting for the caller's input.
  Started child(helperOptions({"stdin"}));
  ASSERT_TRUE(child.ok());
  const auto end = child.finish();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->second, "read 0 bytes\n");
}

TEST(Process, MergedPipeKeepsTheOrderOfBothStreams) {
  Started child(helperOptions({"interleave", "200"}));
  ASSERT_TRUE(child.ok());
  const auto end = child.finish();
  ASSERT_TRUE(end);
  // 200 rounds make 400 lines that must alternate strictly. That order can only be checked because
  // both streams share one pipe; two pipes would lose it.
  std::string expected;
  for (int i = 0; i < 200; ++i) {
    expected += "out " + std::to_string(i) + "\nerr " + std::to_string(i) + "\n";
  }
  EXPECT_EQ(end->second, expected);
}

TEST(Process, SeparatePipesKeepTheStreamsApart) {
  kiv::Result<kiv::Process> started =
      kiv::Process::start(helperOptions({"interleave", "3"}, OutputMode::separatePipes));
  ASSERT_TRUE(started.ok()) << started.error().message();
  kiv::Process& process = started.value();
  // Each pipe gets its own reading thread, so the child cannot block on a full pipe while the test
  // waits for the other one.
  Collector out(*process.takeOutput());
  Collector err(*process.takeError());
  // A pipe can be taken once; afterwards the process has none left to give.
  EXPECT_EQ(process.takeOutput(), std::nullopt);
  // waitClosed gives nullopt on a timeout, which compares unequal to the text, so a pipe that
  // stays open fails here.
  EXPECT_EQ(out.waitClosed(), "out 0\nout 1\nout 2\n");
  EXPECT_EQ(err.waitClosed(), "err 0\nerr 1\nerr 2\n");
  const kiv::Result<ExitStatus> status = process.wait();
  ASSERT_TRUE(status.ok());
  EXPECT_TRUE(status.value().success());
}

TEST(Process, NullAndInheritedOutputGiveNoPipes) {
  for (const OutputMode mode : {OutputMode::null, OutputMode::inherit}) {
    kiv::Result<kiv::Process> started =
        kiv::Process::start(helperOptions({"exit", "0"}, mode));
    ASSERT_TRUE(started.ok()) << started.error().message();
    EXPECT_EQ(started.value().takeOutput(), std::nullopt);
    EXPECT_EQ(started.value().takeError(), std::nullopt);
    EXPECT_TRUE(waitEnd(started.value()));
  }
}

TEST(Process, ReportsTheExitCode) {
  // 0 is the only success, and 255 is the highest code that a POSIX exit status can carry.
  for (const uint32_t code : {0u, 3u, 255u}) {
    SCOPED_TRACE(code);
    Started child(helperOptions({"exit", std::to_string(code)}));
    ASSERT_TRUE(child.ok());
    const kiv::Result<ExitStatus> status = child.process().wait();
    ASSERT_TRUE(status.ok()) << status.error().message();
    EXPECT_EQ(status.value().code, code);
    EXPECT_EQ(status.value().signal, 0);
    EXPECT_EQ(status.value().success(), code == 0);
    // Asked again, the answer is the same.
    EXPECT_EQ(child.process().wait().value().code, code);
    EXPECT_EQ(child.process().tryWait()->code, code);
  }
}

TEST(Process, SeveralWaitersAndAKillerAgreeOnTheEnd) {
  Started child(helperOptions({"sleep", "60000"}));
  ASSERT_TRUE(child.ok());
  EXPECT_FALSE(child.process().tryWait());
  std::vector<std::thread> waiters;
  // Sized before the threads start and not resized later, since each thread keeps a reference to
  // its slot. Each writes only its own slot and the slots are read after the joins, so no lock is
  // needed.
  std::vector<std::optional<ExitStatus>> seen(3);
  for (auto& slot : seen) {
    waiters.emplace_back([&child, &slot] {
      kiv::Result<ExitStatus> status = child.process().wait();
      // A failed wait leaves the slot empty, which the check after the joins reports on the test's
      // own thread.
      if (status.ok()) slot = status.value();
    });
  }
  // Nothing makes sure that the waiters are already inside wait() by now. Whether one enters
  // before or after the kill, it has to see the same end.
  ASSERT_TRUE(child.process().kill().ok());
  for (std::thread& t : waiters) t.join();
  const std::optional<ExitStatus> end = waitEnd(child.process());
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->success());
  for (const auto& s : seen) {
    ASSERT_TRUE(s);
    EXPECT_EQ(s->code, end->code);
    EXPECT_EQ(s->signal, end->signal);
  }
  // Once the end is known, kill does nothing and succeeds.
  EXPECT_TRUE(child.process().kill().ok());
  EXPECT_TRUE(child.process().killGroup().ok());
}

TEST(Process, ReadsTheCommandLineOfARunningChild) {
  Started child(helperOptions({"sleep", "60000", "two words", "中文", ""}));
  ASSERT_TRUE(child.ok());
  // The start returns once the exec has begun; the kernel shows the new
  // program's arguments a moment later.
  const std::vector<std::string> want = {helperProgram(), "sleep", "60000", "two words", "中文", ""};
  // Starts out as an error, so the check below cannot pass unless a command line was really read.
  kiv::Result<std::vector<std::string>> line = kiv::Error("not read yet");
  kivtest::pollUntil(
      std::chrono::seconds(10),
      [&] {
        line = kiv::processCommandLine(child.process().pid());
        // A read error ends the polling at once, while a command line that differs is read again.
        // After a timeout the last one read is compared below, so the failure shows it.
        return !line.ok() || line.value() == want;
      },
      std::chrono::milliseconds(5));
  ASSERT_TRUE(line.ok()) << line.error().message();
  EXPECT_EQ(line.value(), want);
}

TEST(Process, EnvironmentEntriesHoldTheCallersVariables) {
  // The value contains an equals sign itself, so the entry must keep everything after the first
  // one.
  ASSERT_TRUE(kiv::setEnv("KIV_PROCESS_TEST_ENTRY", "x=y 值").ok());
  const std::vector<std::string> entries = kiv::environmentEntries();
  EXPECT_NE(std::find(entries.begin(), entries.end(), "KIV_PROCESS_TEST_ENTRY=x=y 值"),
            entries.end());
  ASSERT_TRUE(kiv::unsetEnv("KIV_PROCESS_TEST_ENTRY").ok());
}

}  // namespace
}  // namespace kivtest
