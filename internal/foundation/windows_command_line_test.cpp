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
    EXPECT_EQ(parseWindowsCommandLine(std::string("p ").append(c.quoted)),
              (std::vector<std::string>{"p", c.argument}));
  }
}

TEST(WindowsCommandLine, JoinsByOneSpaceAndQuotesTheProgramByItsOwnRule) {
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
  const std::vector<std::string> alphabet = {" ", "\t", "\"", "\\", "a", "b", "é", "中", "\n"};
  // The program name is a path: no double quote, no trailing backslash.
  const std::vector<std::string> programAlphabet = {" ", "\\", "a", "中", "."};
  std::mt19937 random(20240611);
  auto text = [&](const std::vector<std::string>& letters, size_t maxLength) {
    std::string s;
    const size_t length = random() % (maxLength + 1);
    for (size_t i = 0; i < length; ++i) s += letters[random() % letters.size()];
    return s;
  };
  for (int round = 0; round < 5000; ++round) {
    std::vector<std::string> argv{std::string("p").append(text(programAlphabet, 8)).append("x")};
    const size_t count = random() % 6;
    for (size_t i = 0; i < count; ++i) argv.push_back(text(alphabet, 10));
    const std::string line = windowsCommandLine(argv);
    ASSERT_EQ(parseWindowsCommandLine(line), argv) << "line: " << line;
  }
}

TEST(WindowsCommandLine, BatchFilesRefuseWhatCmdWouldReadAsSyntax) {
  EXPECT_TRUE(checkBatchArguments(R"(C:\x\run.cmd)", {"plain", "with space", "", "中文"}).ok());
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string error;
  };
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
