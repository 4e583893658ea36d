// The helper's launcher records and the command line a closed launcher is
// started again with.
#include "packaging/windows/relaunch/relaunch.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kiv::relaunch {
namespace {

using namespace std::string_literals;

// Compares whole command lines, so the place of -no-open, the order of the arguments and the
// quoting are all checked at once.
TEST(RelaunchCommandLine, PutsNoOpenFirstAndKeepsTheArgumentsAsTheLauncherReadThem) {
  EXPECT_EQ(relaunchCommandLine(R"(C:\Users\u\AppData\Local\Programs\Kiv\kiv-desktop.exe)",
                                R"(C:\Users\u\AppData\Local\Programs\Kiv\kiv-desktop.exe -port 5000)"),
            R"(C:\Users\u\AppData\Local\Programs\Kiv\kiv-desktop.exe -no-open -port 5000)");
  // The old program path, short or quoted, is replaced whole; an argument
  // with a space, an empty one and one with quotes come out as they were read.
  EXPECT_EQ(relaunchCommandLine(R"(C:\Program Files\Kiv\kiv-desktop.exe)",
                                R"("C:\PROGRA~1\Kiv\KIV-DE~1.EXE" -workspace "my ws" -host= "a\"b" -no-open=false)"),
            R"("C:\Program Files\Kiv\kiv-desktop.exe" -no-open -workspace "my ws" -host= a\"b -no-open=false)");
  // Inside quotes two backslashes before the closing quote stand for one, so the argument is read
  // as `tail\`. It has no space and comes out bare, while the empty argument needs its quotes to
  // survive.
  EXPECT_EQ(relaunchCommandLine(R"(C:\Kiv\kiv-desktop.exe)", R"(C:\Kiv\kiv-desktop.exe "" "tail\\")"),
            R"(C:\Kiv\kiv-desktop.exe -no-open "" tail\)");
  // With nothing recorded there is not even a program name to replace; the program and -no-open
  // still come out.
  EXPECT_EQ(relaunchCommandLine(R"(C:\Kiv\kiv-desktop.exe)", ""), R"(C:\Kiv\kiv-desktop.exe -no-open)");
}

// The unreadable record takes two fields and its neighbours six each, so a wrong step over any of
// the first two would spoil the launcher after it.
TEST(LauncherList, ReadsBackWhatWasAppendedInOrder) {
  // Only the first three members are set. With no environment the record takes the
  // launcher-no-environment form, here with an empty reason and an empty token.
  const Launcher first{R"("C:\Kiv\kiv-desktop.exe" -port 1)", R"(C:\Users\u\)", ""};
  const Launcher unread{"", "", "OpenProcess: Access is denied."};
  const Launcher last{R"(kiv-desktop.exe -workspace "a b")", R"(D:\work\)", ""};
  Result<std::vector<Launcher>> got =
      decodeLaunchers(encodeLauncher(first) + encodeLauncher(unread) + encodeLauncher(last));
  // Stops the test here on failure, before value() is read; the size check below does the same for
  // the indexing.
  ASSERT_TRUE(got.ok()) << got.error().message();
  ASSERT_EQ(got.value().size(), 3u);
  EXPECT_EQ(got.value()[0].commandLine, first.commandLine);
  EXPECT_EQ(got.value()[0].workingDirectory, first.workingDirectory);
  EXPECT_EQ(got.value()[0].unreadable, "");
  EXPECT_EQ(got.value()[1].commandLine, "");
  EXPECT_EQ(got.value()[1].unreadable, unread.unreadable);
  EXPECT_EQ(got.value()[2].commandLine, last.commandLine);
  EXPECT_EQ(got.value()[2].workingDirectory, last.workingDirectory);

  // An empty list file is a success with no launchers, not a record cut off.
  Result<std::vector<Launcher>> none = decodeLaunchers("");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.value().empty());
}

// Each launcher comes back with its own environment, or with the reason it
// has none; a variable may hold anything but NUL.
TEST(LauncherList, KeepsEachLaunchersEnvironment) {
  Launcher own{R"(kiv-desktop.exe -port 1)", R"(C:\Users\u\)", ""};
  // Awkward entries on purpose: one starts with `=`, as Windows keeps a drive's current directory,
  // one has a space in its value, and one begins with the text of a record tag. Since variables
  // are taken by count, none of them can be read as a new record.
  own.environment = std::vector<std::string>{"=C:=C:\\Users\\u", "KIV_HOME=D:\\kiv home",
                                             "launcher=1", "Path=C:\\Windows;C:\\x"};
  own.token = TokenFacts{"S-1-5-21-1-2-3-1001", Elevation::limited};
  Launcher empty{"kiv-desktop.exe", R"(C:\)", ""};
  // Present but without variables, written as a count of 0. It must stay apart from the next
  // launcher, whose environment is missing.
  empty.environment = std::vector<std::string>{};
  Launcher unread{"kiv-desktop.exe", R"(C:\)", ""};
  unread.environmentUnreadable = "ReadProcessMemory: Access is denied.";
  Result<std::vector<Launcher>> got =
      decodeLaunchers(encodeLauncher(own) + encodeLauncher(empty) + encodeLauncher(unread));
  ASSERT_TRUE(got.ok()) << got.error().message();
  ASSERT_EQ(got.value().size(), 3u);
  EXPECT_EQ(got.value()[0].commandLine, own.commandLine);
  EXPECT_EQ(got.value()[0].workingDirectory, own.workingDirectory);
  EXPECT_EQ(got.value()[0].environment, own.environment);
  ASSERT_TRUE(got.value()[0].token.has_value());
  EXPECT_EQ(got.value()[0].token->user, "S-1-5-21-1-2-3-1001");
  EXPECT_EQ(got.value()[0].token->elevation, Elevation::limited);
  EXPECT_EQ(got.value()[1].token.has_value(), false);
  // An optional without a value never equals a vector, so this also proves that the environment is
  // there.
  EXPECT_EQ(got.value()[1].environment, std::vector<std::string>{});
  EXPECT_EQ(got.value()[2].commandLine, unread.commandLine);
  EXPECT_EQ(got.value()[2].environment, std::nullopt);
  EXPECT_EQ(got.value()[2].environmentUnreadable, unread.environmentUnreadable);

  // A count that is not a number, or names more variables than follow.
  for (const std::string& bad : {"launcher-environment\0C:\\\0k.exe\0S-1-5-21\0full\0x\0"s,
                                 "launcher-environment\0C:\\\0k.exe\0\0\0" "2\0A=1\0"s}) {
    // The first text has `x` for its count. The second promises 2 variables while one field is
    // left; its literal is split so that the 2 is not taken into the octal escape before it.
    Result<std::vector<Launcher>> refused = decodeLaunchers(bad);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "launcher list: a record is cut off or of no known kind");
  }
}

