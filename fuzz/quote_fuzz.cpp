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
      kiv::appendUtf8(out, v);
    }
  }
  return out;
}

// Whether `s` is valid UTF-8 (no overlong forms, no surrogates, nothing past
// U+10FFFF) without C0 or C1 control characters or DEL.
bool cleanUtf8(std::string_view s) {
  while (!s.empty()) {
    const kiv::Utf8Char c = kiv::decodeUtf8(s);
    if (!c.valid || c.value < 0x20 || (c.value >= 0x7F && c.value <= 0x9F)) return false;
    s.remove_prefix(c.width);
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
