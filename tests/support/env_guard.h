// Test helpers for the test process's own state: environment variables and the
// working directory, each put back as it was when the guard goes away.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/foundation/env.h"
#include "internal/foundation/fs.h"

namespace kivtest {

class EnvGuard {
 public:
  EnvGuard() = default;
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  ~EnvGuard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      kiv::Result<void> r =
          it->second ? kiv::setEnv(it->first, *it->second) : kiv::unsetEnv(it->first);
      EXPECT_TRUE(r.ok()) << "restoring " << it->first;
    }
  }

  /// Sets `name` to `value`, or unsets it for nothing.
  void set(const std::string& name, const std::optional<std::string>& value) {
    saved_.emplace_back(name, kiv::getEnv(name));
    kiv::Result<void> r = value ? kiv::setEnv(name, *value) : kiv::unsetEnv(name);
    ASSERT_TRUE(r.ok()) << name << ": " << r.error().message();
  }
  void unset(const std::string& name) { set(name, std::nullopt); }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

/// Changes the working directory of the test process for its lifetime.
class WorkingDirectoryGuard {
 public:
  explicit WorkingDirectoryGuard(const std::string& dir) {
    std::error_code ec;
    saved_ = std::filesystem::current_path(ec);
    EXPECT_FALSE(ec) << "current_path: " << ec.message();
    std::filesystem::current_path(kiv::pathFromUtf8(dir), ec);
    EXPECT_FALSE(ec) << "changing to " << dir << ": " << ec.message();
  }
  WorkingDirectoryGuard(const WorkingDirectoryGuard&) = delete;
  WorkingDirectoryGuard& operator=(const WorkingDirectoryGuard&) = delete;
  ~WorkingDirectoryGuard() {
    std::error_code ec;
    std::filesystem::current_path(saved_, ec);
    EXPECT_FALSE(ec) << "restoring the working directory: " << ec.message();
  }

 private:
  std::filesystem::path saved_;
};

}  // namespace kivtest
