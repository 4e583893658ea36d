// Helpers shared by the fuzz targets: splitting the input into fields and
// failing loudly, so that libFuzzer keeps the input that broke a property.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::fuzz {

inline std::string_view asText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

/// The input split at every zero byte; n zero bytes give n + 1 fields.
inline std::vector<std::string> splitOnNul(std::string_view text) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    const size_t nul = text.find('\0', start);
    fields.emplace_back(text.substr(start, nul == std::string_view::npos ? nul : nul - start));
    if (nul == std::string_view::npos) return fields;
    start = nul + 1;
  }
}

/// The text with every byte outside printable ASCII as \xNN, for messages.
inline std::string printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      out += c;
    } else {
      char buffer[5];
      std::snprintf(buffer, sizeof buffer, "\\x%02x", b);
      out += buffer;
    }
  }
  return out;
}

/// Aborts with `what` and the offending texts when `ok` is false.
inline void check(bool ok, const char* what, std::string_view a = {}, std::string_view b = {}) {
  if (ok) return;
  std::fprintf(stderr, "property broken: %s\n  [%s]\n  [%s]\n", what, printable(a).c_str(),
               printable(b).c_str());
  std::abort();
}

}  // namespace kiv::fuzz
