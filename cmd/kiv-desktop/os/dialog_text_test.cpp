// Alert texts: control characters escaped for dialogs and standard error,
// text that is not UTF-8 mended, and the fitting to a dialog's size.
#include "cmd/kiv-desktop/os/dialog_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kiv::desktop {
namespace {

TEST(DialogTextTest, ReplacesZeroCharactersAndBytesThatAreNotUTF8) {
  using namespace std::string_literals;
  struct Case {
    std::string in;
    std::string out;
  };
  // The s suffix keeps the whole of "a\0b", which a plain literal would end at the zero. "b"
  // stands in a literal of its own because, as a hex digit, it would otherwise be read into the
  // \xBD before it. Replacement goes byte by byte: the two bytes left of a cut-off three-byte
  // character give two marks, not one.
  const Case cases[] = {
      {"Kiv 启动失败", "Kiv 启动失败"},
      {"a\0b"s, "a\xEF\xBF\xBD" "b"},
      {"x\xff\xfey", "x\xEF\xBF\xBD\xEF\xBF\xBDy"},
      {"\xe5\x90", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // a cut-off character
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(dialogText(c.in), c.out);
  }
}

// What a service may print that would drive a terminal or reorder a line,
// and what stays as it is: both functions escape alike, and differ only in
// the zero character and in bytes that are not UTF-8.
TEST(DialogTextTest, EscapesControlCharacters) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string in;
    std::string escaped;  // escapeControls
    std::string shown;    // dialogText
  };
  // A CR is judged by the byte after it: in "a\r\r\n" the first is followed by another CR and
  // escaped, the second by a line feed and kept. The neighbours pin the ends of the escaped
  // ranges, so widening one by a single code point fails here. For bytes that are not UTF-8 the
  // results differ because dialogText mends the text before escaping: \x9b is already U+FFFD by
  // then, while escapeControls still meets the raw byte and writes \x9B, but leaves \xff alone.
  const Case cases[] = {
      {"colour", "\x1B[31mred\x1B[0m", "\\x1B[31mred\\x1B[0m", "\\x1B[31mred\\x1B[0m"},
      {"bell", "done\a", "done\\x07", "done\\x07"},
      {"lone CR", "50%\rdone", "50%\\x0Ddone", "50%\\x0Ddone"},
      {"CR at the end", "a\r", "a\\x0D", "a\\x0D"},
      {"CR LF kept", "a\r\nb\r\n", "a\r\nb\r\n", "a\r\nb\r\n"},
      {"CR CR LF", "a\r\r\n", "a\\x0D\r\n", "a\\x0D\r\n"},
      {"tab and line feed kept", "a\tb\nc", "a\tb\nc", "a\tb\nc"},
      {"other C0", "\x01\b\v\f\x1F", "\\x01\\x08\\x0B\\x0C\\x1F",
       "\\x01\\x08\\x0B\\x0C\\x1F"},
      {"DEL", "a\x7F", "a\\x7F", "a\\x7F"},
      {"C1", "\xC2\x80 \xC2\x85 \xC2\x9B \xC2\x9F \xC2\xA0", "\\u0080 \\u0085 \\u009B \\u009F \xC2\xA0",
       "\\u0080 \\u0085 \\u009B \\u009F \xC2\xA0"},
      {"right-to-left override", "file\xE2\x80\xAE" "exe.txt", "file\\u202Eexe.txt",
       "file\\u202Eexe.txt"},
      {"embeddings, overrides, isolates",
       "\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9",
       "\\u202A\\u202B\\u202C\\u202D\\u2066\\u2067\\u2068\\u2069",
       "\\u202A\\u202B\\u202C\\u202D\\u2066\\u2067\\u2068\\u2069"},
      {"line and paragraph separators", "a\xE2\x80\xA8Kiv\xE2\x80\xA9" "b", "a\\u2028Kiv\\u2029b",
       "a\\u2028Kiv\\u2029b"},
      {"directional marks", "\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C", "\\u200E\\u200F\\u061C",
       "\\u200E\\u200F\\u061C"},
      {"neighbours of the bidirectional controls kept", "\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
       "\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA", "\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
      // A family emoji (joiners) and a heart with its emoji selector.
      {"joiners and variation selectors kept",
       "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7 \xE2\x9D\xA4\xEF\xB8\x8F",
       "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7 \xE2\x9D\xA4\xEF\xB8\x8F",
       "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7 \xE2\x9D\xA4\xEF\xB8\x8F"},
      {"zero character", "a\0b"s, "a\0b"s, "a\xEF\xBF\xBD" "b"},
      {"bytes that are not UTF-8", "\xff\x9b[31m\x85", "\xff\\x9B[31m\\x85",
       "\xEF\xBF\xBD\xEF\xBF\xBD[31m\xEF\xBF\xBD"},
      {"ordinary text unchanged", "kiv 服务启动后退出：exit status 1\n\n<b>C:\\new\\table</b> & \\x1B",
       "kiv 服务启动后退出：exit status 1\n\n<b>C:\\new\\table</b> & \\x1B",
       "kiv 服务启动后退出：exit status 1\n\n<b>C:\\new\\table</b> & \\x1B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(escapeControls(c.in), c.escaped);
    EXPECT_EQ(dialogText(c.in), c.shown);
  }
}

TEST(DialogTextTest, StandardErrorGetsTheTitleAndTheMessageEscaped) {
  EXPECT_EQ(alertStderrText("Kiv 启动失败", "kiv 在启动过程中退出：exit status 1\n\n配置文件损坏"),
            "Kiv 启动失败\nkiv 在启动过程中退出：exit status 1\n\n配置文件损坏\n");
  // Title and message are escaped separately and the line feeds joined on afterwards. The CR that
  // opens the message is lone, as an "x" follows it, while the one before the line feed stays.
  EXPECT_EQ(alertStderrText("\x1b[31m失败\x1b[0m\a", "\rx\r\n\u202Ey"),
            "\\x1B[31m失败\\x1B[0m\\x07\n\\x0Dx\r\n\\u202Ey\n");
  // Even an empty alert keeps both line feeds, one for each part.
  EXPECT_EQ(alertStderrText("", ""), "\n\n");
}

TEST(DialogTextTest, FitsLinesToTheWidthAndTheTextToTheHeight) {
  std::string twenty;
  // No line feed follows the 20: it would add an empty last line, which would then take one of the
  // places in the tail.
  for (int i = 1; i <= 20; ++i) twenty += std::to_string(i) + (i < 20 ? "\n" : "");
  // The limits are written as columns, then lines: {10, 5} is ten columns by five lines.
  struct Case {
    const char* name;
    std::string in;
    DialogTextLimits limits;
    std::string out;
  };
  const Case cases[] = {
      {"fits", "第一行\n\n第二行", {10, 5}, "第一行\n\n第二行"},
      {"CR LF", "a\r\nb\r\n", {10, 5}, "a\nb\n"},
      {"at the last space", "aaaa bbbb cccc", {10, 5}, "aaaa bbbb\ncccc"},
      {"no space", "abcdefghijkl", {5, 5}, "abcde\nfghij\nkl"},
      {"wide characters", "中文字符x", {4, 5}, "中文\n字符\nx"},
      {"head and tail", twenty, {100, 7}, "1\n2\n…\n17\n18\n19\n20"},
      {"broken lines count", "abcdefghij\nk", {2, 4}, "ab\n…\nij\nk"},
      // An escape is as wide as it is long, and never broken.
      {"escapes whole", "ab\\x1B\\u202Ecd", {5, 5}, "ab\n\\x1B\n\\u202E\ncd"},
      {"escape at the width", "abcd\\x07", {8, 5}, "abcd\\x07"},
      {"not an escape", "ab\\xZZcd", {4, 5}, "ab\\x\nZZcd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fitDialogText(c.in, c.limits), c.out);
  }
}

}  // namespace
}  // namespace kiv::desktop
