#include "cmd/kiv-desktop/state/port_lock.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace kiv::desktop {
namespace {

// Whether the lock of `port` can be had from another thread (a Windows mutex
// would let its own holder take it again).
bool freeElsewhere(int64_t port) {
  bool taken = false;
  std::thread([&] {
    Result<std::unique_ptr<PortLock>> lock = PortLock::tryAcquire(port);
    ASSERT_TRUE(lock.ok()) << lock.error().message();
    taken = lock.value() != nullptr;
  }).join();
  return taken;
}

TEST(PortLock, OneHolderPerPortUntilItLetsGo) {
  kivtest::TempDir cache("port-lock");
  kivtest::EnvGuard env;
  env.set("LocalAppData", cache.path());
  env.set("XDG_CACHE_HOME", cache.path());

  Result<std::unique_ptr<PortLock>> held = PortLock::tryAcquire(30141);
  ASSERT_TRUE(held.ok()) << held.error().message();
  ASSERT_NE(held.value(), nullptr);
  EXPECT_FALSE(freeElsewhere(30141));
  EXPECT_TRUE(freeElsewhere(30142));
  held.value().reset();
  EXPECT_TRUE(freeElsewhere(30141));
}

}  // namespace
}  // namespace kiv::desktop
