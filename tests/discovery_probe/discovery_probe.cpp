// Test helper: a stand-in for the launcher that reports where it is and which
// service executable it would start, so a test can copy it anywhere (a
// directory with any characters in its name, beside a kiv or not) and run it.
//
// Output, UTF-8 on every system:
//   executableDir: <directory> | executableDir error: <message>
//   findKiv: <path>            | findKiv error: <message>
// Exit code 0 when findKiv found something, else 1.
#include <string>

#include "internal/foundation/console.h"
#include "cmd/kiv-desktop/service/discovery.h"
#include "tests/support/executable_dir.h"

int main() {
  kiv::Result<std::string> dir = kivtest::executableDir();
  kiv::Result<std::string> kivPath = kiv::desktop::findKiv();
  std::string out = dir.ok() ? "executableDir: " + dir.value() + "\n"
                             : "executableDir error: " + dir.error().message() + "\n";
  out += kivPath.ok() ? "findKiv: " + kivPath.value() + "\n"
                      : "findKiv error: " + kivPath.error().message() + "\n";
  kiv::writeStdout(out);
  return kivPath.ok() ? 0 : 1;
}
