// Other processes, known by their id alone, not started by this one: killing
// one, and reading its command line. For the launcher's stop command and the
// tests; Linux and Windows (other_process_linux.cpp, other_process_windows.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/foundation/error.h"
#include "internal/foundation/process.h"

namespace kiv {

/// Kills the process with this id at once, whatever it is: SIGKILL, or
/// OpenProcess and TerminateProcess with exit code 1. Errors read
/// "kill: <system message>", "OpenProcess: <system message>",
/// "TerminateProcess: <system message>". Returns once the process has ended,
/// or after at most kKillWaitLimit.
Result<void> killProcessById(int64_t pid);

/// The command line of a running process, as its arguments (the program
/// first): /proc/<pid>/cmdline on Linux; on Windows the line from the
/// process's parameters, split by the usual rules, except that a batch file
/// started here reads as the command interpreter, /d, /s, /c and its command
/// (parseProcessCommandLine).
Result<std::vector<std::string>> processCommandLine(int64_t pid);

}  // namespace kiv
