// What the service answers: the health body and its home page. Plain text
// building, kept apart from the HTTP server so it is tested in-process.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kiv::service {

/// One line of the home page's table; both texts are shown escaped.
struct PageRow {
  std::string label;
  std::string value;
};

/// The text with & < > " ' replaced by character references.
std::string htmlEscape(std::string_view text);

/// The JSON body of "/api/health": {"status":"ok","version":"..."}.
std::string healthBody();

/// The page served at "/": that the service runs, its version, its working
/// directory, then `extraRows`.
std::string homePage(std::string_view workDir, const std::vector<PageRow>& extraRows);

/// Rows the home page shows after the fixed ones: every path of the home
/// layout the service resolves, labelled with its field name.
std::vector<PageRow> homeRows();

}  // namespace kiv::service
