// %q quoting: the result is one double-quoted, valid UTF-8 text without
// control characters, and reading its escapes back gives the input again.
#include <optional>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/foundation/text.h"

namespace {

using kiv::fuzz::check;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void appendUtf8(std::string& out, uint32_t r) {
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

// The text between the quotes with its escapes read back; nullopt for an
// escape the quoting never writes.
std::optional<std::string> unquote(std::string_view q) {
  q = q.substr(1, q.size() - 2);
  std::string out;
  for (size_t i = 0; i < q.size(); ++i) {
    if (q[i] != '\\') {
      if (q[i] == '"') return std::nullopt;  // an unescaped quote inside
      out += q[i];
      continue;
    }
    if (++i >= q.size()) return std::nullopt;
    const char e = q[i];
    const std::string_view simple = "abfnrtv\\\"";
    const std::string_view meaning = "\a\b\f\n\r\t\v\\\"";
    if (const size_t k = simple.find(e); k != std::string_view::npos) {
      out += meaning[k];
      continue;
    }
    const size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
    if (digits == 0 || i + digits >= q.size()) return std::nullopt;
    uint32_t v = 0;
    for (size_t d = 1; d <= digits; ++d) {
      const int h = hexDigit(q[i + d]);
      if (h < 0) return std::nullopt;
      v = (v << 4) | static_cast<uint32_t>(h);
    }
    i += digits;
    if (e == 'x') {
      out += static_cast<char>(v);
    } else {
      if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
      appendUtf8(out, v);
    }
  }
  return out;
}

// Whether `s` is valid UTF-8 (no overlong forms, no surrogates, nothing past
// U+10FFFF) without C0 or C1 control characters or DEL.
bool cleanUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
      if (b0 < 0x20 || b0 == 0x7F) return false;
      ++i;
      continue;
    }
    size_t need;
    uint32_t r;
    uint32_t min;
    if ((b0 & 0xE0) == 0xC0) {
      need = 1, r = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      need = 2, r = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      need = 3, r = b0 & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (i + need >= s.size()) return false;
    for (size_t k = 1; k <= need; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      r = (r << 6) | (b & 0x3F);
    }
    if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return false;
    if (r >= 0x80 && r <= 0x9F) return false;
    i += need + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = kiv::fuzz::asText(data, size);
  const std::string q = kiv::quote(text);
  check(q.size() >= 2 && q.front() == '"' && q.back() == '"', "in double quotes", text, q);
  check(cleanUtf8(q), "valid UTF-8 without control characters", text, q);
  const std::optional<std::string> back = unquote(q);
  check(back.has_value(), "only known escapes", text, q);
  check(*back == text, "the escapes read back to the input", text, q);
  return 0;
}
