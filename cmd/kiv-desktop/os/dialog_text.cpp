#include "cmd/kiv-desktop/os/dialog_text.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "internal/foundation/text.h"

namespace kiv::desktop {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// East Asian wide and full-width characters take two columns in a dialog's
// proportional font as well, near enough for sizing.
size_t columnsOf(char32_t c) {
  const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                    (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                    (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                    (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
                    (c >= 0x20000 && c <= 0x3FFFD);
  return wide ? 2 : 1;
}

void breakLine(std::string_view line, size_t columns, std::vector<std::string_view>& out) {
  while (true) {
    size_t width = 0;
    size_t pos = 0;
    size_t lastSpace = std::string_view::npos;
    while (pos < line.size()) {
      const Utf8Char c = decodeUtf8(line.substr(pos));
      const size_t w = columnsOf(c.value);
      if (width + w > columns && pos > 0) break;
      if (line[pos] == ' ') lastSpace = pos;
      width += w;
      pos += c.width;
    }
    if (pos == line.size()) {
      out.push_back(line);
      return;
    }
    if (lastSpace != std::string_view::npos && lastSpace > 0) {
      out.push_back(line.substr(0, lastSpace));
      line.remove_prefix(lastSpace + 1);
    } else {
      out.push_back(line.substr(0, pos));
      line.remove_prefix(pos);
    }
  }
}

}  // namespace

std::string dialogText(std::string_view text) {
  const std::string valid = utf16ToUtf8(utf8ToUtf16(text));
  std::string out;
  out.reserve(valid.size());
  for (const char c : valid) {
    if (c == '\0') {
      out += kReplacement;
    } else {
      out += c;
    }
  }
  return out;
}

std::string fitDialogText(std::string_view text, DialogTextLimits limits) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    const size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    breakLine(line, limits.columns, lines);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }

  std::vector<std::string_view> shown;
  if (lines.size() <= limits.lines) {
    shown = lines;
  } else {
    const size_t head = limits.lines / 3;
    const size_t tail = limits.lines - head - 1;
    shown.assign(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(head));
    shown.push_back("\xE2\x80\xA6");
    shown.insert(shown.end(), lines.end() - static_cast<std::ptrdiff_t>(tail), lines.end());
  }
  std::string out;
  for (size_t i = 0; i < shown.size(); ++i) {
    if (i > 0) out += '\n';
    out += shown[i];
  }
  return out;
}

}  // namespace kiv::desktop
