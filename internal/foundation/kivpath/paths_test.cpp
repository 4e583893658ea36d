/*
 * Checks how the user home and the kiv home are chosen from the environment, how the files and
 * directories below them are laid out, and when getPaths hands out an existing record instead of
 * computing one. The resolving and layout functions get literal inputs, while the getPaths tests
 * first bring the environment into a known state through EnvGuard and setHomeVariables. Records
 * outlive the test that caused them, so tests that count computations take a new value from
 * freshKivHome and compare counters with an earlier reading, not with fixed numbers. Where the
 * systems differ, kWindows picks the expected text.
 */
#include "internal/foundation/kivpath/paths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "internal/foundation/env.h"
#include "internal/foundation/fs.h"
#include "internal/foundation/lexpath.h"
#include "tests/support/env_guard.h"
#include "tests/support/platform.h"
#include "tests/support/poll.h"
#include "tests/support/temp_dir.h"

namespace kiv::kivpath {
namespace {

using kivtest::EnvGuard;
using kivtest::TempDir;
using kivtest::WorkingDirectoryGuard;

using kivtest::kWindows;

// Flattens the record into one name=value line per field, so a single comparison covers the whole
// layout and a failure shows the differing line. A field that is added to GlobalPaths is checked
// only once it is listed here and in both expected texts, in the same order.
std::string describe(const GlobalPaths& p) {
  return "UserHome=" + p.UserHome + "\nKivHome=" + p.KivHome + "\nSkillsDir=" + p.SkillsDir +
         "\nMemoriesDir=" + p.MemoriesDir + "\nLogsDir=" + p.LogsDir +
         "\nArtifactsDir=" + p.ArtifactsDir + "\nPromptsDir=" + p.PromptsDir +
         "\nBrowserDir=" + p.BrowserDir + "\nBinDir=" + p.BinDir +
         "\nSessionsDir=" + p.SessionsDir + "\nConfigFile=" + p.ConfigFile +
         "\nMCPConfigFile=" + p.MCPConfigFile + "\nDatabaseFile=" + p.DatabaseFile +
         "\nLogFile=" + p.LogFile + "\nPairingSecretFile=" + p.PairingSecretFile +
         "\nRelayFile=" + p.RelayFile + "\n";
}

// Sets every variable the layout reads to a known state: unset unless given.
void setHomeVariables(EnvGuard& env, std::optional<std::string> kivHome,
                      std::optional<std::string> home, std::optional<std::string> userProfile,
                      std::optional<std::string> homeDrive = std::nullopt,
                      std::optional<std::string> homePath = std::nullopt) {
  // All five are written even when no value is given, since a variable inherited from the shell
  // that started the test could otherwise decide the result.
  env.set("KIV_HOME", kivHome);
  env.set("HOME", home);
  env.set("USERPROFILE", userProfile);
  env.set("HOMEDRIVE", homeDrive);
  env.set("HOMEPATH", homePath);
}

// Each test that needs getPaths to compute afresh uses a KIV_HOME value no
// other call has used.
std::string freshKivHome(std::string_view tag) {
  // One counter serves all tags, so repeated tags differ too: two calls in a row with "vars" end
  // in vars1 and vars2 if they are the first. It is a plain int, so call this from the test's own
  // thread, not from the threads a test starts.
  static int n = 0;
  return std::string(kWindows ? R"(C:\fresh\)" : "/fresh/") + std::string(tag) +
         std::to_string(++n);
}

TEST(MakeGlobalPaths, WindowsLayoutOfAHomeWithATrailingSeparator) {
  EXPECT_EQ(describe(makeGlobalPaths<WindowsPath>(R"(C:\Users\me)", R"(C:\data\kiv\)")),
            "UserHome=C:\\Users\\me\n"
            "KivHome=C:\\data\\kiv\\\n"
            "SkillsDir=C:\\data\\kiv\\skills\n"
            "MemoriesDir=C:\\data\\kiv\\memories\n"
            "LogsDir=C:\\data\\kiv\\logs\n"
            "ArtifactsDir=C:\\data\\kiv\\artifacts\n"
            "PromptsDir=C:\\data\\kiv\\prompts\n"
            "BrowserDir=C:\\data\\kiv\\browser\n"
            "BinDir=C:\\data\\kiv\\bin\n"
            "SessionsDir=C:\\data\\kiv\\sessions\n"
            "ConfigFile=C:\\data\\kiv\\config.yaml\n"
            "MCPConfigFile=C:\\data\\kiv\\mcp.json\n"
            "DatabaseFile=C:\\data\\kiv\\kiv.db\n"
            "LogFile=C:\\data\\kiv\\logs\\kiv.log\n"
            "PairingSecretFile=C:\\data\\kiv\\browser\\pairing.secret\n"
            "RelayFile=C:\\data\\kiv\\browser\\relay.json\n");
}

TEST(MakeGlobalPaths, PosixLayout) {
  EXPECT_EQ(describe(makeGlobalPaths<PosixPath>("/home/me", "/home/me/.kiv")),
            "UserHome=/home/me\n"
            "KivHome=/home/me/.kiv\n"
            "SkillsDir=/home/me/.kiv/skills\n"
            "MemoriesDir=/home/me/.kiv/memories\n"
            "LogsDir=/home/me/.kiv/logs\n"
            "ArtifactsDir=/home/me/.kiv/artifacts\n"
            "PromptsDir=/home/me/.kiv/prompts\n"
            "BrowserDir=/home/me/.kiv/browser\n"
            "BinDir=/home/me/.kiv/bin\n"
            "SessionsDir=/home/me/.kiv/sessions\n"
            "ConfigFile=/home/me/.kiv/config.yaml\n"
            "MCPConfigFile=/home/me/.kiv/mcp.json\n"
            "DatabaseFile=/home/me/.kiv/kiv.db\n"
            "LogFile=/home/me/.kiv/logs/kiv.log\n"
            "PairingSecretFile=/home/me/.kiv/browser/pairing.secret\n"
            "RelayFile=/home/me/.kiv/browser/relay.json\n");
}

TEST(GetPaths, KivHomeFromTheEnvironmentIsCleaned) {
  EnvGuard env;
  const std::string profile = kWindows ? R"(C:\Users\me)" : "/home/me";
  // HOME and USERPROFILE get the same value, so the expected user home does not depend on which of
  // them the system prefers. The trailing separator of KIV_HOME must be gone from the record,
  // unlike in the makeGlobalPaths test above, which passes the home in directly.
  setHomeVariables(env, kWindows ? R"(C:\data\kiv\)" : "/data/kiv/", profile, profile);
  const GlobalPaths& p = getPaths();
  EXPECT_EQ(p.UserHome, profile);
  EXPECT_EQ(p.KivHome, kWindows ? R"(C:\data\kiv)" : "/data/kiv");
  EXPECT_EQ(p.LogFile, kWindows ? R"(C:\data\kiv\logs\kiv.log)" : "/data/kiv/logs/kiv.log");
  EXPECT_EQ(p.RelayFile,
            kWindows ? R"(C:\data\kiv\browser\relay.json)" : "/data/kiv/browser/relay.json");
  EXPECT_EQ(KivHome(), p.KivHome);
}

TEST(ResolveKivHome, Rules) {
  // The test executable has no portable marker beside it or above it, so
  // without KIV_HOME the user home decides.
  struct Case {
    std::string userHome;
    std::string envKivHome;
    std::string want;
  };
  // An empty KIV_HOME counts as not given and leads to .kiv in the user home. A relative one stays
  // relative and is only cleaned: in rel/./x/../kiv/ the dot is dropped and ".." removes x, which
  // leaves rel/kiv. A user home of "." gives .kiv, without a leading "./".
  const std::vector<Case> cases =
      kWindows ? std::vector<Case>{
                     {R"(C:\Users\me)", R"(C:\data\kiv\)", R"(C:\data\kiv)"},
                     {R"(C:\Users\me)", R"(rel\.\x\..\kiv\)", R"(rel\kiv)"},
                     {R"(C:\Users\me)", "../kiv", R"(..\kiv)"},
                     {R"(C:\Users\me)", "", R"(C:\Users\me\.kiv)"},
                     {R"(\\host\share\me)", "", R"(\\host\share\me\.kiv)"},
                     {".", "", ".kiv"},
                 }
               : std::vector<Case>{
                     {"/home/me", "/data/kiv/", "/data/kiv"},
                     {"/home/me", "rel/./x/../kiv/", "rel/kiv"},
                     {"/home/me", "../kiv", "../kiv"},
                     {"/home/me", "", "/home/me/.kiv"},
                     {"/", "", "/.kiv"},
                     {".", "", ".kiv"},
                 };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.userHome + " | " + c.envKivHome);
    EXPECT_EQ(resolveKivHome(c.userHome, c.envKivHome), c.want);
  }
}

