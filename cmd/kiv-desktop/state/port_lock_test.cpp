/*
 * Checks that a held port lock keeps out a second taker of that port but not of the next, until it
 * is released.
 */
#include "cmd/kiv-desktop/state/port_lock.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/env_guard.h"
#include "tests/support/port_lock.h"
#include "tests/support/temp_dir.h"

namespace kiv::desktop {
namespace {

TEST(PortLock, OneHolderPerPortUntilItLetsGo) {
  kivtest::TempDir cache("port-lock");
  kivtest::EnvGuard env;
  // Linux takes its lock directory from XDG_CACHE_HOME, so the lock file stays out of the user's
  // real cache.
  env.set("LocalAppData", cache.path());
  env.set("XDG_CACHE_HOME", cache.path());

  Result<std::unique_ptr<PortLock>> held = PortLock::tryAcquire(30141);
  ASSERT_TRUE(held.ok()) << held.error().message();
  ASSERT_NE(held.value(), nullptr);
  // A plain tryAcquire on this thread would prove nothing on Windows: a mutex's owner can take it
  // again.
  EXPECT_FALSE(kivtest::portLockFree(30141));
  EXPECT_TRUE(kivtest::portLockFree(30142));
  held.value().reset();
  EXPECT_TRUE(kivtest::portLockFree(30141));
}

}  // namespace
}  // namespace kiv::desktop