// Whose rights Kiv comes back with, for each way the setup program may run:
// never raised above the user's, never another user's.
TEST(ChooseStart, NeverRaisedAboveTheUserNorAnotherUser) {
  using enum Elevation;
  // The two differ only in their last number, so a comparison of less than the whole text would
  // take one account for the other.
  const std::string me = "S-1-5-21-1-2-3-1001";
  const std::string admin = "S-1-5-21-1-2-3-500";
  struct Case {
    const char* name;
    bool allUsers;
    TokenFacts own;
    std::optional<TokenFacts> reference;
    bool shellToken;
    StartWith want;
  };
  // Two pairs of rows differ in the shell token alone and show it deciding between shellToken and
  // nothing. The two all-users rows would give shellToken and ownToken if allUsers were not looked
  // at first.
  const Case cases[] = {
      {"a plain run of a standard user", false, {me, standard}, TokenFacts{me, standard}, true,
       StartWith::ownToken},
      {"a plain run of an administrator", false, {me, limited}, TokenFacts{me, limited}, true,
       StartWith::ownToken},
      {"run as administrator, shell token to be had", false, {me, full}, TokenFacts{me, limited},
       true, StartWith::shellToken},
      {"run as administrator, no shell token", false, {me, full}, TokenFacts{me, limited}, false,
       StartWith::nothing},
      {"raised over a user without a split token", false, {me, full}, TokenFacts{me, standard},
       true, StartWith::shellToken},
      {"elevated as the user who runs elevated", false, {me, full}, TokenFacts{me, full}, false,
       StartWith::ownToken},
      {"another account's password typed in", false, {admin, full}, TokenFacts{me, limited}, true,
       StartWith::shellToken},
      {"another account, no shell token", false, {admin, full}, TokenFacts{me, limited}, false,
       StartWith::nothing},
      {"another standard account", false, {admin, standard}, TokenFacts{me, standard}, false,
       StartWith::nothing},
      {"no reference, not raised", false, {me, limited}, std::nullopt, false, StartWith::ownToken},
      {"no reference, raised", false, {me, full}, std::nullopt, false, StartWith::nothing},
      {"all users, elevated", true, {admin, full}, TokenFacts{me, limited}, true,
       StartWith::nothing},
      {"all users, as the shell's user", true, {me, full}, TokenFacts{me, full}, true,
       StartWith::nothing},
  };
  for (const Case& c : cases) {
    // Adds the row's name to a failure, which would otherwise not tell which case it was.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chooseStart({c.allUsers, c.own, c.reference, c.shellToken}), c.want);
  }
}

TEST(EnvironmentBlock, EndsEachVariableAndTheBlockWithNul) {
  // The `s` suffix keeps the NULs inside the literal; as a plain C string the expected text would
  // end after `A=1`.
  EXPECT_EQ(environmentBlock({"A=1", "KIV_HOME=D:\\k"}), "A=1\0KIV_HOME=D:\\k\0\0"s);
  EXPECT_EQ(environmentBlock({}), "\0\0"s);
}

// Covers both ways a record can be short, each with its own message: a field without its NUL, and
// whole fields that are too few for their tag.
TEST(LauncherList, RefusesARecordCutOff) {
  Launcher launcher{"kiv-desktop.exe", R"(C:\)", ""};
  launcher.environment = std::vector<std::string>{"A=1"};
  const std::string whole = encodeLauncher(launcher);
  // Drops the final NUL, so `A=1` is left unended and the list is refused before any tag is looked
  // at.
  Result<std::vector<Launcher>> cut = decodeLaunchers(whole.substr(0, whole.size() - 1));
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().message(), "launcher list: a record is cut off");
  // The length is given because the constructor would otherwise stop at the first NUL: 8 + 1 for
  // the tag, 3 + 1 for the directory. The command line, the third field this tag needs, is absent.
  Result<std::vector<Launcher>> short_ = decodeLaunchers(std::string("launcher\0C:\\\0", 13));
  ASSERT_FALSE(short_.ok());
  EXPECT_EQ(short_.error().message(), "launcher list: a record is cut off or of no known kind");
}

}  // namespace
}  // namespace kiv::relaunch
