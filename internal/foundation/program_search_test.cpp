#include "internal/foundation/program_search.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "internal/foundation/fs.h"
#include "internal/foundation/lexpath.h"
#include "tests/support/env_guard.h"
#include "tests/support/platform.h"
#include "tests/support/temp_dir.h"

namespace kiv {
namespace {

using kivtest::EnvGuard;
using kivtest::kWindows;
using kivtest::TempDir;
using kivtest::WorkingDirectoryGuard;

// What makes a file a program on the search path: ".exe" on Windows, an
// execute bit elsewhere.
const std::string kExe = kWindows ? ".exe" : "";

std::string writeProgram(const TempDir& tmp, const std::string& relative) {
  const std::string file = tmp.writeFile(relative, "program");
  std::error_code ec;
  std::filesystem::permissions(pathFromUtf8(file), std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  EXPECT_FALSE(ec) << file << ": " << ec.message();
  return file;
}

TEST(FindProgramByName, ErrorsSayWhy) {
  const TempDir tmp;
  writeProgram(tmp, "work/tools/kiv" + kExe);
  EnvGuard env;
  env.unset("PATHEXT");
  env.unset("NoDefaultCurrentDirectoryInExePath");
  const WorkingDirectoryGuard inWork(tmp.join("work"));

  env.set("PATH", "tools");
  Result<std::string> r = findProgramByName("kiv");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            kWindows ? R"("kiv" found relative to the working directory as tools\kiv.exe: refused)"
                     : R"("kiv" found relative to the working directory as tools/kiv: refused)");

  env.set("PATH", tmp.path());
  r = findProgramByName("kiv");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), R"("kiv" not found on the search path)");

  if (kWindows) {
    writeProgram(tmp, "work/kiv.com");
    r = findProgramByName("kiv");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              R"("kiv" found in the working directory as kiv.com: refused)");
  }
}

// What Windows finds in the working directory counts only when the search
// path leads to that same file; POSIX never looks there unless PATH says so.
TEST(FindProgramByName, AMatchInTheWorkingDirectory) {
  struct Case {
    const char* name;
    std::vector<std::string> programs;
    std::vector<std::pair<std::string, std::string>> hardLinks;  // link, target
    std::string pathEntry;  // relative to the root
    // A path relative to the root, or an error text (in double quotes, as
    // every one starts with the name) where "{root}" stands for the root.
    std::string want;
    std::string wantPosix = "";  // when POSIX differs
  };
  const Case cases[] = {
      {"the working directory on the search path", {"work/kiv" + kExe}, {}, "work",
       "work/kiv" + kExe},
      {"the same file under another name on the search path",
       {"work/kiv" + kExe}, {{"tools/kiv" + kExe, "work/kiv" + kExe}}, "tools",
       "tools/kiv" + kExe},
      {"alone in the working directory", {"work/kiv" + kExe}, {}, "tools",
       R"("kiv" found in the working directory as kiv.exe: refused)",
       R"("kiv" not found on the search path)"},
      {"another file than the search path's", {"work/kiv" + kExe, "tools/kiv" + kExe}, {},
       "tools",
       R"("kiv" found in the working directory as kiv.exe, another file than {root}\tools\kiv.exe )"
       "on the search path: refused",
       "tools/kiv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir tmp;
    tmp.makeDir("tools");
    for (const std::string& p : c.programs) writeProgram(tmp, p);
    bool linked = true;
    for (const auto& [link, target] : c.hardLinks) {
      std::error_code ec;
      std::filesystem::create_hard_link(pathFromUtf8(tmp.join(target)),
                                        pathFromUtf8(tmp.join(link)), ec);
      linked = linked && !ec;
    }
    if (!linked) continue;  // no hard links on this file system
    EnvGuard env;
    env.unset("PATHEXT");
    env.unset("NoDefaultCurrentDirectoryInExePath");
    env.set("PATH", tmp.join(c.pathEntry));
    const WorkingDirectoryGuard inWork(tmp.join("work"));

    std::string want = !kWindows && !c.wantPosix.empty() ? c.wantPosix : c.want;
    if (const size_t at = want.find("{root}"); at != std::string::npos) {
      want.replace(at, 6, tmp.path());
    }
    Result<std::string> got = findProgramByName("kiv");
    if (want.front() == '"') {
      EXPECT_EQ(got.ok() ? "found " + got.value() : got.error().message(), want);
    } else {
      EXPECT_EQ(got.ok() ? got.value() : got.error().message(), tmp.join(want));
    }
  }
}

}  // namespace
}  // namespace kiv
