// The service's HTML home page, its health answer and their escaping. Portable.
#include "cmd/kiv/page.h"

#include "internal/foundation/version.h"

namespace kiv::service {

// Takes raw text and must run once per text: a second pass would turn "&amp;" into "&amp;amp;".
// UTF-8 letters outside ASCII pass through unchanged, since none of their bytes equals a markup
// character.
std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string healthBody() {
  // The version goes in as it is, so it must hold nothing that JSON needs escaped, such as a quote
  // or a backslash.
  return R"({"status":"ok","version":")" + std::string(kVersion) + "\"}";
}

std::string homePage(std::string_view workDir, const std::vector<PageRow>& extraRows) {
  std::vector<PageRow> rows{{"Version", std::string(kVersion)},
                            {"Working directory", std::string(workDir)}};
  rows.insert(rows.end(), extraRows.begin(), extraRows.end());

  // The styles sit inline because the server's Content-Security-Policy allows inline styles and
  // nothing else. A script, an image or an outside style sheet added here would be blocked by the
  // browser.
  std::string page =
      "<!DOCTYPE html>\n"
      "<html lang=\"en\">\n"
      "<head>\n"
      "<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>Kiv</title>\n"
      "<style>\n"
      "body{margin:0;background:#f5f6f8;color:#1f2328;"
      "font-family:system-ui,-apple-system,\"Segoe UI\",\"Microsoft YaHei\",sans-serif}\n"
      "main{max-width:44rem;margin:4rem auto;padding:2rem 2.5rem;background:#fff;"
      "border-radius:12px;box-shadow:0 1px 4px rgba(0,0,0,.08)}\n"
      "h1{margin:0 0 .3rem;font-size:1.6rem}\n"
      ".status{margin:0 0 1.5rem;color:#1a7f37}\n"
      "table{border-collapse:collapse;width:100%}\n"
      "th{padding:.45rem 1.2rem .45rem 0;text-align:left;vertical-align:top;white-space:nowrap;"
      "font-weight:600;color:#59636e}\n"
      "td{padding:.45rem 0;overflow-wrap:anywhere;font-family:ui-monospace,Consolas,monospace}\n"
      "</style>\n"
      "</head>\n"
      "<body>\n"
      "<main>\n"
      "<h1>Kiv</h1>\n"
      "<p class=\"status\">&#9679; The service is running.</p>\n"
      "<table>\n";
  for (const PageRow& row : rows) {
    // Labels and values are both escaped here, so callers hand over raw text and must not escape
    // it first.
    page += "<tr><th>" + htmlEscape(row.label) + "</th><td>" + htmlEscape(row.value) +
            "</td></tr>\n";
  }
  page +=
      "</table>\n"
      "</main>\n"
      "</body>\n"
      "</html>\n";
  return page;
}

}  // namespace kiv::service
