// Alert texts made showable (control characters escaped, text that is not
// UTF-8 mended) and fitted to a dialog's size. Portable; both systems' alerts
// use it.
#include "cmd/kiv-desktop/os/dialog_text.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "internal/foundation/text.h"

namespace kiv::desktop {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Besides the C0 and C1 controls: the line and paragraph separators, which a
// dialog breaks a line at (a service's output could draw a line of its own),
// and every mark and control that reorders text. The joiner and the
// variation selectors stay: emoji are made of them.
bool isControl(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// "\xHH" for a byte, "\uHHHH" for a code point of more than one byte.
void appendEscape(std::string& out, char32_t c, bool byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out += byte ? "\\x" : "\\u";
  for (int shift = byte ? 4 : 12; shift >= 0; shift -= 4) out += kDigits[(c >> shift) & 0xF];
}

// The zero character stays for the caller to decide: standard error has
// always had it as it is, a dialog cannot take it.
std::string escaped(std::string_view text, std::string_view zero) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    const Utf8Char c = decodeUtf8(text.substr(at));
    const std::string_view bytes = text.substr(at, c.width);
    at += c.width;
    if (!c.valid) {
      const auto byte = static_cast<unsigned char>(bytes.front());
      if (byte >= 0x80 && byte <= 0x9F) {
        appendEscape(out, byte, true);
      } else {
        out += bytes;
      }
    } else if (c.value == 0) {
      out += zero;
    } else if (!isControl(c.value) || c.value == '\n' || c.value == '\t' ||
               (c.value == '\r' && at < text.size() && text[at] == '\n')) {
      out += bytes;
    } else {
      appendEscape(out, c.value, c.value < 0x80);
    }
  }
  return out;
}

// The length of the escape ("\x1B", "\u202E") at the start of `text`, or 0.
// One that the text itself carried is kept whole as well: a break inside it
// would not read better.
size_t escapeLength(std::string_view text) {
  if (text.size() < 2 || text[0] != '\\') return 0;
  const size_t length = text[1] == 'x' ? 4 : text[1] == 'u' ? 6 : 0;
  if (length == 0 || text.size() < length) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (!isHexDigit(text[i])) return 0;
  }
  return length;
}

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
      // An escape is as wide as it is long, one column a byte.
      const size_t escape = escapeLength(line.substr(pos));
      const Utf8Char c = decodeUtf8(line.substr(pos));
      const size_t w = escape > 0 ? escape : columnsOf(c.value);
      if (width + w > columns && pos > 0) break;
      if (line[pos] == ' ') lastSpace = pos;
      width += w;
      pos += escape > 0 ? escape : c.width;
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

std::string escapeControls(std::string_view text) {
  return escaped(text, std::string_view("\0", 1));
}

std::string alertStderrText(std::string_view title, std::string_view message) {
  const std::string escapedTitle = escapeControls(title);
  const std::string escapedMessage = escapeControls(message);
  std::string text;
  text.reserve(escapedTitle.size() + escapedMessage.size() + 2);
  text.append(escapedTitle).append("\n").append(escapedMessage).append("\n");
  return text;
}

std::string dialogText(std::string_view text) {
  return escaped(utf16ToUtf8(utf8ToUtf16(text)), kReplacement);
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
