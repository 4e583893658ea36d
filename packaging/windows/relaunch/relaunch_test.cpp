// The helper's launcher records and the command line a closed launcher is
// started again with.
#include "packaging/windows/relaunch/relaunch.h"

#include <gtest/gtest.h>

namespace kiv::relaunch {
namespace {

TEST(RelaunchCommandLine, PutsNoOpenFirstAndKeepsTheArgumentsAsTheLauncherReadThem) {
  EXPECT_EQ(relaunchCommandLine(R"(C:\Users\u\AppData\Local\Programs\Kiv\kiv-desktop.exe)",
                                R"(C:\Users\u\AppData\Local\Programs\Kiv\kiv-desktop.exe -port 5000)"),
            R"(C:\Users\u\AppData\Local\Programs\Kiv\kiv-desktop.exe -no-open -port 5000)");
  // The old program path, short or quoted, is replaced whole; an argument
  // with a space, an empty one and one with quotes come out as they were read.
  EXPECT_EQ(relaunchCommandLine(R"(C:\Program Files\Kiv\kiv-desktop.exe)",
                                R"("C:\PROGRA~1\Kiv\KIV-DE~1.EXE" -workspace "my ws" -host= "a\"b" -no-open=false)"),
            R"("C:\Program Files\Kiv\kiv-desktop.exe" -no-open -workspace "my ws" -host= a\"b -no-open=false)");
  EXPECT_EQ(relaunchCommandLine(R"(C:\Kiv\kiv-desktop.exe)", R"(C:\Kiv\kiv-desktop.exe "" "tail\\")"),
            R"(C:\Kiv\kiv-desktop.exe -no-open "" tail\)");
  EXPECT_EQ(relaunchCommandLine(R"(C:\Kiv\kiv-desktop.exe)", ""), R"(C:\Kiv\kiv-desktop.exe -no-open)");
}

TEST(LauncherList, ReadsBackWhatWasAppendedInOrder) {
  const Launcher first{R"("C:\Kiv\kiv-desktop.exe" -port 1)", R"(C:\Users\u\)", ""};
  const Launcher unread{"", "", "OpenProcess: Access is denied."};
  const Launcher last{R"(kiv-desktop.exe -workspace "a b")", R"(D:\work\)", ""};
  Result<std::vector<Launcher>> got =
      decodeLaunchers(encodeLauncher(first) + encodeLauncher(unread) + encodeLauncher(last));
  ASSERT_TRUE(got.ok()) << got.error().message();
  ASSERT_EQ(got.value().size(), 3u);
  EXPECT_EQ(got.value()[0].commandLine, first.commandLine);
  EXPECT_EQ(got.value()[0].workingDirectory, first.workingDirectory);
  EXPECT_EQ(got.value()[0].unreadable, "");
  EXPECT_EQ(got.value()[1].commandLine, "");
  EXPECT_EQ(got.value()[1].unreadable, unread.unreadable);
  EXPECT_EQ(got.value()[2].commandLine, last.commandLine);
  EXPECT_EQ(got.value()[2].workingDirectory, last.workingDirectory);

  Result<std::vector<Launcher>> none = decodeLaunchers("");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.value().empty());
}

TEST(LauncherList, RefusesARecordCutOff) {
  const std::string whole = encodeLauncher({"kiv-desktop.exe", R"(C:\)", ""});
  Result<std::vector<Launcher>> cut = decodeLaunchers(whole.substr(0, whole.size() - 1));
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().message(), "launcher list: a record is cut off");
  Result<std::vector<Launcher>> short_ = decodeLaunchers(std::string("launcher\0C:\\\0", 13));
  ASSERT_FALSE(short_.ok());
  EXPECT_EQ(short_.error().message(), "launcher list: a record is cut off or of no known kind");
}

}  // namespace
}  // namespace kiv::relaunch