TEST(GetPaths, WithoutKivHomeOrMarkerTheHomeIsInTheUserHome) {
  EnvGuard env;
  // The trailing separator shows that the user home is cleaned as well, both in its own field and
  // as the base of .kiv.
  const std::string profile = kWindows ? R"(C:\Users\me\)" : "/home/me/";
  setHomeVariables(env, std::nullopt, profile, profile);
  EXPECT_EQ(getPaths().KivHome, kWindows ? R"(C:\Users\me\.kiv)" : "/home/me/.kiv");
  EXPECT_EQ(getPaths().UserHome, kWindows ? R"(C:\Users\me)" : "/home/me");
}

TEST(ResolveUserHome, FirstRuleThatGivesATextWins) {
  // Declared before the guard, so it is destroyed after it; in the other order the directory would
  // be cleaned up while the process is still working inside it.
  const TempDir cwd("kiv-cwd 测试 Тест");
  const WorkingDirectoryGuard inCwd(cwd.path());
  // The expected text is read back from the system, because it may spell the directory differently
  // from cwd.path(), for example when the temporary directory is reached through a symbolic link.
  Result<std::string> wd = workingDirectory();
  ASSERT_TRUE(wd.ok());
  const std::string workDir = NativePath::clean(wd.value());

  struct Case {
    std::string name;
    // A field left out of a case below stays nullopt, which unsets that variable for the case.
    std::optional<std::string> home, userProfile, homeDrive, homePath;
    std::string wantWindows, wantPosix;
  };
  // On Windows USERPROFILE comes first, then HOMEDRIVE with HOMEPATH, then HOME; on POSIX HOME
  // wins over the others. Drive and path count only as a pair, so one alone falls through to HOME.
  // The chosen text is cleaned: "/d/" with "/path" becomes \d\path or /d/path, with a single
  // separator between them.
  const Case cases[] = {
      {.name = "all set",
       .home = "/h/home/",
       .userProfile = "/p/profile",
       .homeDrive = "/d",
       .homePath = "/path",
       .wantWindows = R"(\p\profile)",
       .wantPosix = "/h/home"},
      {.name = "profile only",
       .userProfile = "/p/profile/",
       .wantWindows = R"(\p\profile)",
       .wantPosix = "/p/profile"},
      {.name = "drive and path before HOME",
       .home = "/h/home",
       .homeDrive = "/d",
       .homePath = "/path",
       .wantWindows = R"(\d\path)",
       .wantPosix = "/h/home"},
      {.name = "drive without path",
       .home = "/h/home",
       .homeDrive = "/d",
       .wantWindows = R"(\h\home)",
       .wantPosix = "/h/home"},
      {.name = "path without drive",
       .home = "/h/home",
       .homePath = "/path",
       .wantWindows = R"(\h\home)",
       .wantPosix = "/h/home"},
      {.name = "drive and path only",
       .homeDrive = "/d/",
       .homePath = "/path",
       .wantWindows = R"(\d\path)",
       .wantPosix = "/d/path"},
      {.name = "nothing: the working directory", .wantWindows = workDir, .wantPosix = workDir},
      {.name = "empty is unset",
       .home = "",
       .userProfile = "",
       .homeDrive = "",
       .homePath = "",
       .wantWindows = workDir,
       .wantPosix = workDir},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnvGuard env;
    setHomeVariables(env, std::nullopt, c.home, c.userProfile, c.homeDrive, c.homePath);
    EXPECT_EQ(resolveUserHome(), kWindows ? c.wantWindows : c.wantPosix);
  }
}

