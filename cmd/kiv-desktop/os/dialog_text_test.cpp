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

TEST(DialogTextTest, FitsLinesToTheWidthAndTheTextToTheHeight) {
  std::string twenty;
  for (int i = 1; i <= 20; ++i) twenty += std::to_string(i) + (i < 20 ? "\n" : "");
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fitDialogText(c.in, c.limits), c.out);
  }
}

}  // namespace
}  // namespace kiv::desktop
