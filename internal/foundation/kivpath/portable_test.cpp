/*
 * Checks the search for a portable installation on two levels. findPortableDataDir is given a
 * predicate in place of the file system, so both rule sets run on either system, while
 * portableKivHomeFor works on real files in a temporary tree. The fixture writes a dummy
 * executable, each test then places markers around it and expects the data directory next to the
 * marker that counts, or nothing. The last test turns to the running executable and to the
 * fallback in the user home.
 */
#include "internal/foundation/kivpath/portable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <system_error>

#include "internal/foundation/fs.h"
#include "internal/foundation/kivpath/paths.h"
#include "internal/foundation/lexpath.h"
#include "tests/support/env_guard.h"
#include "tests/support/platform.h"
#include "tests/support/temp_dir.h"

namespace kiv::kivpath {
namespace {

using kivtest::EnvGuard;
using kivtest::TempDir;

using kivtest::kWindows;

TEST(FindPortableDataDir, WindowsInstallation) {
  const std::string exe = R"(D:\apps\kiv\kiv-desktop.exe)";
  struct Case {
    std::string name;
    std::set<std::string> markers;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"marker beside the executable", {R"(D:\apps\kiv\portable)"}, R"(D:\apps\kiv\data)"},
      {"marker one level up", {R"(D:\apps\portable)"}, R"(D:\apps\data)"},
      {"both: beside wins", {R"(D:\apps\portable)", R"(D:\apps\kiv\portable)"},
       R"(D:\apps\kiv\data)"},
      {"two levels up does not count", {R"(D:\portable)"}, std::nullopt},
      {"no marker", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> asked;
    const std::optional<std::string> got =
        findPortableDataDir<WindowsPath>(exe, [&](const std::string& marker) {
          // Recording the questions lets the test check the order: the executable's own directory
          // is asked about first even when the marker is elsewhere.
          asked.push_back(marker);
          return c.markers.count(marker) > 0;
        });
    EXPECT_EQ(got, c.want);
    ASSERT_GE(asked.size(), 1u);
    EXPECT_EQ(asked[0], R"(D:\apps\kiv\portable)");
  }
}

TEST(FindPortableDataDir, ExecutableAtTheRoot) {
  // The marker is captured by value because the returned predicate outlives this parameter.
  auto only = [](std::string marker) {
    return [marker](const std::string& m) { return m == marker; };
  };
  EXPECT_EQ(findPortableDataDir<WindowsPath>(R"(D:\kiv.exe)", only(R"(D:\portable)")),
            R"(D:\data)");
  EXPECT_EQ(findPortableDataDir<PosixPath>("/kiv-desktop", only("/portable")), "/data");
  EXPECT_EQ(findPortableDataDir<PosixPath>("/opt/kiv/kiv-desktop", only("/opt/portable")),
            "/opt/data");
}

// A real installation tree under a temporary directory:
//   <tmp>/apps/kiv/kiv-desktop(.exe)
class PortableInstallation : public ::testing::Test {
 protected:
  PortableInstallation()
      : exe_(tmp_.writeFile(kWindows ? "apps/kiv/kiv-desktop.exe" : "apps/kiv/kiv-desktop",
                            "not really a program")) {}

  // Must stay declared before exe_, whose initializer writes a file through it; members are
  // initialized in declaration order. The name has non-ASCII letters so that real file access is
  // tested with them.
  TempDir tmp_{"kiv-portable 测试 Тест"};
  std::string exe_;
};

TEST_F(PortableInstallation, MarkerFileBesideTheExecutable) {
  tmp_.writeFile("apps/kiv/portable", "anything");
  EXPECT_EQ(portableKivHomeFor(exe_), tmp_.join("apps/kiv/data"));
}

TEST_F(PortableInstallation, EmptyMarkerFileOneLevelUp) {
  tmp_.writeFile("apps/portable");
  EXPECT_EQ(portableKivHomeFor(exe_), tmp_.join("apps/data"));
}

TEST_F(PortableInstallation, MarkerBesideWinsOverOneUp) {
  tmp_.writeFile("apps/portable");
  tmp_.writeFile("apps/kiv/portable");
  EXPECT_EQ(portableKivHomeFor(exe_), tmp_.join("apps/kiv/data"));
}

TEST_F(PortableInstallation, DirectoryNamedPortableDoesNotCount) {
  // The tree grows step by step: a directory beside the executable, then one above as well, then a
  // real file one level too high.
  tmp_.makeDir("apps/kiv/portable");
  EXPECT_EQ(portableKivHomeFor(exe_), std::nullopt);
  tmp_.makeDir("apps/portable");
  EXPECT_EQ(portableKivHomeFor(exe_), std::nullopt);
  tmp_.writeFile("portable");  // two levels up
  EXPECT_EQ(portableKivHomeFor(exe_), std::nullopt);
}

TEST_F(PortableInstallation, DirectoryBesideFileOneUp) {
  // A directory in the nearer place is passed over and does not end the search.
  tmp_.makeDir("apps/kiv/portable");
  tmp_.writeFile("apps/portable");
  EXPECT_EQ(portableKivHomeFor(exe_), tmp_.join("apps/data"));
}

TEST_F(PortableInstallation, NoMarker) { EXPECT_EQ(portableKivHomeFor(exe_), std::nullopt); }

TEST_F(PortableInstallation, UnresolvablePathIsUsedAsItIs) {
  tmp_.writeFile("apps/kiv/portable");
  // The program does not exist, so its path cannot be resolved, but the text alone still names the
  // directory to search.
  EXPECT_EQ(portableKivHomeFor(tmp_.join("apps/kiv/no-such-program")), tmp_.join("apps/kiv/data"));
}

TEST_F(PortableInstallation, LinkToTheExecutableLooksBesideItsTarget) {
  tmp_.writeFile("apps/kiv/portable");
  tmp_.makeDir("links");
  const std::string link = tmp_.join("links/kiv-desktop");
  std::error_code ec;
  std::filesystem::create_symlink(pathFromUtf8(exe_), pathFromUtf8(link), ec);
  // Creating links can need a privilege on Windows, so failure skips the test.
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  EXPECT_EQ(portableKivHomeFor(link), tmp_.join("apps/kiv/data"));
  // And a marker beside the link is not looked at.
  std::filesystem::remove(pathFromUtf8(tmp_.join("apps/kiv/portable")));
  // The target's marker was removed first, as it would still be found and hide whether the link's
  // directory was searched.
  tmp_.writeFile("links/portable");
  EXPECT_EQ(portableKivHomeFor(link), std::nullopt);
}

TEST(ResolveKivHome, TheRunningTestHasNoPortableMarker) {
  // The build tree holds no marker, so this executable is not portable.
  EXPECT_EQ(portableKivHome(), std::nullopt);
  EXPECT_EQ(resolveKivHome(kWindows ? R"(C:\Users\me)" : "/home/me", ""),
            kWindows ? R"(C:\Users\me\.kiv)" : "/home/me/.kiv");
}

}  // namespace
}  // namespace kiv::kivpath
