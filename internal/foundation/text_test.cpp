#include "internal/foundation/text.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

TEST(Quote, EscapesLikeGoPercentQ) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"127.0.0.1", R"("127.0.0.1")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"line\nnext\ttab\r", R"("line\nnext\ttab\r")"},
      {"\a\b\f\v", R"("\a\b\f\v")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x1b[0m\x7f", R"("\x1b[0m\x7f")"},
      {"\xff\xfe", R"("\xff\xfe")"},
      {"\xe4\xb8", R"("\xe4\xb8")"},                       // cut-off sequence
      {"\xc0\xaf", R"("\xc0\xaf")"},                       // overlong slash
      {"工作区 Рабочая", "\"工作区 Рабочая\""},
      {"\u00a0\u200b\u2028", R"("\u00a0\u200b\u2028")"},
      {"\U0001F600", "\"\U0001F600\""},
      {"\U000F0000", R"("\U000f0000")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(quote(c.in), c.want);
  }
}

TEST(Utf, RoundTripsAndReplacesInvalidInput) {
  const std::string text = "C:\\用户\\Пользователь\\\U0001F600";
  EXPECT_EQ(utf16ToUtf8(utf8ToUtf16(text)), text);
  EXPECT_EQ(utf8ToUtf16("a\xff" "b"), u"a\uFFFDb");
  EXPECT_EQ(utf16ToUtf8(std::u16string{u'a', char16_t(0xD800), u'b'}), "a\uFFFDb");
  EXPECT_EQ(utf8ToUtf16("\U0001F600"), std::u16string({char16_t(0xD83D), char16_t(0xDE00)}));
}

TEST(TrimSpace, TrimsAsciiAndUnicodeSpaceAtBothEnds) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"\r\n  1234\r\n", "1234"},
      {"\u3000全角\u00a0", "全角"},
      {"a b", "a b"},
      {"\xff ", "\xff"},
      {"x\xe2\x80", "x\xe2\x80"},  // a cut-off sequence at the end is not space
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trimSpace(c.in), c.want);
  }
}

TEST(LowerAscii, LowersOnlyAsciiLetters) {
  EXPECT_EQ(lowerAscii("Host: LocalHost:80 [::1] .EXE"), "host: localhost:80 [::1] .exe");
  EXPECT_EQ(lowerAscii("ÄÖÜ Привет \xC3"), "ÄÖÜ Привет \xC3");
  EXPECT_EQ(lowerAscii(""), "");
}

TEST(BracketHost, BracketsOnlyHostsWithAColon) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"localhost", "localhost"},
      {"", ""},
      {"::1", "[::1]"},
      {"fe80::1%eth0", "[fe80::1%eth0]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(bracketHost(c.in), c.want);
  }
}

TEST(UnbracketHost, TakesOffOnePairAroundTheWholeHost) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"[::1]", "::1"},         {"[fe80::1%eth0]", "fe80::1%eth0"},
      {"[[::1]]", "[::1]"},     {"[]", ""},
      {"[", "["},               {"]", "]"},
      {"[::1", "[::1"},         {"::1]", "::1]"},
      {"127.0.0.1", "127.0.0.1"}, {"[localhost]", "localhost"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(unbracketHost(c.in), c.want);
  }
}

}  // namespace
}  // namespace kiv
