/*
 * Exercises the file helpers against real files, directories and links in a temporary directory
 * made by each test that needs one. Exact error texts are compared on POSIX, while Windows runs
 * use looser checks or skip, since the system's wording differs there. Where a link cannot be
 * created, the checks that depend on it are left out instead of failing. Results are asserted ok
 * before their values are read, so a failure shows the helper's own message.
 */
#include "internal/foundation/fs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "internal/foundation/lexpath.h"
#include "tests/support/env_guard.h"
#include "tests/support/platform.h"
#include "tests/support/temp_dir.h"

namespace kiv {
namespace {

using kivtest::kWindows;
using kivtest::TempDir;

TEST(Fs, ExecutablePathIsThisTestProgram) {
  Result<std::string> exe = executablePath();
  ASSERT_TRUE(exe.ok()) << exe.error().message();
  EXPECT_TRUE(NativePath::isAbs(exe.value())) << exe.value();
  EXPECT_TRUE(isExistingNonDirectory(exe.value())) << exe.value();
  const std::string name = pathToUtf8(pathFromUtf8(exe.value()).filename());
  // The name is that of the test binary, so renaming the build target means changing it here too.
  EXPECT_TRUE(name == "foundation_test" || name == "foundation_test.exe") << name;
  // On Windows executablePath strips the extended-length prefix; finding it here would mean that
  // step was lost.
  EXPECT_EQ(exe.value().find(R"(\\?\)"), std::string::npos) << exe.value();
}

// Spaces, Chinese and Cyrillic in both directory and file names check that UTF-8 paths survive the
// trip through the system's calls. Comparing the result with the path TempDir returned works only
// while that path itself contains no link.
TEST(Fs, ResolveSymlinksKeepsUnicodeNames) {
  const TempDir tmp("kiv-fs 测试 Тест dir");
  const std::string file = tmp.writeFile("子目录/файл.txt", "x");
  Result<std::string> resolved = resolveSymlinks(file);
  ASSERT_TRUE(resolved.ok()) << resolved.error().message();
  EXPECT_EQ(resolved.value(), file);
  Result<std::string> dotted = resolveSymlinks(tmp.join("子目录/./../子目录/файл.txt"));
  ASSERT_TRUE(dotted.ok());
  EXPECT_EQ(dotted.value(), file);
}

// Two links lie on the way: dirlink leads to elsewhere, and elsewhere/link leads to real/program.
// Resolving dirlink/link must therefore replace both a directory in the middle of the path and its
// last element.
TEST(Fs, ResolveSymlinksFollowsLinks) {
  const TempDir tmp("kiv-fs-link");
  const std::string target = tmp.writeFile("real/program", "x");
  tmp.makeDir("elsewhere");
  std::error_code ec;
  std::filesystem::create_symlink(pathFromUtf8(target), pathFromUtf8(tmp.join("elsewhere/link")), ec);
  // Creating links may be refused, for instance to an unprivileged Windows user, so the first
  // failure skips the test. Once one link has worked, a failure of the second is a real error.
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  std::filesystem::create_directory_symlink(pathFromUtf8(tmp.join("elsewhere")),
                                            pathFromUtf8(tmp.join("dirlink")), ec);
  ASSERT_FALSE(ec) << ec.message();
  Result<std::string> r = resolveSymlinks(tmp.join("dirlink/link"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r.value(), target);
}

TEST(Fs, ResolveSymlinksOfAMissingFileFails) {
  const TempDir tmp;
  Result<std::string> r = resolveSymlinks(tmp.join("missing"));
  ASSERT_FALSE(r.ok());
  // The message starts with the system call that failed, which is CreateFileW in the Windows
  // resolveSymlinks and realpath in the POSIX one.
  if (kWindows) {
    EXPECT_TRUE(kivtest::isWindowsFileNotFound(r.error().message(), "CreateFileW"))
        << r.error().message();
  } else {
    EXPECT_EQ(r.error().message(), "realpath: No such file or directory");
  }
}

TEST(Fs, ResolveSymlinksOrAsGiven) {
  const TempDir tmp("kiv-fs-or");
  const std::string file = tmp.writeFile("dir/file", "x");
  // Not joined: join would clean the dots away before the file system sees them.
  const std::string sep(1, NativePath::separator);
  // The dot element disappears because the path exists and is resolved.
  EXPECT_EQ(resolveSymlinksOrAsGiven(tmp.path() + sep + "dir" + sep + "." + sep + "file"), file);
  // Nothing exists at this path, so resolution fails and the text must return with its dots
  // intact. A fallback that cleaned the path would give the temporary directory followed by
  // "missing" and fail the comparison.
  const std::string missing = tmp.path() + sep + "dir" + sep + ".." + sep + "missing";
  EXPECT_EQ(resolveSymlinksOrAsGiven(missing), missing);
}

TEST(Fs, IsExistingNonDirectory) {
  const TempDir tmp;
  EXPECT_TRUE(isExistingNonDirectory(tmp.writeFile("file")));
  EXPECT_FALSE(isExistingNonDirectory(tmp.makeDir("dir")));
  EXPECT_FALSE(isExistingNonDirectory(tmp.join("missing")));
  std::error_code ec;
  // The link itself exists but its target does not, which tells a check that follows links from
  // one that looks at the link alone.
  std::filesystem::create_symlink(pathFromUtf8(tmp.join("missing")),
                                  pathFromUtf8(tmp.join("dangling")), ec);
  if (!ec) {
    EXPECT_FALSE(isExistingNonDirectory(tmp.join("dangling")));
  }
}

// The two failures take different ways through makeDirectories. For the existing file nothing is
// missing, so no mkdir is tried in the loop and the reason comes from the final create_directory.
// For file/sub the mkdir itself fails, because its parent is a file.
TEST(Fs, MakeDirectoriesSaysWhyItCannot) {
  if (kWindows) GTEST_SKIP() << "the reasons are the C runtime's texts there";
  const TempDir tmp;
  const std::string file = tmp.writeFile("file");
  const struct {
    std::string dir;
    std::string message;
  } cases[] = {
      {file, "cannot create " + file + ": File exists"},
      {tmp.join("file/sub"), "cannot create " + tmp.join("file/sub") + ": Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    Result<void> made = makeDirectories(c.dir);
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error().message(), c.message);
  }
  // None of a, a/b and a/b/c exists yet, so this covers creating parents before their children.
  const std::string nested = tmp.join("a/b/c");
  ASSERT_TRUE(makeDirectories(nested).ok());
  EXPECT_TRUE(std::filesystem::is_directory(pathFromUtf8(nested)));
}

TEST(Fs, WorkingDirectoryIsAbsolute) {
  Result<std::string> wd = workingDirectory();
  ASSERT_TRUE(wd.ok()) << wd.error().message();
  EXPECT_TRUE(NativePath::isAbs(wd.value())) << wd.value();
}

TEST(Fs, WorkingDirectoryThatIsGone) {
  if (kWindows) GTEST_SKIP() << "Windows keeps a working directory from being removed";
  const TempDir tmp;
  // Declared after tmp, so the guard is destroyed first, before the temporary directory goes.
  const kivtest::WorkingDirectoryGuard inGone(tmp.makeDir("gone"));
  std::error_code ec;
  // POSIX lets a process remove its own working directory; getcwd then fails with ENOENT, which
  // workingDirectory must report at once, since it retries only on ERANGE.
  std::filesystem::remove(pathFromUtf8(tmp.join("gone")), ec);
  ASSERT_FALSE(ec) << ec.message();
  Result<std::string> wd = workingDirectory();
  ASSERT_FALSE(wd.ok()) << wd.value();
  EXPECT_EQ(wd.error().message(), "getcwd: No such file or directory");
}

// A file that cannot be opened is told apart from other failures by its code,
// so that callers need not read the text.
TEST(Fs, AFileThatCannotBeOpenedCarriesItsCode) {
  const TempDir tmp;
  const std::string inMissing = tmp.join("missing/file");
  const std::string temporary = tmp.join("missing/file.tmp");
  const std::string directory = tmp.makeDir("dir");
  tmp.writeFile("dir/inside");
  struct Case {
    const char* name;
    Result<void> result;
    ErrorCode code;
    std::string posixText;
  };
  // The calls run while this array is initialised, so all three have finished before the loop
  // checks the first result.
  const Case cases[] = {
      {"writeFile in a missing directory", writeFile(inMissing, "x"), ErrorCode::notOpened,
       "open " + inMissing + ": No such file or directory"},
      {"replaceFile whose temporary cannot be made",
       replaceFile(inMissing, temporary, "x"), ErrorCode::notOpened,
       "open " + temporary + ": No such file or directory"},
      {"replaceFile whose rename fails", replaceFile(directory, tmp.join("dir.tmp"), "x"),
       ErrorCode::none, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.result.ok());
    EXPECT_EQ(c.result.error().code(), c.code) << c.result.error().message();
    // An empty posixText means that only the code is compared.
    if (!kWindows && !c.posixText.empty()) {
      EXPECT_EQ(c.result.error().message(), c.posixText);
    }
  }
}

// Identity must not depend on the name used to reach a file, and two files in one directory must
// differ although they share a volume.
TEST(StatFile, IdentityAndKind) {
  const TempDir tmp;
  const std::string a = tmp.writeFile("a");
  const std::string b = tmp.writeFile("b");
  const std::string dir = tmp.makeDir("dir");
  Result<FileStatus> sa = statFile(a);
  Result<FileStatus> sa2 = statFile(tmp.join("dir/../a"));
  Result<FileStatus> sb = statFile(b);
  Result<FileStatus> sd = statFile(dir);
  ASSERT_TRUE(sa.ok() && sb.ok() && sd.ok());
  EXPECT_FALSE(sa.value().isDirectory);
  EXPECT_TRUE(sd.value().isDirectory);
  // Asserted apart from the others so that a failure prints its own message.
  ASSERT_TRUE(sa2.ok()) << sa2.error().message();
  EXPECT_TRUE(sameFile(sa.value(), sa2.value()));
  EXPECT_FALSE(sameFile(sa.value(), sb.value()));
  EXPECT_FALSE(sameFile(sa.value(), sd.value()));
  Result<FileStatus> missing = statFile(tmp.join("missing"));
  ASSERT_FALSE(missing.ok());
  if (kWindows) {
    EXPECT_TRUE(kivtest::isWindowsFileNotFound(missing.error().message(), "CreateFileW"))
        << missing.error().message();
  } else {
    EXPECT_EQ(missing.error().message(), "stat: No such file or directory");
  }

  // A hard link is the same file under another name.
  std::error_code ec;
  std::filesystem::create_hard_link(pathFromUtf8(a), pathFromUtf8(tmp.join("hard")), ec);
  // Not every file system supports hard links, so this part runs only where one could be made.
  if (!ec) {
    Result<FileStatus> sh = statFile(tmp.join("hard"));
    ASSERT_TRUE(sh.ok());
    EXPECT_TRUE(sameFile(sa.value(), sh.value()));
  }
}

}  // namespace
}  // namespace kiv
