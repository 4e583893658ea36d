#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "cmd/kiv-desktop/state/port_lock.h"
#include "tests/support/env_guard.h"
#include "tests/support/port_lock.h"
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
    EXPECT_NE(lock.value()->heldLock(), nullptr);
  }
  struct stat st;
  ASSERT_EQ(::lstat(cache.join("kiv/desktop-30141.lock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// What happens to the lock file, or stands in its way, does not let a second
// launcher in: the lock that cannot be deleted still holds.
TEST(PortLockPosix, HoldsWhateverHappensToTheFile) {
  struct Case {
    const char* name;
    std::function<void(const kivtest::TempDir&)> before;  // in the way of the file
    std::function<void(const kivtest::TempDir&)> after;   // done to it while held
    bool fileHeld;
  };
  const Case cases[] = {
      {"directory removed while held", nullptr,
       [](const kivtest::TempDir& c) { std::filesystem::remove_all(c.join("kiv")); }, true},
      {"file replaced while held", nullptr,
       [](const kivtest::TempDir& c) {
         std::filesystem::remove(c.join("kiv/desktop-30141.lock"));
         c.writeFile("kiv/desktop-30141.lock");
       },
       true},
      {"a link in its place",
       [](const kivtest::TempDir& c) {
         const std::string target = c.writeFile("elsewhere");
         ASSERT_EQ(::symlink(target.c_str(), c.join("kiv/desktop-30141.lock").c_str()), 0);
       },
       nullptr, false},
      {"a directory in its place",
       [](const kivtest::TempDir& c) { c.makeDir("kiv/desktop-30141.lock"); }, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kivtest::TempDir cache("port-lock-held");
    kivtest::EnvGuard env;
    env.set("XDG_CACHE_HOME", cache.path());
    cache.makeDir("kiv");
    if (c.before) c.before(cache);
    Result<std::unique_ptr<PortLock>> lock = PortLock::tryAcquire(30141);
    ASSERT_TRUE(lock.ok()) << lock.error().message();
    ASSERT_NE(lock.value(), nullptr);
    EXPECT_EQ(lock.value()->heldLock() != nullptr, c.fileHeld);
    if (c.after) c.after(cache);
    EXPECT_FALSE(kivtest::portLockFree(30141));
    EXPECT_TRUE(kivtest::portLockFree(30142));
    lock.value().reset();
    EXPECT_TRUE(kivtest::portLockFree(30141));
    if (c.before) {
      EXPECT_EQ(kivtest::readWholeFile(cache.join("elsewhere")), "");
    }
  }
}

}  // namespace
}  // namespace kiv::desktop
