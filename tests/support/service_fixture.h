// Shared by the service layer's tests: the fake service started through the
// launcher's own service start, in a home of its own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cmd/kiv-desktop/service/server_process.h"
#include "tests/support/child.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace kivtest {

// The path is worked out on the first call and kept for the rest of the process.
inline const std::string& fakeService() {
  static const std::string path = builtProgram(FAKE_SERVICE_PROGRAM);
  return path;
}

// A failed start is recorded as a test failure but does not stop the test: the caller gets nullptr
// and must check it before use.
inline std::unique_ptr<kiv::desktop::serverProcess> startFake(const std::string& workspace = "",
                                                             int64_t port = 30141) {
  kiv::Result<std::unique_ptr<kiv::desktop::serverProcess>> s =
      kiv::desktop::startServerProgram(fakeService(), "127.0.0.1", port, workspace);
  EXPECT_TRUE(s.ok()) << s.error().message();
  return s.ok() ? std::move(s).value() : nullptr;
}

// Waits up to 20 seconds for the exit result. On a timeout the test is marked failed and the
// caller gets a result built from an error, so the empty optional is never dereferenced.
inline kiv::desktop::ExitResult waitDone(kiv::desktop::serverProcess& s) {
  std::optional<kiv::desktop::ExitResult> r =
      s.done->takeUntil(std::chrono::steady_clock::now() + std::chrono::seconds(20));
  EXPECT_TRUE(r.has_value()) << "no exit result";
  return r ? *r : kiv::desktop::ExitResult(kiv::Error("no exit result"));
}

class ServiceProcess : public ::testing::Test {
 protected:
  TempDir home_{"kiv-home 家"};
  // Declared after home_, so it is destroyed first, while the directory still exists.
  EnvGuard env_;
  void SetUp() override {
    env_.set("KIV_HOME", home_.path());
    // Unset before each test, so that values the test process inherited do not carry over into it.
    for (const char* name : {"FAKE_SERVICE_MODE", "FAKE_SERVICE_TEXT", "FAKE_SERVICE_ERROR_TEXT",
                             "FAKE_SERVICE_EXIT_CODE", "FAKE_SERVICE_RECORD", "FAKE_SERVICE_BYTES",
                             "FAKE_SERVICE_GRANDCHILD_MS", "FAKE_SERVICE_FACTS",
                             "FAKE_SERVICE_ENV_NAMES", "FAKE_SERVICE_STARTED"}) {
      env_.unset(name);
    }
  }
};

}  // namespace kivtest
