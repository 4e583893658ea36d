// The setup program's helper that brings back the Kiv launchers an upgrade
// closed: the record it keeps of each launcher between closing it and
// starting it again, and the command line it starts it with. Pure text work,
// so it is tested on every system; the Windows calls are in main_windows.cpp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/foundation/error.h"

namespace kiv::relaunch {

/// One launcher the setup program closed: how it was started, or why that
/// could not be read (then it cannot be started again, and says so).
struct Launcher {
  std::string commandLine;       // as the process was given it, program first
  std::string workingDirectory;  // its current directory when it was closed
  std::string unreadable;        // non-empty: why the two above are unknown
};

/// The record of one launcher, to be appended to the list file. Fields end in
/// NUL, which neither a command line nor a path can hold, so nothing is
/// escaped.
std::string encodeLauncher(const Launcher& launcher);

/// Every launcher in a list file's contents, in the order they were appended.
Result<std::vector<Launcher>> decodeLaunchers(std::string_view list);

/// The command line that starts `program` in place of a launcher that was
/// started with `recordedLine`: the program, then -no-open, so that no second
/// browser tab opens (a later -no-open=false of the user's own still wins),
/// then the recorded arguments after the program name, unchanged.
std::string relaunchCommandLine(std::string_view program, std::string_view recordedLine);

}  // namespace kiv::relaunch
