/*
 * Checks how the launcher builds the service's command line and environment, starts it, gathers
 * its output and ends it. The ServiceTexts tests pass literal values to functions and compare what
 * comes back. The ServiceProcess tests run a real child program steered by FAKE_SERVICE_
 * variables, which must be set before the start. After that a test typically waits for the result
 * on done, reads output() and then calls release(), which also ends whatever is still running. Two
 * tests put a separate host program between themselves and the service, so that the launcher's
 * side can be killed without ending the test run.
 */
#include "cmd/kiv-desktop/service/server_process.h"
#include "cmd/kiv-desktop/service/service_origin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "tests/support/service_fixture.h"
#include "internal/foundation/lexpath.h"
#include "tests/support/child.h"
#include "tests/support/env_guard.h"
#include "tests/support/net.h"
#include "tests/support/platform.h"
#include "tests/support/process_state.h"
#include "tests/support/temp_dir.h"

namespace kiv::desktop {
namespace {

using namespace std::chrono_literals;
using kivtest::EnvGuard;
using kivtest::TempDir;
using kivtest::fakeService;
using kivtest::lines;
using kivtest::ServiceProcess;
using kivtest::startFake;
using kivtest::waitDone;


// The text changes form at a boundary: up to 0xFFFF the code is written in decimal, from 0x10000
// on in lower-case hexadecimal. So 0xFFFF gives 65535, and the next value gives 0x10000. Code 0 is
// no failure at all and shows as <nil>.
TEST(ServiceTexts, ExitResult) {
  struct Case {
    // The second number is 0 in each row, so the first alone accounts for the differing texts.
    ExitStatus status;
    const char* want;
  };
  const Case cases[] = {
      {{0, 0}, "<nil>"},
      {{1, 0}, "exit status 1"},
      {{3, 0}, "exit status 3"},
      {{0xFFFF, 0}, "exit status 65535"},
      {{0x10000, 0}, "exit status 0x10000"},
      {{0xC0000005, 0}, "exit status 0xc0000005"},
      {{0xFFFFFFFF, 0}, "exit status 0xffffffff"},
  };
  for (const Case& c : cases) {
    // EXPECT_EQ does not end the loop, so the trace tells which row a failure belongs to.
    SCOPED_TRACE(c.want);
    EXPECT_EQ(exitResultText(exitResultOf(c.status)), c.want);
  }
}

TEST(ServiceTexts, OutputForMessage) {
  EXPECT_EQ(outputForMessage(""), "（进程没有输出）");
  // The ideographic space and the no-break space take several bytes each in UTF-8, so trimming
  // byte by byte with the ASCII blanks would leave them standing and miss that the output is
  // blank.
  EXPECT_EQ(outputForMessage(" \r\n\t\n\u3000\u00a0"), "（进程没有输出）");
  EXPECT_EQ(outputForMessage("\n  error: 端口被占用\n\n"), "error: 端口被占用");
  // Trimming touches the two ends; an empty line between two others stays.
  EXPECT_EQ(outputForMessage("a\n\nb"), "a\n\nb");
}

TEST(ServiceTexts, Arguments) {
  EXPECT_EQ(serviceArguments("127.0.0.1", 30141),
            (std::vector<std::string>{"--web", "--web-host", "127.0.0.1", "--web-port", "30141",
                                      "--no-open"}));
  // The port is written out as given, with no range check at this point: -5 becomes the text "-5".
  EXPECT_EQ(serviceArguments("::1", -5),
            (std::vector<std::string>{"--web", "--web-host", "::1", "--web-port", "-5",
                                      "--no-open"}));
}

// What the stop command accepts as a service a launcher started for port
// 30141, from the arguments processCommandLine gives.
TEST(ServiceTexts, RecognisesTheServicesCommandLine) {
  const std::string cmd = R"(C:\windows\system32\cmd.exe)";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // The verdict expected when asked about port 30141; the loop passes that same port for each
    // row, which is why the rows with 30142 must be refused.
    bool service;
  };
  // Accepted are two shapes. In the first, the six service arguments close the list, with at least
  // a program before them. In the second, the interpreter gets /d /s /c and then the whole batch
  // command as one string. Refused rows mostly break one rule each. The row without --no-open has
  // an extra "x", so it holds seven items like a good line, and a check that merely counts would
  // let it through.
  const Case cases[] = {
      {"program and arguments",
       {"/opt/kiv/kiv", "--web", "--web-host", "127.0.0.1", "--web-port", "30141", "--no-open"},
       true},
      {"any host", {"kiv", "--web", "--web-host", "::1", "--web-port", "30141", "--no-open"}, true},
      {"empty host", {"kiv", "--web", "--web-host", "", "--web-port", "30141", "--no-open"}, true},
      {"a script after its interpreter",
       {"/usr/bin/python3", "/opt/kiv/kiv.py", "--web", "--web-host", "127.0.0.1", "--web-port",
        "30141", "--no-open"},
       true},
      {"batch file with a space in its path",
       {cmd, "/d", "/s", "/c",
        R"("C:\Program Files\Kiv\kiv.bat" --web --web-host 127.0.0.1 --web-port 30141 --no-open)"},
       true},
      {"batch file (.CMD) with an empty host, interpreter in capitals",
       {R"(C:\WINDOWS\System32\CMD.EXE)", "/d", "/s", "/c",
        R"(C:\kiv\kiv.CMD --web --web-host "" --web-port 30141 --no-open)"},
       true},

      {"another port",
       {"kiv", "--web", "--web-host", "127.0.0.1", "--web-port", "30142", "--no-open"}, false},
      {"no program", {"--web", "--web-host", "127.0.0.1", "--web-port", "30141", "--no-open"},
       false},
      {"an argument after them",
       {"kiv", "--web", "--web-host", "127.0.0.1", "--web-port", "30141", "--no-open", "x"}, false},
      {"without --no-open", {"kiv", "x", "--web", "--web-host", "127.0.0.1", "--web-port", "30141"},
       false},
      {"without --web-host",
       {"kiv", "--web", "--web-hostname", "127.0.0.1", "--web-port", "30141", "--no-open"}, false},
      {"another program", {"/usr/bin/sleep", "60"}, false},
      {"batch file for another port",
       {cmd, "/d", "/s", "/c",
        R"(C:\kiv\kiv.bat --web --web-host 127.0.0.1 --web-port 30142 --no-open)"},
       false},
      {"batch command that is not a batch file",
       {cmd, "/d", "/s", "/c",
        R"(C:\kiv\kiv.exe --web --web-host 127.0.0.1 --web-port 30141 --no-open)"},
       false},
      {"batch command without a program",
       {cmd, "/d", "/s", "/c", "--web --web-host 127.0.0.1 --web-port 30141 --no-open"}, false},
      {"batch command run by another interpreter",
       {R"(C:\tools\sh.exe)", "/d", "/s", "/c",
        R"(C:\kiv\kiv.bat --web --web-host 127.0.0.1 --web-port 30141 --no-open)"},
       false},
      {"other switches",
       {cmd, "/s", "/c", R"(C:\kiv\kiv.bat --web --web-host 127.0.0.1 --web-port 30141 --no-open)"},
       false},
      {"/k instead of /c",
       {cmd, "/d", "/s", "/k",
        R"(C:\kiv\kiv.bat --web --web-host 127.0.0.1 --web-port 30141 --no-open)"},
       false},
      {"an argument after the batch command",
       {cmd, "/d", "/s", "/c",
        R"(C:\kiv\kiv.bat --web --web-host 127.0.0.1 --web-port 30141 --no-open)", "x"},
       false},
      {"batch command split into words",
       {cmd, "/d", "/s", "/c", R"(C:\kiv\kiv.bat --web --web-host 127.0.0.1 --web-port 30141)",
        "--no-open"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isServiceCommandLine(c.args, 30141), c.service);
  }
}

// The guardian's title names the port; only that exact text names one, so a
// title cut short, or a guardian that shows only its name, names none.
TEST(ServiceTexts, GuardianTitle) {
  EXPECT_EQ(serviceGuardianTitle(30141), "kiv-guardian port 30141");
  EXPECT_EQ(portOfGuardianTitle({"kiv-guardian port 30141"}), std::optional<int64_t>(30141));
  // Writer and reader must agree: a title made for port 1 has to read back as 1.
  EXPECT_EQ(portOfGuardianTitle({serviceGuardianTitle(1)}), std::optional<int64_t>(1));
  // Reading the digits as a number is not enough. "030141" and "+30141" would both parse to 30141,
  // yet neither is the text the title function writes for that port. The split form and the one
  // with an empty second argument show that the title must be the sole argument.
  const std::vector<std::vector<std::string>> none = {
      {},
      {"kiv-guardian"},
      {"kiv-gua"},
      {"kiv-guardian port "},
      {"kiv-guardian port"},
      {"kiv-guardian port 030141"},
      {"kiv-guardian port +30141"},
      {"kiv-guardian port -5"},
      {"kiv-guardian port 30141 "},
      {"kiv-guardian port 30141x"},
      {"kiv-guardian", "port", "30141"},
      {"kiv-guardian port 30141", ""},
      {"/usr/bin/kiv-desktop", "-port", "30141"},
  };
  for (const std::vector<std::string>& line : none) {
    SCOPED_TRACE(::testing::PrintToString(line));
    EXPECT_EQ(portOfGuardianTitle(line), std::nullopt);
  }
}

TEST(ServiceTexts, Environment) {
  // Holds two pairs that differ in case, Path/PATH and lang/LANG, and an entry whose name itself
  // begins with an equals sign. A split at the first "=" would give that entry an empty name. On
  // Windows the later of each pair survives at its own place in the order, so seven entries shrink
  // to five before SYSTEMROOT is added.
  const std::vector<std::string> env = {"Path=C:\\a", "=C:=C:\\work", "HOME=x",
                                        "PATH=C:\\b",  "lang=zh",      "LANG=ru",
                                        "KIV_HOME=D:\\数据"};
  // Windows: the last of each name, whatever its case; SYSTEMROOT added.
  EXPECT_EQ(serviceEnvironment(env, true, "C:\\windows"),
            (std::vector<std::string>{"=C:=C:\\work", "HOME=x", "PATH=C:\\b", "LANG=ru",
                                      "KIV_HOME=D:\\数据", "SYSTEMROOT=C:\\windows"}));
  // A SystemRoot of any case is kept as it is, and nothing is added.
  EXPECT_EQ(serviceEnvironment({"SystemRoot=C:\\w", "A=1"}, true, "C:\\other"),
            (std::vector<std::string>{"SystemRoot=C:\\w", "A=1"}));
  // Missing everywhere: added empty.
  EXPECT_EQ(serviceEnvironment({}, true, ""), (std::vector<std::string>{"SYSTEMROOT="}));
  // Elsewhere the environment goes as it is.
  EXPECT_EQ(serviceEnvironment(env, false, "C:\\windows"), env);
}


TEST_F(ServiceProcess, RecordsCommandLineAndDefaultWorkspace) {
  const std::string record = home_.join("record.txt");
  env_.set("FAKE_SERVICE_MODE", "exit");
  env_.set("FAKE_SERVICE_RECORD", record);
  // An empty workspace asks for the default, the folder "workspace" under the home directory.
  auto s = startFake("", 30141);
  ASSERT_TRUE(s);
  // No value in the result means a clean exit with code 0.
  EXPECT_FALSE(waitDone(*s).has_value());
  const std::string workspace = NativePath::join({home_.path(), "workspace"});
  // The record starts with the directory the program ran in, followed by the program and its
  // arguments, one to a line. One comparison therefore covers both the workspace and the command
  // line.
  EXPECT_EQ(lines(kivtest::readWholeFile(record)),
            (std::vector<std::string>{workspace, fakeService(), "--web", "--web-host",
                                      "127.0.0.1", "--web-port", "30141", "--no-open"}));
  s->release();
}

TEST_F(ServiceProcess, WorkspaceChoices) {
  TempDir cwd("kiv-cwd Рабочая");
  // Declared after cwd and so destroyed before it. The order matters because Windows does not
  // remove a directory that is still some process's working directory.
  kivtest::WorkingDirectoryGuard inCwd(cwd.path());
  // No directory can be made beneath a plain file, which gives a workspace that fails to be
  // created without depending on permissions.
  const std::string aFile = cwd.writeFile("plain-file", "x");
  struct Case {
    const char* name;
    std::string workspace;
    std::string wantDir;
  };
  const Case cases[] = {
      {"given and created with its parents", cwd.join("a b/c"), cwd.join("a b/c")},
      {"relative, under the launcher's working directory", "rel/工作区",
       NativePath::join({cwd.path(), "rel", "工作区"})},
      {"uncreatable: the launcher's own directory", NativePath::join({aFile, "sub"}), cwd.path()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one path and the check below looks at the first line, so the test relies on
    // the program rewriting the record, not appending to it.
    const std::string record = home_.join("record.txt");
    env_.set("FAKE_SERVICE_MODE", "exit");
    env_.set("FAKE_SERVICE_RECORD", record);
    auto s = startFake(c.workspace);
    ASSERT_TRUE(s);
    waitDone(*s);
    const std::vector<std::string> got = lines(kivtest::readWholeFile(record));
    ASSERT_FALSE(got.empty());
    // The wanted path is cleaned first because "a b/c" was joined with a forward slash, while the
    // comparison is of plain text.
    EXPECT_EQ(got[0], NativePath::clean(c.wantDir));
    s->release();
  }
}

// A workspace of 300 characters, past the classic 260 of Windows: it is
// created whole, and the service runs in it (on Windows by the folder's short
// name), or, where the system has no short name for it, the start fails with
// the system's reason; never does the service run in another folder.
TEST_F(ServiceProcess, LongWorkspaceIsCreatedWholeAndUsed) {
  TempDir base("kiv-long");
  std::string workspace = base.path();
  // Grows the path to exactly 300 characters out of short names, since a single name has a much
  // lower limit of its own. The 1 taken off is for the separator. From a base of 100, each turn
  // adds a separator and 26 characters: 127, 154 and so on to 289. Then 10 characters are left for
  // the last name, which makes 300.
  while (workspace.size() < 300) {
    const std::string segment = "long-workspace-segment-" + std::to_string(workspace.size());
    workspace = NativePath::join(
        {workspace, segment.substr(0, std::min(segment.size(), 300 - workspace.size() - 1))});
  }
  ASSERT_EQ(workspace.size(), 300u);
  const std::string record = home_.join("record.txt");
  env_.set("FAKE_SERVICE_MODE", "exit");
  env_.set("FAKE_SERVICE_RECORD", record);
  // Started directly, not through startFake, because a failed start is a permitted outcome here
  // and its error is examined below.
  Result<std::unique_ptr<serverProcess>> s =
      startServerProgram(fakeService(), "127.0.0.1", 30141, workspace);

  // Looked at before the start's result, as the folder must exist in full whether or not the
  // service could run in it.
  Result<FileStatus> made = statFile(workspace);
  ASSERT_TRUE(made.ok()) << made.error().message();
  EXPECT_TRUE(made.value().isDirectory);
  if (!s.ok()) {
    // Only where no short name fits: Windows with 8.3 names turned off. The
    // system's message is in the system's language.
    EXPECT_TRUE(kivtest::kWindows);
    EXPECT_TRUE(s.error().message().starts_with("无法启动 " + fakeService() + ": CreateProcessW: "))
        << s.error().message();
    return;
  }
  waitDone(*s.value());
  const std::vector<std::string> got = lines(kivtest::readWholeFile(record));
  ASSERT_FALSE(got.empty());
  Result<FileStatus> ranIn = statFile(got[0]);
  ASSERT_TRUE(ranIn.ok()) << got[0] << ": " << ranIn.error().message();
  // Compares the identity of the two folders, not their paths: a service started by the short name
  // may report a different spelling of the same place.
  EXPECT_TRUE(sameFile(ranIn.value(), made.value())) << "ran in " << got[0];
  s.value()->release();
}

TEST_F(ServiceProcess, FloodThenExit3KeepsTheLast8192Bytes) {
  env_.set("FAKE_SERVICE_MODE", "flood");
  env_.set("FAKE_SERVICE_BYTES", "20000");
  env_.set("FAKE_SERVICE_EXIT_CODE", "3");
  auto s = startFake();
  ASSERT_TRUE(s);
  EXPECT_EQ(exitResultText(waitDone(*s)), "exit status 3");
  // Rebuilds the stream the program writes, the alphabet over and over. The kept part starts at
  // 20000 - 8192 = 11808, and 11808 % 26 is 4, so it must begin with "e"; a start one byte off
  // would show.
  std::string all;
  for (int i = 0; i < 20000; ++i) all += static_cast<char>('a' + i % 26);
  EXPECT_EQ(s->output(), all.substr(20000 - 8192));
  s->release();
}

TEST_F(ServiceProcess, OutputOfBothStreamsInOrderAndBlankOutput) {
  env_.set("FAKE_SERVICE_MODE", "exit");
  env_.set("FAKE_SERVICE_TEXT", "out 输出\n");
  env_.set("FAKE_SERVICE_ERROR_TEXT", "err ошибка\n");
  auto s = startFake();
  ASSERT_TRUE(s);
  EXPECT_FALSE(waitDone(*s).has_value());
  // Both streams land in one text in the order written. The line break between them stays, while
  // the final one is trimmed.
  EXPECT_EQ(s->output(), "out 输出\nerr ошибка");
  s->release();

  // The mode "exit" is still in force from the first run; what changes is the texts and the exit
  // code.
  env_.set("FAKE_SERVICE_TEXT", " \n\t\n");
  env_.set("FAKE_SERVICE_ERROR_TEXT", "\n");
  env_.set("FAKE_SERVICE_EXIT_CODE", "2");
  auto blank = startFake();
  ASSERT_TRUE(blank);
  EXPECT_EQ(exitResultText(waitDone(*blank)), "exit status 2");
  EXPECT_EQ(blank->output(), "（进程没有输出）");
  blank->release();
}

// The service ends at once but leaves a process behind that holds its output
// pipe for a minute: the result must come anyway, and the release action ends
// that process too.
TEST_F(ServiceProcess, GrandchildHoldingThePipe) {
  env_.set("FAKE_SERVICE_MODE", "grandchild");
  env_.set("FAKE_SERVICE_EXIT_CODE", "4");
  env_.set("FAKE_SERVICE_GRANDCHILD_MS", "60000");
  auto s = startFake();
  ASSERT_TRUE(s);
  // The result has to follow the end of the service itself. Waiting for the end of its output
  // would last as long as the other process keeps the pipe open.
  EXPECT_EQ(exitResultText(waitDone(*s)), "exit status 4");
  const std::string out = s->output();
  ASSERT_EQ(out.rfind("grandchild ", 0), 0u) << out;
  // The prefix "grandchild " is 11 characters long, so the process number starts at index 11.
  const int grandchild = std::stoi(out.substr(11));
  // Must still be alive here, or the check after release() would prove nothing.
  EXPECT_FALSE(kivtest::processGone(grandchild));
  s->release();
  // The limit of 10 seconds is well below the minute the process would live by itself, so its
  // natural end cannot pass for the effect of release().
  EXPECT_TRUE(kivtest::waitUntilGone(grandchild, 10s));
}

TEST_F(ServiceProcess, ReleaseEndsARunningService) {
  env_.set("FAKE_SERVICE_MODE", "never-listen");
  auto s = startFake();
  ASSERT_TRUE(s);
  const int pid = s->pid();
  // Nothing to take yet shows that the service is still running, so the end seen later is due to
  // release().
  EXPECT_FALSE(s->done->tryTake().has_value());
  s->release();
  // Whatever code the system gives a process it ends with its job, the end
  // arrives, and the process is gone.
  s->done->takeUntil(std::chrono::steady_clock::now() + 20s);
  EXPECT_TRUE(kivtest::processGone(pid));
  // Ending by release() does not set the mark that stop() sets, which keeps the two ways of ending
  // apart.
  EXPECT_FALSE(s->stopped());
}

TEST_F(ServiceProcess, StopMarksAndEnds) {
  env_.set("FAKE_SERVICE_MODE", "never-listen");
  auto s = startFake();
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->stopped());
  ASSERT_TRUE(s->stop().ok());
  EXPECT_TRUE(s->stopped());
  // A service ended by stop() reports a failure result, unlike one that exits with 0. Whether the
  // end was wanted is told by stopped(), not by this value.
  EXPECT_TRUE(waitDone(*s).has_value());
  // The end is known: a second stop reaches nothing and still succeeds.
  EXPECT_TRUE(s->stop().ok());
  s->release();
}

TEST_F(ServiceProcess, StartFailureNamesTheProgram) {
  const std::string missing = home_.join("no such kiv");
  Result<std::unique_ptr<serverProcess>> s =
      startServerProgram(missing, "127.0.0.1", 30141, "");
  ASSERT_FALSE(s.ok());
  const Error& e = s.error();
  // Fatal on purpose, since the next check dereferences the cause.
  ASSERT_NE(e.cause(), nullptr);
  EXPECT_EQ(e.message(), "无法启动 " + missing + ": " + e.cause()->message());
}

// A launcher that is killed outright takes its service with it.
TEST_F(ServiceProcess, HardKilledLauncherTakesTheServiceAlong) {
  Result<uint16_t> port = kivtest::freePort();
  ASSERT_TRUE(port.ok());
  env_.set("FAKE_SERVICE_MODE", "serve");
  // The host is a process of its own that starts the service, so the variables set above have to
  // be in place before it starts.
  Result<std::unique_ptr<kivtest::Child>> host = kivtest::Child::start(
      kivtest::builtProgram(SERVICE_HOST_PROGRAM),
      {.args = {fakeService(), std::to_string(port.value())}});
  ASSERT_TRUE(host.ok()) << host.error().message();
  // Waits for a whole line; a process number read halfway would name some other process.
  ASSERT_TRUE(host.value()->waitForOutput("\n", 20s)) << host.value()->err();
  const std::string line = host.value()->out();
  ASSERT_EQ(line.rfind("service ", 0), 0u) << line;
  // Skips the 8 characters of "service ".
  const int service = std::stoi(line.substr(8));
  // Killing the host only once the service answers makes sure that a fully running service is what
  // has to disappear.
  ASSERT_TRUE(kivtest::waitForHealth("127.0.0.1", port.value(), 20s));
  const auto killed = std::chrono::steady_clock::now();
  // The host gets no chance to call release(), so the cleanup must come from something that works
  // without its help.
  host.value()->kill();
  EXPECT_TRUE(kivtest::waitUntilGone(service, 10s));
  // The elapsed time is printed for information; the check that can fail is the 10-second limit
  // above.
  const auto gone = std::chrono::steady_clock::now() - killed;
  std::printf("service gone %lld ms after the launcher was killed\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(gone).count()));
}

}  // namespace
}  // namespace kiv::desktop

namespace kiv::desktop {
namespace {

// The service has ended, but a process it started lives on: a launcher killed
// outright must not leave that one behind either.
TEST_F(ServiceProcess, HardKilledLauncherTakesWhatTheServiceStartedAlong) {
  env_.set("FAKE_SERVICE_MODE", "grandchild");
  env_.set("FAKE_SERVICE_GRANDCHILD_MS", "60000");
  Result<std::unique_ptr<kivtest::Child>> host = kivtest::Child::start(
      kivtest::builtProgram(SERVICE_HOST_PROGRAM), {.args = {fakeService(), "30141"}});
  ASSERT_TRUE(host.ok()) << host.error().message();
  // This text shows that the other process was started and that its number has come back through
  // the host.
  ASSERT_TRUE(host.value()->waitForOutput("output grandchild ", 20s)) << host.value()->out();
  ASSERT_TRUE(host.value()->waitForOutput("\n", 1s));
  const std::string out = host.value()->out();
  // Searches for the mark instead of expecting it at the start, because the host may have printed
  // other lines first. The mark is 18 characters long, so the number follows at that distance.
  const int grandchild = std::stoi(out.substr(out.find("output grandchild ") + 18));
  EXPECT_FALSE(kivtest::processGone(grandchild));
  host.value()->kill();
  // Again 10 seconds against a lifetime of 60, so the process cannot simply have run out.
  EXPECT_TRUE(kivtest::waitUntilGone(grandchild, 10s));
}

}  // namespace
}  // namespace kiv::desktop
