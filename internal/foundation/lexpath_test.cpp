#include "internal/foundation/lexpath.h"

#include <gtest/gtest.h>

#include "tests/support/platform.h"

namespace kiv {
namespace {

struct Case {
  std::string_view in;
  std::string_view want;
};

TEST(WindowsPath, Clean) {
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
    EXPECT_EQ(windowsPath::clean(c.in), c.want);
  }
}

TEST(WindowsPath, Join) {
  struct JoinCase {
    std::initializer_list<std::string_view> elements;
    std::string_view want;
  };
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
    EXPECT_EQ(windowsPath::join(c.elements), c.want);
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
    EXPECT_EQ(windowsPath::dir(c.in), c.want);
  }
}

TEST(WindowsPath, VolumeAndAbsolute) {
  struct VolumeCase {
    std::string_view in;
    std::string_view volume;
    bool absolute;
  };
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
    EXPECT_EQ(windowsPath::volumeName(c.in), c.volume);
    EXPECT_EQ(windowsPath::isAbs(c.in), c.absolute);
  }
}

TEST(PosixPath, Clean) {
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
    EXPECT_EQ(posixPath::clean(c.in), c.want);
  }
}

TEST(PosixPath, JoinDirAndAbsolute) {
  EXPECT_EQ(posixPath::join({}), "");
  EXPECT_EQ(posixPath::join({"", ""}), "");
  EXPECT_EQ(posixPath::join({"/data/kiv/", "logs", "kiv.log"}), "/data/kiv/logs/kiv.log");
  EXPECT_EQ(posixPath::join({"", "a", "", "b/"}), "a/b");
  EXPECT_EQ(posixPath::join({"/opt/kiv", "..", "Resources", "bin", "kiv"}), "/opt/Resources/bin/kiv");
  EXPECT_EQ(posixPath::join({"/", ".."}), "/");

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
    EXPECT_EQ(posixPath::dir(c.in), c.want);
  }

  EXPECT_TRUE(posixPath::isAbs("/x"));
  EXPECT_FALSE(posixPath::isAbs("x/y"));
  EXPECT_FALSE(posixPath::isAbs(""));
  EXPECT_FALSE(posixPath::isAbs(R"(C:\x)"));
  EXPECT_EQ(posixPath::volumeName("/x"), "");
}

TEST(NativePath, IsTheRuleSetOfThisSystem) {
  // The native set is the one of the system the test was built for, checked
  // on a path where the two differ.
  const std::string_view path = R"(C:\data/kiv\)";
  if (kivtest::kWindows) {
    EXPECT_EQ(nativePath::separator, '\\');
    EXPECT_EQ(nativePath::clean(path), windowsPath::clean(path));
    EXPECT_EQ(nativePath::join({"C:", "x"}), R"(C:\x)");
    EXPECT_EQ(nativePath::dir(path), windowsPath::dir(path));
    EXPECT_TRUE(nativePath::isAbs(path));
    EXPECT_EQ(nativePath::volumeName(path), "C:");
  } else {
    EXPECT_EQ(nativePath::separator, '/');
    EXPECT_EQ(nativePath::clean(path), posixPath::clean(path));
    EXPECT_EQ(nativePath::join({"C:", "x"}), "C:/x");
    EXPECT_EQ(nativePath::dir(path), posixPath::dir(path));
    EXPECT_FALSE(nativePath::isAbs(path));
    EXPECT_EQ(nativePath::volumeName(path), "");
  }
}

}  // namespace
}  // namespace kiv
