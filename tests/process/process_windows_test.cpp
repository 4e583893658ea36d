/*
 * Checks how processes start and end on Windows: the messages of failed starts, full exit codes,
 * kills, job objects and batch files run through cmd.exe. Where a whole process tree must end, the
 * test makes a kill-on-close job, passes its handle in treeBinding.windowsJob, and later resets
 * its own handle, which ends the processes in the job. Expected error texts are built with
 * systemMessage, so the same checks hold under Windows and Wine.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/foundation/fs.h"
#include "internal/foundation/other_process.h"
#include "internal/foundation/process.h"
#include "internal/foundation/win32.h"
#include "internal/foundation/windows_command_line.h"
#include "tests/process/process_test_support.h"
#include "tests/support/temp_dir.h"

namespace kivtest {
namespace {

using kiv::ExitStatus;

/// The system's text for `code`, checked to be the documented Windows text or
/// the one Wine gives instead.
std::string systemMessage(DWORD code, const std::string& windows, const std::string& wine) {
  // The actual text is returned, so callers compare with what this system says, while the check
  // below pins it to the two known wordings.
  const std::string text = kiv::windowsErrorMessage(code);
  // EXPECT and not ASSERT, because a gtest ASSERT can only be used in a function that returns
  // void.
  EXPECT_TRUE(text == windows || text == wine) << text;
  return text;
}

/// A job that ends every process in it once its last handle closes; an
/// invalid handle if it could not be made.
kiv::UniqueHandle killOnCloseJob() {
  // Without security attributes the handle is not inheritable, so children do not get a copy that
  // would keep the job open after the test closes its own.
  kiv::UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  // Zeroed first, so that the kill-on-close flag is the only limit set.
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!job.valid() ||
      !SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    // A job without the limit would let its processes live on after the close, so it is dropped
    // and callers need only check valid().
    return kiv::UniqueHandle();
  }
  return job;
}

TEST(ProcessWindows, StartFailuresNameTheirCause) {
  TempDir dir;
  struct Case {
    std::string program;
    std::string workDir;
    std::string error;
  };
  // A name with an extension gets as far as CreateProcessW, while one without is looked up with
  // four extensions and fails with a message of its own. The last case uses a program that exists,
  // so only the directory can be at fault.
  const Case cases[] = {
      {dir.join("missing.exe"), "", "CreateProcessW: " + systemMessage(ERROR_FILE_NOT_FOUND,
                                             "The system cannot find the file specified.",
                                             "File not found.")},
      {dir.join("missing"), "",
       "program \"" + dir.join("missing") + "\" not found with .com, .exe, .bat or .cmd"},
      {helperProgram(), dir.join("no-such-dir"), "CreateProcessW: " + systemMessage(ERROR_DIRECTORY, "The directory name is invalid.",
                                             "Directory name invalid.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    kiv::ProcessOptions options = helperOptions({"exit", "0"});
    options.program = c.program;
    options.workDir = c.workDir;
    const kiv::Result<kiv::Process> started = kiv::Process::start(options);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().message(), c.error);
  }
}

TEST(ProcessWindows, ReportsTheWholeExitCodeAndKillsWithCodeOne) {
  // The code uses all 32 bits. Cut to its low byte it would read 5, and as a signed number it
  // would be negative.
  Started crashed(helperOptions({"exit", "0xC0000005"}));
  ASSERT_TRUE(crashed.ok());
  ASSERT_TRUE(crashed.process().wait().ok());
  EXPECT_EQ(crashed.process().wait().value().code, 0xC0000005u);

  kiv::ProcessOptions options = helperOptions({"sleep", "60000"});
  options.hidden = true;
  options.treeBinding.ownGroup = true;
  Started running(options);
  ASSERT_TRUE(running.ok());
  ASSERT_TRUE(running.process().kill().ok());
  const std::optional<ExitStatus> end = waitEnd(running.process());
  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, 1u);
}

TEST(ProcessWindows, KillAfterTheEndChangesNothing) {
  // The child's own code, 7, differs from the 1 that a kill leaves behind, so a kill that altered
  // the recorded end would show in the last check.
  Started child(helperOptions({"exit", "7"}));
  ASSERT_TRUE(child.ok());
  ASSERT_TRUE(child.process().wait().ok());
  EXPECT_TRUE(child.process().kill().ok());
  EXPECT_TRUE(child.process().killGroup().ok());
  EXPECT_EQ(child.process().wait().value().code, 7u);
}

TEST(ProcessWindows, KillProcessByIdOfNoProcess) {
  // A high id, zero and a negative number must all fail in OpenProcess with the same message.
  for (const int64_t pid : {int64_t{0x7ffffffc}, int64_t{0}, int64_t{-1}}) {
    SCOPED_TRACE(pid);
    const kiv::Result<void> r = kiv::killProcessById(pid);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              "OpenProcess: " + systemMessage(ERROR_INVALID_PARAMETER,
                                              "The parameter is incorrect.", "Invalid parameter."));
  }
}

TEST(ProcessWindows, ClosingAKillOnCloseJobEndsChildAndGrandchild) {
  kiv::UniqueHandle job = killOnCloseJob();
  ASSERT_TRUE(job.valid());

  kiv::ProcessOptions options = helperOptions({"spawn", "sleep", "60000"});
  // The job travels as a plain number and the test keeps ownership, so the handle must stay open
  // until the child has been started.
  options.treeBinding.windowsJob = reinterpret_cast<std::uintptr_t>(job.get());
  Started child(options);
  ASSERT_TRUE(child.ok());
  EXPECT_TRUE(child.process().inJob());
  // Waits for the first whole line of output, so that the job is not closed before the helper has
  // got going.
  ASSERT_TRUE(child.output().waitFor("\n", 30s)) << child.output().text();

  job.reset();
  // No kill is called, and the 30 s limit is shorter than the 60 s sleep, so only the closing of
  // the job can end the child in time.
  EXPECT_TRUE(waitEnd(child.process()));
  // The grandchild held the pipe too.
  EXPECT_TRUE(child.output().waitClosed(30s)) << child.output().text();
}

TEST(ProcessWindows, BatchFilesRunThroughCmdWithSafeArgumentsOnly) {
  TempDir dir("kiv batch");
  // Echoes the first two arguments as cmd.exe sees them; the leading @ keeps the command itself
  // out of the output.
  dir.writeFile("run.cmd", "@echo batch %1 %2\r\n");
  kiv::ProcessOptions options;
  options.program = dir.join("run");  // found as run.cmd
  options.output = kiv::OutputMode::mergedPipe;

  options.args = {"plain", "two words"};
  Started good(options);
  ASSERT_TRUE(good.ok());
  const auto end = good.finish();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->first.code, 0u);
  // cmd.exe leaves the quotes on %2, so they appear in the text, and echo ends its line with a
  // carriage return and a newline.
  EXPECT_EQ(end->second, "batch plain \"two words\"\r\n");

  // An unquoted & would start a second command in cmd.exe. The start itself must refuse it, before
  // any process exists.
  options.args = {"plain", "a&b"};
  const kiv::Result<kiv::Process> refused = kiv::Process::start(options);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), R"(argument "a&b" cannot be passed safely to a batch file)");
}

// The stop command recognises a batch service by this reading of its line.
TEST(ProcessWindows, ABatchFilesLineReadsAsTheInterpretersOneCommand) {
  // Declared first and so destroyed last, after the child and the job: Windows does not delete a
  // program file that is still running.
  TempDir dir("kiv batch");
  std::error_code ec;
  // %~dp0 in the batch file expands to the batch file's own directory, so the helper has to lie
  // beside it.
  std::filesystem::copy_file(kiv::pathFromUtf8(helperProgram()),
                             kiv::pathFromUtf8(dir.join("helper.exe")), ec);
  ASSERT_FALSE(ec) << ec.message();
  // The helper keeps the batch file waiting; the job ends both.
  const std::string batch = dir.writeFile("run.bat", "@\"%~dp0helper.exe\" %*\r\n");
  kiv::UniqueHandle job = killOnCloseJob();
  ASSERT_TRUE(job.valid());

  kiv::ProcessOptions options;
  options.program = batch;
  options.args = {"sleep", "60000", "two words"};
  options.output = kiv::OutputMode::mergedPipe;
  options.treeBinding.windowsJob = reinterpret_cast<std::uintptr_t>(job.get());
  Started child(options);
  ASSERT_TRUE(child.ok());

  wchar_t system[MAX_PATH];
  const UINT n = GetSystemDirectoryW(system, MAX_PATH);
  // The call returns 0 on failure and the needed size when the buffer is too small, so only a
  // value between the two is a length.
  ASSERT_TRUE(n > 0 && n < MAX_PATH);
  const kiv::Result<std::vector<std::string>> line = kiv::processCommandLine(child.process().pid());
  ASSERT_TRUE(line.ok()) << line.error().message();
  // The child is cmd.exe and not the batch file. Everything after /c must come back as one element
  // with its inner quotes kept, not split into separate arguments.
  EXPECT_EQ(line.value(),
            (std::vector<std::string>{kiv::fromWide(std::wstring(system, n)) + "\\cmd.exe", "/d",
                                      "/s", "/c",
                                      "\"" + batch + "\" sleep 60000 \"two words\""}));

  job.reset();
  EXPECT_TRUE(waitEnd(child.process()));
}

}  // namespace
}  // namespace kivtest
