// Windows command lines: an argument vector survives the trip through its
// command line. The input is the vector, split at zero bytes; the program
// name loses its double quotes, which a program name cannot hold.
#include <algorithm>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/foundation/windows_command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> argv = kiv::fuzz::splitOnNul(kiv::fuzz::asText(data, size));
  std::string& program = argv[0];
  program.erase(std::remove(program.begin(), program.end(), '"'), program.end());

  const std::string line = kiv::windowsCommandLine(argv);
  const std::vector<std::string> back = kiv::parseWindowsCommandLine(line);
  std::string joined;
  for (const std::string& a : back) joined += "[" + a + "]";
  kiv::fuzz::check(back == argv, "parse(line(argv)) == argv", line, joined);

  for (size_t i = 1; i < argv.size(); ++i) {
    // One argument alone after a plain program name reads back as itself.
    const std::vector<std::string> one =
        kiv::parseWindowsCommandLine("p " + kiv::quoteWindowsArgument(argv[i]));
    kiv::fuzz::check(one.size() == 2 && one[1] == argv[i], "one quoted argument reads back",
                     argv[i], kiv::quoteWindowsArgument(argv[i]));
  }
  return 0;
}
