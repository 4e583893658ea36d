// The service's entry point behind main (run). Portable.
#pragma once

#include <string>
#include <vector>

namespace kiv::service {

/// The service program: parses the arguments (without the program name),
/// serves until asked to end and returns the exit code: 0 after a clean end,
/// 1 when it cannot serve, 2 for a bad command line.
int run(const std::vector<std::string>& args);

}  // namespace kiv::service
