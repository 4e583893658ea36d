/*
 * Reads and changes the process environment through the C library, keeping an unset variable apart
 * from an empty one.
 */
#ifdef _WIN32
#error "scoped_env_posix.cpp is for POSIX builds"
#endif

#include <cstdlib>

#include "tests/support/scoped_env.h"

namespace kivtest {

std::optional<std::string> getEnvVar(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  // Copied, since a later setenv or unsetenv may invalidate the pointer.
  return std::string(value);
}

void setEnvVar(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace kivtest
