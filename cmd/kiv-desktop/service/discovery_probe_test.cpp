// Discovery as the running launcher does it: a real program, copied into
// directories made for the test, reporting executableDir() and findKiv().
#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "cmd/kiv-desktop/service/discovery.h"
#include "internal/foundation/fs.h"
#include "tests/support/child.h"
#include "tests/support/platform.h"
#include "tests/support/temp_dir.h"

namespace kiv::desktop {
namespace {

using kivtest::TempDir;

using kivtest::kWindows;
const std::string kExe = kWindows ? ".exe" : "";

// Copies the probe to `relative` under `tmp`, as a program.
std::string installProbe(const TempDir& tmp, const std::string& relative) {
  // Paths pass through pathFromUtf8 because std::filesystem on Windows would read a narrow string
  // in the active code page and spoil the Chinese and Cyrillic names.
  const std::string target = tmp.join(relative);
  std::error_code ec;
  std::filesystem::create_directories(pathFromUtf8(target).parent_path(), ec);
  std::filesystem::copy_file(pathFromUtf8(kivtest::builtProgram(DISCOVERY_PROBE_PROGRAM)),
                             pathFromUtf8(target), ec);
  // One check covers both steps: copy_file overwrites ec, but if the directory could not be made,
  // the copy into it fails too.
  EXPECT_FALSE(ec) << "copying the probe to " << target << ": " << ec.message();
  std::filesystem::permissions(pathFromUtf8(target), std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  return target;
}

kivtest::Finished runProbe(const std::string& program, const std::string& workDir,
                           const std::string& searchPath) {
  // The search path is exactly what the test passes. PATHEXT and
  // NoDefaultCurrentDirectoryInExePath, which steer the Windows program search, get no value, so
  // the settings of the machine do not decide the result.
  kivtest::ChildOptions options;
  options.workDir = workDir;
  options.env = {{"PATH", searchPath},
                 {"PATHEXT", std::nullopt},
                 {"NoDefaultCurrentDirectoryInExePath", std::nullopt}};
  Result<kivtest::Finished> r = kivtest::runProgram(program, options);
  EXPECT_TRUE(r.ok()) << r.error().message();
  // EXPECT_TRUE does not end the test, so a failed start yields exit code -1 and empty output,
  // which the callers' comparisons reject.
  return r.ok() ? r.value() : kivtest::Finished{-1, "", ""};
}

TEST(DiscoveryProbe, LauncherAndKivInADirectoryWithCjkCyrillicAndSpaces) {
  const TempDir tmp("kiv-probe");
  const std::string dir = "测试 Тест dir";
  const std::string probe = installProbe(tmp, dir + "/kiv-desktop" + kExe);
  // kiv.exe is the first candidate on every platform, so it wins over kiv even outside Windows.
  // Plain text will do: a candidate only has to exist, not be a directory and not be the launcher.
  const std::string kiv = tmp.writeFile(dir + "/kiv.exe", "service");
  tmp.writeFile(dir + "/kiv", "also a service, found second");
  tmp.makeDir("work");

  const kivtest::Finished f = runProbe(probe, tmp.join("work"), "");
  EXPECT_EQ(f.out, "executableDir: " + tmp.join(dir) + "\nfindKiv: " + kiv + "\n");
  EXPECT_EQ(f.err, "");
  EXPECT_EQ(f.exitCode, 0);
}

TEST(DiscoveryProbe, NothingFoundGivesTheErrorText) {
  const TempDir tmp("kiv-probe 空 Пусто");
  const std::string probe = installProbe(tmp, "app/kiv-desktop" + kExe);
  tmp.makeDir("work");
  tmp.makeDir("tools");
  // A kiv in the working directory does not count either.
  tmp.writeFile("work/kiv" + kExe, "not to be started");

  // tools exists but is empty, so the search runs through the candidates and the search path to
  // the final error.
  const kivtest::Finished f = runProbe(probe, tmp.join("work"), tmp.join("tools"));
  EXPECT_EQ(f.out, "executableDir: " + tmp.join("app") + "\nfindKiv error: " +
                       std::string(kKivNotFound) + "\n");
  EXPECT_EQ(f.exitCode, 1);
}

// The probe sits in a candidate's place (app/kiv or app/kiv.exe); sameFile recognises it as the
// launcher, the other candidates do not exist, and the search path decides.
TEST(DiscoveryProbe, LauncherNamedKivFindsTheOneOnTheSearchPath) {
  const TempDir tmp("kiv-probe-self");
  const std::string probe = installProbe(tmp, "app/kiv" + kExe);
  const std::string kiv = tmp.writeFile("tools/kiv" + kExe, "service");
  // Unlike a candidate beside the launcher, a program on a POSIX search path has to be executable
  // to be found.
  std::filesystem::permissions(pathFromUtf8(kiv), std::filesystem::perms::owner_all);
  tmp.makeDir("work");

  kivtest::Finished f = runProbe(probe, tmp.join("work"), tmp.join("tools"));
  EXPECT_EQ(f.out, "executableDir: " + tmp.join("app") + "\nfindKiv: " + kiv + "\n");
  // With its own directory on the search path it finds itself there.
  f = runProbe(probe, tmp.join("work"), tmp.join("app"));
  EXPECT_EQ(f.out, "executableDir: " + tmp.join("app") + "\nfindKiv: " + probe + "\n");
}

TEST(DiscoveryProbe, StartedThroughASymbolicLink) {
  const TempDir tmp("kiv-probe-link 链接");
  const std::string probe = installProbe(tmp, "real/kiv-desktop" + kExe);
  const std::string kiv = tmp.writeFile("real/bin/kiv" + kExe, "service");
  // Were the link not resolved, elsewhere would be the launcher's directory and this file its
  // first candidate. Resolved, the directory is real, and the match comes from its bin.
  tmp.writeFile("elsewhere/kiv.exe", "beside the link: not the one");
  const std::string link = tmp.join("elsewhere/kiv-desktop" + kExe);
  std::error_code ec;
  std::filesystem::create_symlink(pathFromUtf8(probe), pathFromUtf8(link), ec);
  // Making links can need a privilege on Windows, so a refusal skips the test instead of failing
  // it.
  if (ec) GTEST_SKIP() << "symbolic links cannot be made here: " << ec.message();
  tmp.makeDir("work");

  const kivtest::Finished f = runProbe(link, tmp.join("work"), "");
  EXPECT_EQ(f.out, "executableDir: " + tmp.join("real") + "\nfindKiv: " + kiv + "\n");
}

TEST(DiscoveryProbe, StartedThroughAnExtendedLengthPath) {
  if (!kWindows) GTEST_SKIP() << "\\\\?\\ paths are a Windows form";
  const TempDir tmp("kiv-probe-long");
  const std::string probe = installProbe(tmp, "app/kiv-desktop.exe");
  const std::string kiv = tmp.writeFile("app/bin/kiv.exe", "service");
  tmp.makeDir("work");

  const kivtest::Finished f = runProbe(R"(\\?\)" + probe, tmp.join("work"), "");
  EXPECT_EQ(f.out, "executableDir: " + tmp.join("app") + "\nfindKiv: " + kiv + "\n");
}

}  // namespace
}  // namespace kiv::desktop
