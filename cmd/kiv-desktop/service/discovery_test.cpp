/*
 * Checks how the kiv program is found for a launcher: first the list of candidate paths around the
 * launcher's directory, then the full lookup against real files. The lookup tables hold Case rows;
 * runCase turns a row into a tree under a temporary directory, sets PATH, PATHEXT and the working
 * directory to match, calls findKivFrom and compares the outcome. Paths in the rows are relative
 * to the temporary directory and go through expand, so one table can serve Windows and POSIX.
 * Environment and working directory belong to the whole process, so cases run one after another,
 * with guards around both. The last test covers the executableDir test helper instead.
 */
#include "cmd/kiv-desktop/service/discovery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <system_error>

#include "internal/foundation/fs.h"
#include "internal/foundation/lexpath.h"
#include "tests/support/env_guard.h"
#include "tests/support/executable_dir.h"
#include "tests/support/platform.h"
#include "tests/support/temp_dir.h"

namespace kiv::desktop {
namespace {

using kivtest::EnvGuard;
using kivtest::TempDir;
using kivtest::WorkingDirectoryGuard;

using kivtest::kWindows;

// "$E" in a table's path stands for the extension that makes a file a program
// on the search path: ".exe" on Windows, none elsewhere.
std::string expand(std::string_view text) {
  std::string out(text);
  // The search restarts from the beginning after a replacement. It still ends, because neither
  // ".exe" nor the empty text brings in a new "$E". "tools/kiv$E" becomes "tools/kiv.exe" on
  // Windows and "tools/kiv" elsewhere.
  for (size_t at; (at = out.find("$E")) != std::string::npos;) {
    out.replace(at, 2, kWindows ? ".exe" : "");
  }
  return out;
}

// Three directories with two names in each, kiv.exe before kiv: the given directory, its bin, and
// Resources/bin beside it. The trailing separator must not survive, and the step up to the parent
// is folded away: from /opt/kiv/ the third directory is /opt/Resources/bin, not
// /opt/kiv/../Resources/bin.
TEST(KivCandidates, SixPlacesInOrderCleaned) {
  if (kWindows) {
    EXPECT_EQ(kivCandidates(R"(D:\apps\kiv\)"),
              (std::vector<std::string>{
                  R"(D:\apps\kiv\kiv.exe)", R"(D:\apps\kiv\kiv)", R"(D:\apps\kiv\bin\kiv.exe)",
                  R"(D:\apps\kiv\bin\kiv)", R"(D:\apps\Resources\bin\kiv.exe)",
                  R"(D:\apps\Resources\bin\kiv)"}));
  } else {
    EXPECT_EQ(kivCandidates("/opt/kiv/"),
              (std::vector<std::string>{"/opt/kiv/kiv.exe", "/opt/kiv/kiv", "/opt/kiv/bin/kiv.exe",
                                        "/opt/kiv/bin/kiv", "/opt/Resources/bin/kiv.exe",
                                        "/opt/Resources/bin/kiv"}));
  }
  // With "." there is no parent name to fold, so the ".." has to stay in the last two places,
  // while "./kiv.exe" is reduced to plain "kiv.exe". The size is asserted first because the
  // indexing below would otherwise run past the end.
  const std::vector<std::string> relative = kivCandidates(".");
  ASSERT_EQ(relative.size(), 6u);
  EXPECT_EQ(relative[0], "kiv.exe");
  EXPECT_EQ(relative[5], expand(kWindows ? R"(..\Resources\bin\kiv)" : "../Resources/bin/kiv"));
}

// A file tree under a temporary directory, the environment of the search path,
// and the working directory <root>/work.
struct Layout {
  std::vector<std::string> files;       // with an execute bit
  std::vector<std::string> plainFiles;  // without one
  std::vector<std::string> dirs;
  // Both names are relative to the root, but runCase joins the target to the root before linking,
  // so the links on disk hold absolute targets. A target that nothing creates gives a dangling
  // link.
  std::vector<std::pair<std::string, std::string>> links;  // link, target
};

// Many rows fill this by position, so reordering or inserting a field silently shifts their
// values; new fields belong at the end, with a default.
struct Case {
  std::string name;
  Layout layout;
  std::string launcher;  // created as a program unless the layout has it
  // PATH entries; "{root}" is replaced by the temporary directory.
  std::vector<std::string> path;
  // Must be the exact name the lookup returns, with the extension it tried, since the comparison
  // is on text and not on file identity.
  std::string want;  // relative to the root; "" for the not-found error
  std::optional<std::string> wantPosix = std::nullopt;  // when POSIX differs
  // Handed to the guard as it is. Rows that expect the default extensions leave it at nullopt, and
  // rows that choose their own extensions give the list here.
  std::optional<std::string> pathExt = std::nullopt;
  bool noDefaultCurrentDirectory = false;
};

// Replaces the whole mode with 0755 instead of adding bits, so the outcome doesn't depend on the
// umask. A failure is recorded but doesn't stop the caller.
void makeExecutable(const std::string& file) {
  std::error_code ec;
  std::filesystem::permissions(kiv::pathFromUtf8(file),
                               std::filesystem::perms::owner_all |
                                   std::filesystem::perms::group_read |
                                   std::filesystem::perms::group_exec |
                                   std::filesystem::perms::others_read |
                                   std::filesystem::perms::others_exec,
                               ec);
  EXPECT_FALSE(ec) << file << ": " << ec.message();
}

// Builds the layout and runs findKivFrom for the case's launcher; returns
// false when the system cannot make a symbolic link.
bool runCase(const Case& c) {
  SCOPED_TRACE(c.name);
  // Declared before the two guards further down: locals are destroyed in reverse order, so both
  // guards end while the temporary directory still exists.
  const TempDir tmp("kiv-discovery");
  // Made for each case, whether or not its layout mentions it, because the working directory guard
  // below needs it.
  tmp.makeDir("work");
  for (const std::string& d : c.layout.dirs) tmp.makeDir(expand(d));
  for (const std::string& f : c.layout.files) makeExecutable(tmp.writeFile(expand(f), "program"));
  for (const std::string& f : c.layout.plainFiles) tmp.writeFile(expand(f), "data");
  // Links come after files and directories, so a target named in the layout is already there when
  // its link is made.
  for (const auto& [link, target] : c.layout.links) {
    // create_symlink doesn't make missing parents. In the row that links tools/kiv$E to
    // store/kiv-1.0$E, nothing else creates tools.
    tmp.makeDir(std::string(NativePath::dir(expand(link))));
    std::error_code ec;
    std::filesystem::create_symlink(pathFromUtf8(tmp.join(expand(target))),
                                    pathFromUtf8(tmp.join(expand(link))), ec);
    // Reported through the return value and not as a failure, so the caller can choose: the
    // symbolic link test skips, while the other tables have no links and never get here.
    if (ec) return false;
  }
  const std::string launcher = tmp.join(expand(c.launcher));
  // symlink_status looks at the link itself and doesn't follow it, so a launcher that the layout
  // made as a link counts as present and isn't written through to its target.
  if (!std::filesystem::exists(std::filesystem::symlink_status(pathFromUtf8(launcher)))) {
    makeExecutable(tmp.writeFile(expand(c.launcher), "launcher"));
  }

  // Entries are joined by position, so an empty first entry is kept: {"", "{root}/tools"} gives
  // ":<root>/tools" on POSIX and ";<root>/tools" on Windows. No entries at all gives an empty
  // PATH.
  std::string path;
  for (size_t i = 0; i < c.path.size(); ++i) {
    if (i > 0) path += kWindows ? ';' : ':';
    std::string entry = c.path[i];
    // Only the first "{root}" of an entry is replaced. It may stand after other text, as in the
    // quoted entry, where the opening quote comes before it.
    if (const size_t at = entry.find("{root}"); at != std::string::npos) {
      entry.replace(at, 6, tmp.path());
    }
    path += expand(entry);
  }
  EnvGuard env;
  env.set("PATH", path);
  env.set("PATHEXT", c.pathExt);
  env.set("NoDefaultCurrentDirectoryInExePath",
          c.noDefaultCurrentDirectory ? std::optional<std::string>("") : std::nullopt);
  // Relative, empty and "." search path entries are resolved from here, so "tools" means
  // <root>/work/tools and not <root>/tools. Rows that place a kiv in both can tell the two apart.
  const WorkingDirectoryGuard inWork(tmp.join("work"));

  Result<std::string> got = findKivFrom(launcher);
  // wantPosix replaces want only outside Windows. The row with kiv in both work and tools expects
  // the not-found error on Windows but tools/kiv on POSIX.
  const std::string want = !kWindows && c.wantPosix ? *c.wantPosix : c.want;
  if (want.empty()) {
    // The streamed value is evaluated only when the expectation fails, which is when a value
    // exists; the error text in the other branch works the same way. The inner checks repeat the
    // condition because EXPECT lets the function go on.
    EXPECT_FALSE(got.ok()) << got.value();
    if (!got.ok()) {
      EXPECT_EQ(got.error().message(), kKivNotFound);
    }
  } else {
    EXPECT_TRUE(got.ok()) << got.error().message();
    if (got.ok()) {
      EXPECT_EQ(got.value(), tmp.join(expand(want)));
    }
  }
  return true;
}

// Beside the launcher mere existence is enough, but a directory or the launcher itself doesn't
// count. The exclusion of the launcher covers these places only: with app/kiv$E as launcher and
// nothing else there, the lookup moves on to PATH, yet if PATH names app, that same file is the
// expected answer.
TEST(FindKiv, PlacesBesideTheLauncherAndTheSearchPath) {
  const Case cases[] = {
      {"kiv.exe beside the launcher wins over kiv",
       {.files = {"app/kiv.exe", "app/kiv", "app/bin/kiv.exe"}}, "app/kiv-desktop$E", {},
       "app/kiv.exe"},
      {"kiv beside the launcher", {.files = {"app/kiv", "app/bin/kiv.exe"}}, "app/kiv-desktop$E",
       {}, "app/kiv"},
      {"only existence counts beside the launcher", {.plainFiles = {"app/kiv"}},
       "app/kiv-desktop$E", {}, "app/kiv"},
      {"a directory named kiv.exe is skipped",
       {.files = {"app/kiv"}, .dirs = {"app/kiv.exe"}}, "app/kiv-desktop$E", {}, "app/kiv"},
      {"directories named kiv.exe and kiv lead to bin",
       {.files = {"app/bin/kiv.exe"}, .dirs = {"app/kiv.exe", "app/kiv"}}, "app/kiv-desktop$E", {},
       "app/bin/kiv.exe"},
      {"bin/kiv", {.files = {"app/bin/kiv", "Resources/bin/kiv.exe"}}, "app/kiv-desktop$E", {},
       "app/bin/kiv"},
      {"bundle layout: Resources/bin beside the launcher's directory",
       {.files = {"Kiv.app/Resources/bin/kiv.exe", "Kiv.app/Resources/bin/kiv"}},
       "Kiv.app/MacOS/kiv-desktop$E", {}, "Kiv.app/Resources/bin/kiv.exe"},
      {"bundle layout, kiv without extension", {.files = {"Kiv.app/Resources/bin/kiv"}},
       "Kiv.app/MacOS/kiv-desktop$E", {}, "Kiv.app/Resources/bin/kiv"},
      {"a place beside the launcher wins over the search path",
       {.files = {"app/bin/kiv", "tools/kiv$E"}}, "app/kiv-desktop$E", {"{root}/tools"},
       "app/bin/kiv"},
      {"the launcher itself named kiv is skipped, the search path is consulted",
       {.files = {"tools/kiv$E"}}, "app/kiv$E", {"{root}/tools"}, "tools/kiv$E"},
      {"the launcher named kiv, the next place beside it is taken",
       {.files = {"app/bin/kiv.exe"}}, "app/kiv$E", {"{root}/tools"}, "app/bin/kiv.exe"},
      {"the launcher named kiv in a directory on the search path finds itself there", {},
       "app/kiv$E", {"{root}/app"}, "app/kiv$E"},
      {"kiv on the search path only", {.files = {"tools/kiv$E"}}, "app/kiv-desktop$E",
       {"{root}/empty", "{root}/tools"}, "tools/kiv$E"},
      {"the first search path entry with kiv wins",
       {.files = {"t1/kiv$E", "t2/kiv$E"}}, "app/kiv-desktop$E", {"{root}/t2", "{root}/t1"},
       "t2/kiv$E"},
      {"a directory named kiv on the search path is not a program",
       {.dirs = {"tools/kiv$E"}}, "app/kiv-desktop$E", {"{root}/tools"}, ""},
      {"kiv in the working directory alone is not found",
       {.files = {"work/kiv$E"}}, "app/kiv-desktop$E", {"{root}/tools"}, ""},
      // Windows looks at the working directory before PATH and refuses what
      // it finds there; POSIX never looks there unless PATH says so.
      {"kiv in the working directory and another one on the search path",
       {.files = {"work/kiv$E", "tools/kiv$E"}}, "app/kiv-desktop$E", {"{root}/tools"}, "",
       "tools/kiv"},
      {"kiv through a relative search path entry is refused",
       {.files = {"work/tools/kiv$E", "tools/kiv$E"}}, "app/kiv-desktop$E",
       {"tools", "{root}/tools"}, ""},
      {"an empty search path entry means the working directory and is refused",
       {.files = {"work/kiv$E", "tools/kiv$E"}}, "app/kiv-desktop$E", {"", "{root}/tools"}, ""},
      {"a . entry is refused too", {.files = {"work/kiv$E", "tools/kiv$E"}}, "app/kiv-desktop$E",
       {".", "{root}/tools"}, ""},
      {"nothing anywhere", {.dirs = {"tools"}}, "app/kiv-desktop$E", {"{root}/tools"}, ""},
      {"an empty search path", {}, "app/kiv-desktop$E", {}, ""},
  };
  // The assertion stops the loop only when runCase returns false. A wrong lookup result is a
  // non-fatal failure inside runCase, so the remaining rows still run and the trace names the row
  // at fault.
  for (const Case& c : cases) ASSERT_TRUE(runCase(c));
}

// What is refused is a match reached through the working directory or a relative entry; the same
// file named by an absolute entry is accepted. In the PATHEXT row "bat;.CMD" the entry without a
// dot still has to match kiv.bat, and the kiv.exe beside it is passed over because its extension
// isn't listed. Quotes keep the semicolon in "a;b" from splitting the entry.
TEST(FindKiv, WindowsSearchPathRules) {
  if (!kWindows) GTEST_SKIP() << "PATHEXT and the working directory look are Windows rules";
  const Case cases[] = {
      {.name = "the working directory is not looked at with NoDefaultCurrentDirectoryInExePath",
       .layout = {.files = {"work/kiv.exe", "tools/kiv.exe"}},
       .launcher = "app/kiv-desktop.exe",
       .path = {"{root}/tools"},
       .want = "tools/kiv.exe",
       .noDefaultCurrentDirectory = true},
      {"without it, the working directory on the search path is the search path's match",
       {.files = {"work/kiv.exe"}}, "app/kiv-desktop.exe", {"{root}/work"}, "work/kiv.exe"},
      {.name = "with it, an absolute entry naming the working directory is taken",
       .layout = {.files = {"work/kiv.exe"}},
       .launcher = "app/kiv-desktop.exe",
       .path = {"{root}/work"},
       .want = "work/kiv.exe",
       .noDefaultCurrentDirectory = true},
      {.name = "with it, a relative entry is still refused",
       .layout = {.files = {"work/tools/kiv.exe"}},
       .launcher = "app/kiv-desktop.exe",
       .path = {"tools"},
       .want = "",
       .noDefaultCurrentDirectory = true},
      {"the default extensions try .com before .exe",
       {.files = {"tools/kiv.exe", "tools/kiv.com"}}, "app/kiv-desktop.exe", {"{root}/tools"},
       "tools/kiv.com"},
      {"the default extensions include .cmd", {.files = {"tools/kiv.cmd"}}, "app/kiv-desktop.exe",
       {"{root}/tools"}, "tools/kiv.cmd"},
      {.name = "PATHEXT decides the extensions",
       .layout = {.files = {"tools/kiv.exe", "tools/kiv.bat"}},
       .launcher = "app/kiv-desktop.exe",
       .path = {"{root}/tools"},
       .want = "tools/kiv.bat",
       .pathExt = "bat;.CMD"},
      {.name = "an extension left out of PATHEXT is not tried",
       .layout = {.files = {"tools/kiv.exe"}},
       .launcher = "app/kiv-desktop.exe",
       .path = {"{root}/tools"},
       .want = "",
       .pathExt = ".bat;.cmd"},
      {"a bare kiv on the search path is not a program", {.files = {"tools/kiv"}},
       "app/kiv-desktop.exe", {"{root}/tools"}, ""},
      {"a quoted search path entry may hold a semicolon", {.files = {"a;b/kiv.exe"}},
       "app/kiv-desktop.exe", {"\"{root}/a;b\""}, "a;b/kiv.exe"},
      {"a candidate named kiv with no extension is accepted beside the launcher",
       {.plainFiles = {"app/kiv"}}, "app/kiv-desktop.exe", {}, "app/kiv"},
  };
  for (const Case& c : cases) ASSERT_TRUE(runCase(c));
}

// Shows where the search path is stricter than the places beside the launcher: there a kiv without
// an execute bit is accepted and kiv.exe is a candidate name, while here t1/kiv is passed over for
// t2/kiv, and tools/kiv.exe is not found.
TEST(FindKiv, PosixSearchPathRules) {
  if (kWindows) GTEST_SKIP() << "execute bits are a POSIX rule";
  const Case cases[] = {
      {"a file without an execute bit on the search path is not a program",
       {.files = {"t2/kiv"}, .plainFiles = {"t1/kiv"}}, "app/kiv-desktop",
       {"{root}/t1", "{root}/t2"}, "t2/kiv"},
      {"kiv.exe is not looked for on the search path", {.files = {"tools/kiv.exe"}},
       "app/kiv-desktop", {"{root}/tools"}, ""},
      {"an absolute entry naming the working directory is taken", {.files = {"work/kiv"}},
       "app/kiv-desktop", {"{root}/work"}, "work/kiv"},
  };
  for (const Case& c : cases) ASSERT_TRUE(runCase(c));
}

// The launcher is resolved before its neighbours are looked up, so elsewhere/kiv.exe loses to
// real/bin/kiv. Candidates are compared with the launcher by the file they lead to, but a chosen
// one is returned under its own name: app/kiv, not store/kiv-1.0.
TEST(FindKiv, SymbolicLinks) {
  const Case cases[] = {
      {"a launcher reached through a link looks beside the link's target",
       {.files = {"real/kiv-desktop$E", "real/bin/kiv", "elsewhere/kiv.exe"},
        .links = {{"elsewhere/kiv-desktop$E", "real/kiv-desktop$E"}}},
       "elsewhere/kiv-desktop$E", {}, "real/bin/kiv"},
      {"a candidate that is a link to the launcher is the launcher",
       {.files = {"app/kiv-desktop$E", "app/bin/kiv"},
        .links = {{"app/kiv.exe", "app/kiv-desktop$E"}}},
       "app/kiv-desktop$E", {}, "app/bin/kiv"},
      {"the launcher named kiv, and a link to it beside it",
       {.files = {"app/kiv", "tools/kiv$E"}, .links = {{"app/kiv.exe", "app/kiv"}}}, "app/kiv",
       {"{root}/tools"}, "tools/kiv$E"},
      {"a dangling link is skipped",
       {.files = {"app/bin/kiv.exe"}, .links = {{"app/kiv.exe", "app/missing"}}},
       "app/kiv-desktop$E", {}, "app/bin/kiv.exe"},
      {"a link to a directory is skipped",
       {.files = {"app/kiv"},
        .dirs = {"app/somewhere"},
        .links = {{"app/kiv.exe", "app/somewhere"}}},
       "app/kiv-desktop$E", {}, "app/kiv"},
      {"a link to another file is taken as it is named",
       {.files = {"store/kiv-1.0"}, .links = {{"app/kiv", "store/kiv-1.0"}}},
       "app/kiv-desktop$E", {}, "app/kiv"},
      {"a link on the search path to a program is a program",
       {.files = {"store/kiv-1.0$E"}, .links = {{"tools/kiv$E", "store/kiv-1.0$E"}}},
       "app/kiv-desktop$E", {"{root}/tools"}, "tools/kiv$E"},
  };
  for (const Case& c : cases) {
    // Skipping leaves the whole test, including rows not yet run; each row here needs a link, so
    // none of them could run anyway.
    if (!runCase(c)) GTEST_SKIP() << "symbolic links cannot be made here";
  }
}

TEST(FindKiv, WithoutTheExecutablePathOnlyTheSearchPathCounts) {
  const TempDir tmp;
  // The path that writeFile returns is the expected result below. On POSIX the file also needs its
  // execute bit to count on the search path.
  const std::string kiv = tmp.writeFile(expand("tools/kiv$E"));
  makeExecutable(kiv);
  EnvGuard env;
  env.set("PATH", tmp.join("tools"));
  env.unset("PATHEXT");
  // The temporary directory has no kiv directly in it, so the look at the working directory on
  // Windows finds nothing there that could be refused.
  const WorkingDirectoryGuard inTmp(tmp.path());
  // An error in place of the launcher's path doesn't end the lookup; it only leaves out the places
  // beside the launcher.
  Result<std::string> got = findKivFrom(Error("no executable path"));
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got.value(), kiv);

  // A directory that was never created. The failure must carry the ordinary not-found text, not
  // the error passed in.
  env.set("PATH", tmp.join("nowhere"));
  got = findKivFrom(Error("no executable path"));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), kKivNotFound);
}

// Works out the directory a second way, from the executable's path with its links resolved, and
// expects the helper to agree.
TEST(ExecutableDir, IsTheDirectoryOfThisTestProgram) {
  Result<std::string> dir = kivtest::executableDir();
  ASSERT_TRUE(dir.ok()) << dir.error().message();
  Result<std::string> exe = executablePath();
  ASSERT_TRUE(exe.ok());
  Result<std::string> resolved = resolveSymlinks(exe.value());
  ASSERT_TRUE(resolved.ok());
  EXPECT_EQ(dir.value(), NativePath::dir(resolved.value()));
  EXPECT_TRUE(NativePath::isAbs(dir.value())) << dir.value();
  EXPECT_EQ(dir.value().find(R"(\\?\)"), std::string::npos) << dir.value();
}

}  // namespace
}  // namespace kiv::desktop
