// Text helpers: UTF-8, white space, quoting and hosts. Portable.
#include "internal/foundation/text.h"

#include <cstdint>

namespace kiv {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isUnicodeSpace(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Whether a character is shown as it is in quoted text: everything but
// control, format, separator (other than the ASCII space), private-use and
// non-character code points.
bool isPrintable(char32_t r) {
  if (r < 0x20 || (r >= 0x7F && r <= 0xA0)) return false;
  if (r == 0xAD) return false;                                  // soft hyphen
  if (r >= 0x600 && r <= 0x605) return false;                   // Arabic number signs
  if (r == 0x61C || r == 0x6DD || r == 0x70F || r == 0x180E) return false;
  if (isUnicodeSpace(r)) return false;
  if (r >= 0x200B && r <= 0x200F) return false;                 // zero-width, marks
  if (r >= 0x202A && r <= 0x202E) return false;                 // bidi embedding
  if (r >= 0x2060 && r <= 0x206F) return false;                 // invisible operators
  if (r >= 0xE000 && r <= 0xF8FF) return false;                 // private use
  if (r >= 0xFDD0 && r <= 0xFDEF) return false;                 // non-characters
  if (r == 0xFEFF || (r >= 0xFFF9 && r <= 0xFFFB)) return false;
  if ((r & 0xFFFE) == 0xFFFE) return false;                     // U+xxFFFE, U+xxFFFF
  if (r >= 0xE0000) return false;                               // tags, private planes
  return true;
}

constexpr char kHex[] = "0123456789abcdef";

void appendHex(std::string& out, uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

}  // namespace

Utf8Char decodeUtf8(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1, true};
  size_t need;
  char32_t r;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    need = 1, r = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    need = 2, r = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    need = 3, r = b0 & 0x07, min = 0x10000;
  } else {
    return {kReplacement, 1, false};
  }
  if (s.size() <= need) return {kReplacement, 1, false};
  for (size_t i = 1; i <= need; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return {kReplacement, 1, false};
    r = (r << 6) | (b & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {kReplacement, 1, false};
  return {r, need + 1, true};
}

void appendUtf8(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

std::string quote(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const Utf8Char d = decodeUtf8(text);
    if (!d.valid) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(text[0]), 2);
    } else if (d.value == '"' || d.value == '\\') {
      out += '\\';
      out += static_cast<char>(d.value);
    } else if (d.value == ' ' || isPrintable(d.value)) {
      out.append(text.substr(0, d.width));
    } else {
      switch (d.value) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (d.value < 0x20 || d.value == 0x7F) {
            out += "\\x";
            appendHex(out, d.value, 2);
          } else if (d.value < 0x10000) {
            out += "\\u";
            appendHex(out, d.value, 4);
          } else {
            out += "\\U";
            appendHex(out, d.value, 8);
          }
      }
    }
    text.remove_prefix(d.width);
  }
  out += '"';
  return out;
}

std::u16string utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Utf8Char d = decodeUtf8(text);
    if (d.value >= 0x10000) {
      const char32_t v = d.value - 0x10000;
      out += static_cast<char16_t>(0xD800 + (v >> 10));
      out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    } else {
      out += static_cast<char16_t>(d.value);
    }
    text.remove_prefix(d.width);
  }
  return out;
}

std::string utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t r = text[i];
    if (r >= 0xD800 && r <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      r = 0x10000 + ((r - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (r >= 0xD800 && r <= 0xDFFF) {
      r = kReplacement;
    }
    appendUtf8(out, r);
  }
  return out;
}

std::string_view trimSpace(std::string_view text) {
  while (!text.empty()) {
    const Utf8Char d = decodeUtf8(text);
    if (!d.valid || !isUnicodeSpace(d.value)) break;
    text.remove_prefix(d.width);
  }
  while (!text.empty()) {
    // Step back to the start of the last sequence: at most four bytes.
    size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    const Utf8Char d = decodeUtf8(text.substr(start));
    if (!d.valid || start + d.width != text.size() || !isUnicodeSpace(d.value)) break;
    text.remove_suffix(d.width);
  }
  return text;
}

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string bracketHost(std::string_view host) {
  if (host.find(':') == std::string_view::npos) return std::string(host);
  return "[" + std::string(host) + "]";
}

std::string_view unbracketHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return host;
}

}  // namespace kiv
