/*
 * Checks the quoting, joining and splitting of command lines as plain text, starting no process.
 * Tables of worked cases fix the exact output, and random vectors then go through
 * windowsCommandLine and back through parseWindowsCommandLine. The batch tests follow a line from
 * batchCommandLine through parseProcessCommandLine and batchCommandOf to the original vector.
 * Fixed expected strings matter beside the round trips, since a writer and a parser sharing one
 * mistake would still agree.
 */
#include "internal/foundation/windows_command_line.h"

#include <gtest/gtest.h>

#include <random>

namespace kiv {
namespace {

TEST(WindowsCommandLine, QuotesEachArgumentSoItReadsBackUnchanged) {
  struct Case {
    std::string argument;
    std::string quoted;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"", R"("")"},
      {"two words", R"("two words")"},
      {"tab\there", "\"tab\there\""},
      {"line\nfeed", "\"line\nfeed\""},
      {"vertical\vtab", "\"vertical\vtab\""},
      {"中文 参数", "\"中文 参数\""},
      {"中文", "中文"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a"b)", R"(a\"b)"},
      {R"(a\"b)", R"(a\\\"b)"},
      {R"(a\\"b)", R"(a\\\\\"b)"},
      {R"(C:\dir\)", R"(C:\dir\)"},
      {R"(C:\my dir\)", R"("C:\my dir\\")"},
      {R"(C:\my dir\\)", R"("C:\my dir\\\\")"},
      {R"(back\slash)", R"(back\slash)"},
      {R"(\\server\share)", R"(\\server\share)"},
      {R"(")", R"(\")"},
      {R"(\)", R"(\)"},
      {R"(\ )", R"("\ ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(quoteWindowsArgument(c.argument), c.quoted);
    // The leading "p" takes the place of the program name, which is read by another rule, so the
    // quoted text is read by the argument rules.
    EXPECT_EQ(parseWindowsCommandLine(std::string("p ").append(c.quoted)),
              (std::vector<std::string>{"p", c.argument}));
  }
}

TEST(WindowsCommandLine, JoinsByOneSpaceAndQuotesTheProgramByItsOwnRule) {
  // The empty argument has to appear as "", or it would vanish between two spaces and the later
  // arguments would move up.
  EXPECT_EQ(windowsCommandLine({R"(C:\Program Files\kiv\kiv.exe)", "--web", "", "a b"}),
            R"("C:\Program Files\kiv\kiv.exe" --web "" "a b")");
  EXPECT_EQ(windowsCommandLine({R"(C:\kiv\kiv.exe)"}), R"(C:\kiv\kiv.exe)");
  EXPECT_EQ(windowsCommandLine({}), "");
}

TEST(WindowsCommandLine, ParsesTheProgramNameAndTheArguments) {
  struct Case {
    std::string line;
    std::vector<std::string> argv;
  };
  // In \\\"a the first two backslashes give one and the third escapes the quote, giving \"a. In
  // \\"a b" the pair gives one backslash and the quote is left to open a quoted part, so the space
  // stays inside the argument.
  const Case cases[] = {
      {"", {}},
      {"prog", {"prog"}},
      {R"("C:\a b\p.exe" x)", {R"(C:\a b\p.exe)", "x"}},
      // The program name knows no backslash escapes.
      {R"("C:\dir\"x y)", {R"(C:\dir\)", "x", "y"}},
      {"C:\\dir\\p.exe  a\t\tb ", {R"(C:\dir\p.exe)", "a", "b"}},
      {R"(p "a b"c d)", {"p", "a bc", "d"}},
      {R"(p a"b c"d)", {"p", "ab cd"}},
      {R"(p \\\"a)", {"p", R"(\"a)"}},
      {R"(p \\"a b")", {"p", R"(\a b)"}},
      {R"(p a\\b)", {"p", R"(a\\b)"}},
      {R"(p "unterminated arg)", {"p", "unterminated arg"}},
      {R"(p "" "")", {"p", "", ""}},
      {R"(p "a""b")", {"p", R"(a"b)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parseWindowsCommandLine(c.line), c.argv);
  }
}

TEST(WindowsCommandLine, RandomArgumentVectorsSurviveTheRoundTrip) {
  // Letters are strings, not chars, because é and 中 take several bytes in UTF-8 and must be picked
  // whole.
  const std::vector<std::string> alphabet = {" ", "\t", "\"", "\\", "a", "b", "é", "中", "\n"};
  // The program name is a path: no double quote, no trailing backslash.
  const std::vector<std::string> programAlphabet = {" ", "\\", "a", "中", "."};
  // The fixed seed gives the same vectors on each run, so a failing round can be repeated.
  std::mt19937 random(20240611);
  auto text = [&](const std::vector<std::string>& letters, size_t maxLength) {
    std::string s;
    const size_t length = random() % (maxLength + 1);
    for (size_t i = 0; i < length; ++i) s += letters[random() % letters.size()];
    return s;
  };
  for (int round = 0; round < 5000; ++round) {
    // The "p" and "x" around the random text keep the name from being empty, starting with a space
    // or ending in a backslash.
    std::vector<std::string> argv{std::string("p").append(text(programAlphabet, 8)).append("x")};
    const size_t count = random() % 6;
    for (size_t i = 0; i < count; ++i) argv.push_back(text(alphabet, 10));
    const std::string line = windowsCommandLine(argv);
    ASSERT_EQ(parseWindowsCommandLine(line), argv) << "line: " << line;
  }
}

TEST(WindowsCommandLine, ABatchFileRunsAsOneCommandOfTheInterpreter) {
  const std::string cmd = R"(C:\windows\system32\cmd.exe)";
  const std::vector<std::string> argv = {R"(C:\Program Files\Kiv\kiv.bat)", "--web", "", "a b"};
  const std::string line = batchCommandLine(cmd, argv);
  EXPECT_EQ(line, R"(C:\windows\system32\cmd.exe /d /s /c )"
                  R"(""C:\Program Files\Kiv\kiv.bat" --web "" "a b"")");
  // By the usual rules the command falls apart at its inner quotes.
  EXPECT_NE(parseWindowsCommandLine(line).size(), 5u);

  const std::vector<std::string> read = parseProcessCommandLine(line);
  EXPECT_EQ(read, (std::vector<std::string>{cmd, "/d", "/s", "/c",
                                            R"("C:\Program Files\Kiv\kiv.bat" --web "" "a b")"}));
  const std::optional<std::string> command = batchCommandOf(read);
  // Stops here when there is no command, as the next line dereferences it.
  ASSERT_TRUE(command.has_value());
  EXPECT_EQ(parseWindowsCommandLine(*command), argv);

  // An interpreter path with a space is quoted like any program.
  EXPECT_EQ(parseProcessCommandLine(batchCommandLine(R"(C:\my win\cmd.exe)", {"x.bat"})),
            (std::vector<std::string>{R"(C:\my win\cmd.exe)", "/d", "/s", "/c", "x.bat"}));
}

TEST(WindowsCommandLine, OnlyThatExactFormIsReadAsTheInterpretersCommand) {
  struct Case {
    std::string line;
    std::vector<std::string> args;
  };
  // The usual rules read ""a b.bat" c" as two arguments: the first two quotes enclose nothing, the
  // space after a ends the argument, and the quote after b.bat opens a part holding " c". Getting
  // a and "b.bat c" therefore shows that the line was not taken as a batch command. In the last
  // row a single quote cannot be both the opening and the closing one.
  const Case cases[] = {
      {R"(C:\bin\sh.exe /d /s /c "x.bat a")", {R"(C:\bin\sh.exe)", "/d", "/s", "/c", "x.bat a"}},
      {R"(cmd.exe /D /S /C ""a b.bat" c")", {"cmd.exe", "/D", "/S", "/C", "a", "b.bat c"}},
      {R"(cmd.exe /s /c ""a b.bat" c")", {"cmd.exe", "/s", "/c", "a", "b.bat c"}},
      {R"(cmd.exe /d /s /c ""a b.bat" c)", {"cmd.exe", "/d", "/s", "/c", "a", "b.bat c"}},
      {R"("cmd.exe" /d /s /c ""a b.bat" c")", {"cmd.exe", "/d", "/s", "/c", "a", "b.bat c"}},
      {R"(cmd.exe /d /s /c x.bat)", {"cmd.exe", "/d", "/s", "/c", "x.bat"}},
      {R"(cmd.exe /d /s /c ")", {"cmd.exe", "/d", "/s", "/c", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parseProcessCommandLine(c.line), c.args);
  }
  EXPECT_EQ(parseProcessCommandLine(R"(cmd.exe /d /s /c "")"),
            (std::vector<std::string>{"cmd.exe", "/d", "/s", "/c", ""}));

  EXPECT_FALSE(batchCommandOf({"cmd.exe", "/d", "/s", "/c"}));
  EXPECT_FALSE(batchCommandOf({"cmd.exe", "/d", "/s", "/c", "x.bat", "y"}));
  EXPECT_FALSE(batchCommandOf({"cmd.exe", "/d", "/s", "/k", "x.bat"}));
  EXPECT_FALSE(batchCommandOf({"cmd.com", "/d", "/s", "/c", "x.bat"}));
  // The interpreter's folder and the letter case of its name make no difference here, though
  // cmd.com is refused above.
  EXPECT_EQ(batchCommandOf({R"(D:\CMD.exe)", "/d", "/s", "/c", "x.bat"}), "x.bat");
}

TEST(WindowsCommandLine, BatchFilesRefuseWhatCmdWouldReadAsSyntax) {
  EXPECT_TRUE(checkBatchArguments(R"(C:\x\run.cmd)", {"plain", "with space", "", "中文"}).ok());
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string error;
  };
  // The messages show a quote, carriage return or line feed in escaped form, but the backslashes
  // of the path stay single. The last row has no arguments, so the path alone is enough for a
  // refusal.
  const Case cases[] = {
      {"run.cmd", {"ok", "a&b"}, R"(argument "a&b" cannot be passed safely to a batch file)"},
      {"run.cmd", {"%PATH%"}, R"(argument "%PATH%" cannot be passed safely to a batch file)"},
      {"run.cmd", {"a^b"}, R"(argument "a^b" cannot be passed safely to a batch file)"},
      {"run.cmd", {"a|b"}, R"(argument "a|b" cannot be passed safely to a batch file)"},
      {"run.cmd", {"<in"}, R"(argument "<in" cannot be passed safely to a batch file)"},
      {"run.cmd", {">out"}, R"(argument ">out" cannot be passed safely to a batch file)"},
      {"run.cmd", {"wow!"}, R"(argument "wow!" cannot be passed safely to a batch file)"},
      {"run.cmd", {"say \"x\""}, R"(argument "say \"x\"" cannot be passed safely to a batch file)"},
      {"run.cmd", {"a\r\nb"}, R"(argument "a\r\nb" cannot be passed safely to a batch file)"},
      {R"(C:\a&b\run.cmd)", {}, R"(batch file path "C:\a&b\run.cmd" cannot be passed safely to cmd.exe)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const Result<void> r = checkBatchArguments(c.program, c.args);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.error);
  }
}

}  // namespace
}  // namespace kiv
