/*
 * Pins down the lexical path rules with tables of inputs and expected texts. The Windows and POSIX
 * sets are both tested on either system, and the last test checks which of them NativePath stands
 * for. Nothing here asks the file system, so the paths need not exist. Most rows run under a trace
 * that names their input, so a failure points at its row.
 */
#include "internal/foundation/lexpath.h"

#include <gtest/gtest.h>

#include "tests/support/platform.h"

namespace kiv {
namespace {

// Both views refer to string literals, which live as long as the program.
struct Case {
  std::string_view in;
  std::string_view want;
};

TEST(WindowsPath, Clean) {
  // The volume is set aside and only the rest is cleaned. In C:a\..\..\x the first ".." removes a
  // and the second stays, since nothing roots the path, giving C:..\x; in C:\a\..\..\b the second
  // is dropped at the root. \\host has no share and so is no volume, and its two separators
  // collapse into one.
  const Case cases[] = {
      {"", "."},
      {".", "."},
      {R"(C:\data\kiv\)", R"(C:\data\kiv)"},
      {"C:/data//kiv/./logs/", R"(C:\data\kiv\logs)"},
      {R"(C:\)", R"(C:\)"},
      {"C:/", R"(C:\)"},
      {"C:", "C:."},
      {"C:.", "C:."},
      {R"(C:\..\x)", R"(C:\x)"},
      {R"(C:\a\..\..\b)", R"(C:\b)"},
      {R"(C:..\x)", R"(C:..\x)"},
      {R"(C:a\..\..\x)", R"(C:..\x)"},
      {R"(\)", R"(\)"},
      {R"(\\\)", R"(\)"},
      {R"(\..\a)", R"(\a)"},
      {"a", "a"},
      {R"(a\)", "a"},
      {R"(a\..)", "."},
      {R"(a\..\..)", ".."},
      {R"(..\..\a\.\b)", R"(..\..\a\b)"},
      {R"(a\b\..\..\..\c)", R"(..\c)"},
      {"./a/b/", R"(a\b)"},
      {R"(a\\\b)", R"(a\b)"},
      {R"(\\host\share)", R"(\\host\share)"},
      {R"(\\host\share\)", R"(\\host\share\)"},
      {"//host/share/a/../b/", R"(\\host\share\b)"},
      {R"(\\host\share\..\..)", R"(\\host\share\)"},
      {R"(\\host)", R"(\host)"},
      {R"(\\host\\share)", R"(\host\share)"},
      {R"(\\测试 Тест\共享\目录\)", R"(\\测试 Тест\共享\目录)"},
      // Cleaning never turns a relative path into one on a drive.
      {R"(a\..\c:\x)", R"(.\c:\x)"},
      {R"(a\..\c:)", R"(.\c:)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(WindowsPath::clean(c.in), c.want);
  }
}

TEST(WindowsPath, Join) {
  struct JoinCase {
    // The array behind each list lives as long as the `cases` array, so rows are used in place; a
    // copy kept longer would refer to destroyed elements.
    std::initializer_list<std::string_view> elements;
    std::string_view want;
  };
  // Elements are joined with a separator before cleaning, so "C:" and "a" give the rooted C:\a,
  // not C:a. Likewise a, "..", "..", b becomes a\..\..\b and then ..\b. No elements, or only empty
  // ones, give an empty text, not ".".
  const JoinCase cases[] = {
      {{}, ""},
      {{"", ""}, ""},
      {{R"(C:\data\kiv\)", "logs", "kiv.log"}, R"(C:\data\kiv\logs\kiv.log)"},
      {{"", R"(C:\x)", "", "y"}, R"(C:\x\y)"},
      {{"C:", "a"}, R"(C:\a)"},
      {{"a", "..", "..", "b"}, R"(..\b)"},
      {{R"(D:\apps\kiv)", "..", "Resources", "bin", "kiv.exe"}, R"(D:\apps\Resources\bin\kiv.exe)"},
      {{"/", "x"}, R"(\x)"},
      {{R"(\\host\share)", "a"}, R"(\\host\share\a)"},
      {{"a/", "/b"}, R"(a\b)"},
  };
  for (const JoinCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::vector<std::string_view>(c.elements)));
    EXPECT_EQ(WindowsPath::join(c.elements), c.want);
  }
}

TEST(WindowsPath, Dir) {
  const Case cases[] = {
      {"", "."},
      {"kiv-desktop.exe", "."},
      {R"(D:\apps\kiv\kiv-desktop.exe)", R"(D:\apps\kiv)"},
      {R"(D:\apps\kiv)", R"(D:\apps)"},
      {R"(D:\apps)", R"(D:\)"},
      {R"(D:\)", R"(D:\)"},
      {"D:x", "D:."},
      {"D:", "D:."},
      {"D:/a/b", R"(D:\a)"},
      {R"(a\b\)", R"(a\b)"},
      {R"(a\b)", "a"},
      {R"(\x)", R"(\)"},
      {R"(\\host\share)", R"(\\host\share)"},
      {R"(\\host\share\x)", R"(\\host\share\)"},
      {R"(\\host\share\x\y.exe)", R"(\\host\share\x)"},
      {R"(C:\\a\b\c)", R"(C:\a\b)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(WindowsPath::dir(c.in), c.want);
  }
}

TEST(WindowsPath, VolumeAndAbsolute) {
  struct VolumeCase {
    std::string_view in;
    std::string_view volume;
    bool absolute;
  };
  // The volume comes back as written, with its case and slashes kept. C:x and \x are not absolute,
  // because they still depend on a drive's working directory or on the current drive.
  const VolumeCase cases[] = {
      {R"(C:\x)", "C:", true},
      {"c:/x", "c:", true},
      {"C:", "C:", false},
      {"C:x", "C:", false},
      {R"(\x)", "", false},
      {"x", "", false},
      {"1:x", "", false},
      {R"(\\host\share)", R"(\\host\share)", true},
      {"//host/share/x", "//host/share", true},
      {R"(\\host)", "", false},
      {R"(\\host\)", "", false},
      {R"(\\\x\y)", "", false},
  };
  for (const VolumeCase& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(WindowsPath::volumeName(c.in), c.volume);
    EXPECT_EQ(WindowsPath::isAbs(c.in), c.absolute);
  }
}

TEST(PosixPath, Clean) {
  // In /../a/../../b the first ".." is dropped at the root, the second removes a and the third is
  // dropped again, leaving /b.
  const Case cases[] = {
      {"", "."},
      {"/", "/"},
      {"//", "/"},
      {"/data/kiv/", "/data/kiv"},
      {"/data//kiv/./logs/", "/data/kiv/logs"},
      {"/..", "/"},
      {"/../a/../../b", "/b"},
      {"a/..", "."},
      {"a/../..", ".."},
      {"../../a/./b", "../../a/b"},
      {"a/b/../../../c", "../c"},
      // A backslash is an ordinary character here.
      {R"(C:\data\kiv\)", R"(C:\data\kiv\)"},
      {R"(a\..\b)", R"(a\..\b)"},
      {"/测试 Тест/./dir/", "/测试 Тест/dir"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(PosixPath::clean(c.in), c.want);
  }
}

TEST(PosixPath, JoinDirAndAbsolute) {
  EXPECT_EQ(PosixPath::join({}), "");
  EXPECT_EQ(PosixPath::join({"", ""}), "");
  EXPECT_EQ(PosixPath::join({"/data/kiv/", "logs", "kiv.log"}), "/data/kiv/logs/kiv.log");
  EXPECT_EQ(PosixPath::join({"", "a", "", "b/"}), "a/b");
  EXPECT_EQ(PosixPath::join({"/opt/kiv", "..", "Resources", "bin", "kiv"}), "/opt/Resources/bin/kiv");
  EXPECT_EQ(PosixPath::join({"/", ".."}), "/");

  // The cut is made after the last slash and then cleaned, so a//b gives a// and then a. C:\x\y
  // has no slash and counts as a bare name.
  const Case dirs[] = {
      {"", "."},
      {"kiv-desktop", "."},
      {"/opt/kiv/kiv-desktop", "/opt/kiv"},
      {"/opt", "/"},
      {"/", "/"},
      {"a/b/", "a/b"},
      {"a//b", "a"},
      {R"(C:\x\y)", "."},
  };
  for (const Case& c : dirs) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(PosixPath::dir(c.in), c.want);
  }

  EXPECT_TRUE(PosixPath::isAbs("/x"));
  EXPECT_FALSE(PosixPath::isAbs("x/y"));
  EXPECT_FALSE(PosixPath::isAbs(""));
  EXPECT_FALSE(PosixPath::isAbs(R"(C:\x)"));
  EXPECT_EQ(PosixPath::volumeName("/x"), "");
}

TEST(NativePath, IsTheRuleSetOfThisSystem) {
  // The native set is the one of the system the test was built for, checked
  // on a path where the two differ.
  const std::string_view path = R"(C:\data/kiv\)";
  // Windows rules clean this path to C:\data\kiv. POSIX rules see two elements, C:\data and kiv\,
  // and leave the text unchanged.
  if (kivtest::kWindows) {
    EXPECT_EQ(NativePath::separator, '\\');
    EXPECT_EQ(NativePath::clean(path), WindowsPath::clean(path));
    EXPECT_EQ(NativePath::join({"C:", "x"}), R"(C:\x)");
    EXPECT_EQ(NativePath::dir(path), WindowsPath::dir(path));
    EXPECT_TRUE(NativePath::isAbs(path));
    EXPECT_EQ(NativePath::volumeName(path), "C:");
  } else {
    EXPECT_EQ(NativePath::separator, '/');
    EXPECT_EQ(NativePath::clean(path), PosixPath::clean(path));
    EXPECT_EQ(NativePath::join({"C:", "x"}), "C:/x");
    EXPECT_EQ(NativePath::dir(path), PosixPath::dir(path));
    EXPECT_FALSE(NativePath::isAbs(path));
    EXPECT_EQ(NativePath::volumeName(path), "");
  }
}

}  // namespace
}  // namespace kiv
