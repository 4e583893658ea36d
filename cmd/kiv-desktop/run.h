// The launcher's entry point behind main (run). Portable.
#pragma once

#include <string>
#include <vector>

namespace kiv::desktop {

/// The launcher's entry: parses the command line (without the program name),
/// does what it asks and returns the process exit code: 0 success, 1 failure,
/// 2 command-line error or help request.
int run(const std::vector<std::string>& args);

}  // namespace kiv::desktop
