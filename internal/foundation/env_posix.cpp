// Reading and setting environment variables on POSIX.
#ifdef _WIN32
#error "env_posix.cpp is for POSIX builds"
#endif

#include <cstdlib>

#include "internal/foundation/env.h"

extern char** environ;

namespace kiv {

std::optional<std::string> getEnv(std::string_view name) {
  // The copy supplies the terminator getenv needs; the result points into the environment, not
  // into the copy.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string getEnvOrEmpty(std::string_view name) { return getEnv(name).value_or(""); }

Result<void> setEnv(std::string_view name, std::string_view value) {
  // The last argument, 1, replaces a value that is already there; with 0 setenv would keep it and
  // still report success.
  if (setenv(std::string(name).c_str(), std::string(value).c_str(), 1) != 0) {
    return errnoError("setenv");
  }
  return {};
}

Result<void> unsetEnv(std::string_view name) {
  if (unsetenv(std::string(name).c_str()) != 0) {
    return errnoError("unsetenv");
  }
  return {};
}

std::string_view userHomeVariable() { return "HOME"; }

bool environmentNamesIgnoreCase() { return false; }

std::vector<std::string> environmentEntries() {
  std::vector<std::string> entries;
  // environ itself can be null, as after clearenv, so it is tested before its entries.
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) entries.emplace_back(*e);
  return entries;
}

}  // namespace kiv
