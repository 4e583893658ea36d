// Test helper: changes environment variables of the test process and puts
// every one back as it was (set, empty or unset) when the guard goes away.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/foundation/env.h"

namespace kiv::testing_support {

class EnvGuard {
 public:
  EnvGuard() = default;
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  ~EnvGuard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      Result<void> r = it->second ? setEnv(it->first, *it->second) : unsetEnv(it->first);
      EXPECT_TRUE(r.ok()) << "restoring " << it->first;
    }
  }

  /// Sets `name` to `value`, or unsets it for nothing.
  void set(const std::string& name, const std::optional<std::string>& value) {
    saved_.emplace_back(name, getEnv(name));
    Result<void> r = value ? setEnv(name, *value) : unsetEnv(name);
    ASSERT_TRUE(r.ok()) << name << ": " << r.error().message();
  }
  void unset(const std::string& name) { set(name, std::nullopt); }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace kiv::testing_support
