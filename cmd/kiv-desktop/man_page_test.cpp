// The manual page is written by hand; these cases hold its OPTIONS section
// against the usage text the launcher prints, so neither drifts alone.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "cmd/kiv-desktop/options.h"
#include "tests/support/child.h"
#include "tests/support/temp_dir.h"

namespace kiv::desktop {
namespace {

bool startsWith(const std::string& s, std::string_view prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// One line per option: "-name[ type][ default=value]".
std::string optionsFromUsage(const std::string& usage) {
  std::istringstream in(usage);
  std::string line;
  std::string out;
  while (std::getline(in, line)) {
    if (startsWith(line, "  -")) {
      out += line.substr(2);
    } else if (startsWith(line, "    \t")) {
      const std::string marker = " (default ";
      if (const size_t at = line.rfind(marker); at != std::string::npos && line.back() == ')') {
        std::string value = line.substr(at + marker.size());
        value.pop_back();
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
          value = value.substr(1, value.size() - 2);
        }
        out += " default=" + value;
      }
      out += '\n';
    }
  }
  return out;
}

// The same from the OPTIONS section: the line after each .TP is the tag
// (".B \-no\-open", ".BI \-host " string""), and a body line
// "Default: \fBvalue\fR." gives the default.
std::string optionsFromManPage(const std::string& page) {
  std::istringstream in(page);
  std::string line;
  bool inOptions = false;
  bool tagNext = false;
  std::string out;
  while (std::getline(in, line)) {
    if (startsWith(line, ".SH")) {
      if (inOptions) break;
      inOptions = line == ".SH OPTIONS";
      continue;
    }
    if (!inOptions) continue;
    if (line == ".PP") break;
    if (line == ".TP") {
      if (!out.empty()) out += '\n';
      tagNext = true;
      continue;
    }
    if (tagNext) {
      tagNext = false;
      const size_t space = line.find(' ');
      std::string tag;
      // Escapes and quotes go; the space before a quoted type word stays one.
      for (char c : line.substr(space == std::string::npos ? line.size() : space + 1)) {
        if (c == '\\' || c == '"' || (c == ' ' && !tag.empty() && tag.back() == ' ')) continue;
        tag += c;
      }
      out += tag;
      continue;
    }
    const std::string open = "Default: \\fB";
    const std::string close = "\\fR.";
    if (startsWith(line, open) && line.size() > open.size() + close.size() &&
        line.compare(line.size() - close.size(), close.size(), close) == 0) {
      out += " default=" + line.substr(open.size(), line.size() - open.size() - close.size());
    }
  }
  if (!out.empty()) out += '\n';
  return out;
}

TEST(ManPage, ListsTheUsageOptionsWithTheirDefaults) {
  const std::string page = kivtest::readWholeFile(kivtest::builtProgram(KIV_DESKTOP_MAN_PAGE));
  ASSERT_FALSE(page.empty()) << "cannot read " << KIV_DESKTOP_MAN_PAGE;
  EXPECT_EQ(optionsFromManPage(page), optionsFromUsage(usageText()));
}

TEST(ManPage, ReaderSeesWhatTheUsageShows) {
  // Guards the two readers above against agreeing on nothing.
  EXPECT_EQ(optionsFromUsage("x\n\n  -a string\n    \thelp (default \"v\")\n  -b\n    \thelp\n"),
            "-a string default=v\n-b\n");
  EXPECT_EQ(optionsFromManPage(".SH NAME\n.TP\n.B \\-x\n.SH OPTIONS\n.TP\n.BI \\-a \" string\"\n"
                               "Help.\nDefault: \\fBv\\fR.\n.TP\n.B \\-b\nHelp.\n.PP\n.TP\n.B \\-c\n"),
            "-a string default=v\n-b\n");
}

}  // namespace
}  // namespace kiv::desktop
