/*
 * Checks the page-building functions in-process, without a server or a socket. Escaping is tested
 * first on its own and then through the whole page, where directory, labels and values all carry
 * markup characters. Expected texts are written out in full, so a change to the table's markup or
 * row order must be made here as well.
 */
#include "cmd/kiv/page.h"

#include <gtest/gtest.h>

#include "internal/foundation/version.h"

namespace kiv::service {
namespace {

TEST(HtmlEscape, ReplacesMarkupCharacters) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", ""},
      {"plain /path", "plain /path"},
      {"<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
      {"a & b \"c\"", "a &amp; b &quot;c&quot;"},
      {"&amp;", "&amp;amp;"},
      {"工作区 Рабочая", "工作区 Рабочая"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(htmlEscape(c.in), c.want);
  }
}

TEST(HealthBody, IsStatusAndVersion) {
  EXPECT_EQ(healthBody(), R"({"status":"ok","version":")" + std::string(kVersion) + "\"}");
}

TEST(HomePage, ShowsVersionWorkDirAndExtraRowsEscaped) {
  const std::string page =
      homePage("C:\\<dir> & \"工作区\"", {{"Home <dir>", "/home/'u'"}, {"Config", "a&b"}});
  const std::string table =
      "<table>\n"
      "<tr><th>Version</th><td>" + std::string(kVersion) + "</td></tr>\n"
      "<tr><th>Working directory</th><td>C:\\&lt;dir&gt; &amp; &quot;工作区&quot;</td></tr>\n"
      "<tr><th>Home &lt;dir&gt;</th><td>/home/&#39;u&#39;</td></tr>\n"
      "<tr><th>Config</th><td>a&amp;b</td></tr>\n"
      "</table>\n";
  // One search for the whole table checks the row order and that no other row slips in between.
  EXPECT_NE(page.find(table), std::string::npos) << page;
  EXPECT_EQ(page.rfind("<!DOCTYPE html>\n", 0), 0u);
  EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
  EXPECT_NE(page.find("The service is running."), std::string::npos);
  // The raw "<dir>" is in two of the inputs, so finding it anywhere would mean an unescaped path
  // into the page.
  EXPECT_EQ(page.find("<dir>"), std::string::npos);
}

}  // namespace
}  // namespace kiv::service
