#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "cmd/kiv-desktop/os/port_lock.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace kiv::desktop {
namespace {

// The lock file is the user's alone, and a link put in its place (in a
// shared temporary directory, by someone else) is not followed.
TEST(PortLockPosix, PrivateFileThatIsNeverALink) {
  kivtest::TempDir cache("port-lock-posix");
  kivtest::EnvGuard env;
  env.set("XDG_CACHE_HOME", cache.path());
  {
    Result<std::unique_ptr<PortLock>> lock = PortLock::tryAcquire(30141);
    ASSERT_TRUE(lock.ok()) << lock.error().message();
    ASSERT_NE(lock.value(), nullptr);
  }
  struct stat st;
  ASSERT_EQ(::lstat(cache.join("kiv/desktop-30141.lock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string target = cache.writeFile("elsewhere");
  ASSERT_EQ(::symlink(target.c_str(), cache.join("kiv/desktop-30142.lock").c_str()), 0);
  Result<std::unique_ptr<PortLock>> linked = PortLock::tryAcquire(30142);
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error().message(),
            "open " + cache.join("kiv/desktop-30142.lock") + ": Too many levels of symbolic links");
}

}  // namespace
}  // namespace kiv::desktop