TEST(GetPaths, WithoutAnyHomeVariableTheUserHomeIsTheWorkingDirectory) {
  const TempDir cwd("kiv-cwd");
  const WorkingDirectoryGuard inCwd(cwd.path());
  EnvGuard env;
  // The working directory is not one of the variables that decide about recomputing. An earlier
  // getPaths call with the same three unset could therefore have left a record for another
  // directory, so other tests in this executable should set at least one of them.
  setHomeVariables(env, std::nullopt, std::nullopt, std::nullopt);
  Result<std::string> wd = workingDirectory();
  ASSERT_TRUE(wd.ok());
  EXPECT_EQ(getPaths().UserHome, NativePath::clean(wd.value()));
  EXPECT_EQ(getPaths().KivHome, NativePath::join({wd.value(), ".kiv"}));
}

TEST(GetPaths, OnlyTheThreeVariablesDecideAboutRecomputing) {
  EnvGuard env;
  const std::string profile = kWindows ? R"(C:\Users\me)" : "/home/me";
  setHomeVariables(env, freshKivHome("vars"), profile, profile);

  // Addresses are compared, not contents: the same address means the record was reused, and a new
  // computation must give another one while the old stays readable.
  const GlobalPaths* first = &getPaths();
  // Read after the first call, so that call's computation is already included and the sums below
  // count only what follows.
  const uint64_t base = pathCacheCountersForTesting().computations;
  EXPECT_EQ(&getPaths(), first) << "same variables, same record";

  env.set("HOMEDRIVE", "X:");
  env.set("HOMEPATH", R"(\elsewhere)");
  EXPECT_EQ(&getPaths(), first) << "HOMEDRIVE and HOMEPATH alone do not count";
  EXPECT_EQ(pathCacheCountersForTesting().computations, base);

  env.set("HOME", kWindows ? R"(C:\other)" : "/other");
  const GlobalPaths* second = &getPaths();
  EXPECT_NE(second, first) << "HOME changed";
  EXPECT_EQ(pathCacheCountersForTesting().computations, base + 1);
  // On Windows HOME does not decide the user home while USERPROFILE is set,
  // yet it still is part of the cache's key.
  EXPECT_EQ(second->UserHome, kWindows ? R"(C:\Users\me)" : "/other");
  EXPECT_EQ(first->UserHome, profile) << "the earlier record stays as it was";

  // Going from a set HOME to an empty one is a change and costs the second computation; the unset
  // after it must cost none.
  env.set("HOME", "");
  const GlobalPaths* emptyHome = &getPaths();
  env.unset("HOME");
  EXPECT_EQ(&getPaths(), emptyHome) << "unset and empty are the same";
  EXPECT_EQ(pathCacheCountersForTesting().computations, base + 2);

  // Two more computations follow, the third for USERPROFILE and the fourth for the new KIV_HOME,
  // hence base + 4 at the end.
  env.set("USERPROFILE", kWindows ? R"(C:\Users\you)" : "/home/you");
  EXPECT_NE(&getPaths(), emptyHome) << "USERPROFILE changed";
  env.set("KIV_HOME", freshKivHome("vars"));
  getPaths();
  EXPECT_EQ(pathCacheCountersForTesting().computations, base + 4);
}

