// Test support: changes an environment variable of the test process itself
// for the length of a scope.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace kivtest {

/// The variable's value in this process, or nullopt when it is not set.
std::optional<std::string> getEnvVar(const std::string& name);

/// Sets the variable, or removes it for nullopt. On Windows both the process
/// environment and the C runtime's copy change, so either way of reading sees it.
void setEnvVar(const std::string& name, const std::optional<std::string>& value);

/// Sets (or removes) a variable and puts the old state back when destroyed.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value)
      : name_(std::move(name)), saved_(getEnvVar(name_)) {
    setEnvVar(name_, value);
  }
  ~ScopedEnv() { setEnvVar(name_, saved_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace kivtest
