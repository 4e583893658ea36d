// alert_probe TITLE-HEX MESSAGE-HEX: shows alert(title, message) and exits 0
// once it returns; 2 for arguments it cannot read.
#include <string>
#include <string_view>

#include "cmd/kiv-desktop/os/alert.h"

namespace {

// Appends to `out` as it goes, so after a false return it may hold the bytes decoded so far. Empty
// text is valid and adds nothing.
bool fromHex(std::string_view hex, std::string& out) {
  if (hex.size() % 2 != 0) return false;
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = digit(hex[i]);
    const int lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    // `4f` gives 4 * 16 + 15 = 79, the letter O.
    out += static_cast<char>(hi * 16 + lo);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string title;
  std::string message;
  // The count is checked first, so both arguments exist when they are read.
  if (argc != 3 || !fromHex(argv[1], title) || !fromHex(argv[2], message)) return 2;
  kiv::desktop::alert(title, message);
  return 0;
}
