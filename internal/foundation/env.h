// The process environment, as UTF-8 texts on every system. On Windows the
// variables are read from and written to the process's own environment block
// (what child processes inherit), converting at the boundary.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/foundation/error.h"

namespace kiv {

/// The value of an environment variable, or nothing when it is not set.
std::optional<std::string> getEnv(std::string_view name);

/// The value of an environment variable; "" when it is unset or empty.
std::string getEnvOrEmpty(std::string_view name);

/// Sets an environment variable of this process (an empty value stays set).
Result<void> setEnv(std::string_view name, std::string_view value);

/// Removes an environment variable of this process.
Result<void> unsetEnv(std::string_view name);

/// The caller's environment as "NAME=value" entries, in the system's order.
std::vector<std::string> environmentEntries();

/// The name of the variable that is this system's own notion of the user's
/// home directory: "USERPROFILE" on Windows, "HOME" elsewhere.
std::string_view userHomeVariable();

/// Whether environment variable names ignore letter case here (Windows).
bool environmentNamesIgnoreCase();

/// The name of a "NAME=value" entry (the whole entry when it has no '=').
/// Windows keeps per-drive directories in entries such as "=C:=C:\x", whose
/// name starts with the '='.
std::string_view variableName(std::string_view entry);

/// Whether two names name the same variable: with `ignoreCase` (Windows'
/// rule) ASCII letters match in either case, otherwise the bytes must be
/// equal.
bool sameVariableName(std::string_view a, std::string_view b,
                      bool ignoreCase = environmentNamesIgnoreCase());

}  // namespace kiv
