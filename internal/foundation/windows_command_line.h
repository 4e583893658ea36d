// Windows command lines: how an argument vector becomes the one line that
// CreateProcessW takes, and how a program splits such a line again. Pure text
// work, the same on every system, so both directions are tested everywhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/foundation/error.h"

namespace kiv {

/// One argument in the form the usual Windows rules read back unchanged: an
/// argument with a space, tab, line feed or vertical tab, or an empty one, is
/// put in double quotes; backslashes before a double quote are doubled and the
/// quote escaped; backslashes at the end of a quoted argument are doubled.
std::string quoteWindowsArgument(std::string_view argument);

/// The command line for `argv`, joined by single spaces. argv[0] is the
/// program path as given, in double quotes when it holds a space or a tab (the
/// program name is read without backslash escapes, so it cannot hold a double
/// quote); the others go through quoteWindowsArgument.
std::string windowsCommandLine(const std::vector<std::string>& argv);

/// Splits a command line as CommandLineToArgvW does: the first word by the
/// program-name rule (up to the next double quote if it starts with one, else
/// up to a space or tab), the rest by the argument rules. An empty line gives
/// no arguments.
std::vector<std::string> parseWindowsCommandLine(std::string_view line);

/// The line that runs the batch file argv[0] with its arguments through the
/// command interpreter: `<interpreter> /d /s /c "<windowsCommandLine(argv)>"`
/// (/d: no AutoRun commands; /s: only the outer quotes are removed, the rest
/// runs as it is).
std::string batchCommandLine(std::string_view interpreter, const std::vector<std::string>& argv);

/// Splits the line of a running process as that process reads it: by
/// parseWindowsCommandLine, except for a batchCommandLine, which the command
/// interpreter (cmd.exe) reads as its program, "/d", "/s", "/c" and the one
/// command between the outer quotes.
std::vector<std::string> parseProcessCommandLine(std::string_view line);

/// The command of a batch file run through the command interpreter, from the
/// arguments parseProcessCommandLine gives for a batchCommandLine; nothing for
/// any other arguments.
std::optional<std::string> batchCommandOf(const std::vector<std::string>& args);

/// Refuses a batch file path or argument that cmd.exe would read as syntax
/// rather than text (% ^ & | < > ! " carriage return, line feed): no quoting
/// passes those through cmd.exe safely.
Result<void> checkBatchArguments(std::string_view program, const std::vector<std::string>& args);

}  // namespace kiv