TEST(GetPaths, ConcurrentFirstCallsComputeOnce) {
  EnvGuard env;
  const std::string kivHome = freshKivHome("threads");
  setHomeVariables(env, kivHome, "home", "profile");

  constexpr int kThreads = 8;
  const PathCacheCounters before = pathCacheCountersForTesting();
  // The first computing thread waits (under the lock) until every thread has
  // missed the lock-free check, so the others all queue up on the lock and
  // must find its result when they get it.
  bool waitedForAll = false;
  // The hook polls the counters while its thread holds the lock, so reading them must not need
  // that lock. The computing thread's own miss is part of the eight awaited. If a thread never
  // arrives, the ten seconds run out, waitedForAll stays false and the test fails instead of
  // hanging.
  setComputationHookForTesting([&] {
    waitedForAll = kivtest::pollUntil(
        std::chrono::seconds(10),
        [&] { return pathCacheCountersForTesting().misses >= before.misses + kThreads; },
        std::chrono::milliseconds(0));
  });

  // Sized before the threads start, so each writes its own element and the vector never
  // reallocates under them.
  std::vector<const GlobalPaths*> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&seen, i] { seen[i] = &getPaths(); });
  }
  for (std::thread& t : threads) t.join();
  // The hook refers to locals of this test and must be removed before they go out of scope. After
  // the joins no thread can still be running it, and waitedForAll can be read without a lock.
  setComputationHookForTesting(nullptr);

  EXPECT_TRUE(waitedForAll);
  // Eight misses but one computation: the seven threads that queued on the lock took the finished
  // record.
  EXPECT_EQ(pathCacheCountersForTesting().computations, before.computations + 1);
  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i], seen[0]);
  }
  EXPECT_EQ(seen[0]->KivHome, NativePath::clean(kivHome));

  // Later callers with the same variables find the record without the lock.
  const uint64_t missesBefore = pathCacheCountersForTesting().misses;
  // The joined thread objects have to go first, because the join loop below would throw on a
  // thread that was already joined.
  threads.clear();
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&seen, i] { seen[i] = &getPaths(); });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(pathCacheCountersForTesting().misses, missesBefore);
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(seen[i], seen[0]);
}

}  // namespace
}  // namespace kiv::kivpath
