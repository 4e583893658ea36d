// The port's lock on Linux against what else may be on the machine: files
// and links in its way, and another user holding its name or its directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <optional>
#include <sstream>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "cmd/kiv-desktop/state/port_lock.h"
#include "internal/foundation/fs.h"
#include "internal/foundation/posix.h"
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

// The abstract name a held lock of `port` is bound to, as /proc/net/unix
// lists it ("@name" in the last column).
std::optional<std::string> heldLockName(int64_t port) {
  Result<std::string> table = readFile("/proc/net/unix");
  if (!table.ok()) return std::nullopt;
  const std::string prefix = "@kiv-desktop-" + std::to_string(::geteuid()) + "-" +
                             std::to_string(port) + "-";
  std::istringstream lines(table.value());
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.rfind(' ');
    if (at != std::string::npos && line.compare(at + 1, prefix.size(), prefix) == 0) {
      return line.substr(at + 2);
    }
  }
  return std::nullopt;
}

// A process of the user nobody that holds something until it is destroyed:
// an abstract socket name (listening on it or not), or the lock on a file.
class Stranger {
 public:
  enum class Holds { listeningName, boundName, lockedFile };

  static std::unique_ptr<Stranger> start(Holds holds, const std::string& what) {
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) return nullptr;
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return nullptr;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t length = what.copy(address.sun_path + 1, sizeof address.sun_path - 1);
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Only system calls from here: the test process has threads.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      char ok = 1;
      if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ok = 0;
      if (ok && holds == Holds::lockedFile) {
        const int fd = ::open(what.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ok = 0;
      } else if (ok) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0) ok = 0;
        if (ok && holds == Holds::listeningName && ::listen(fd, 4) != 0) ok = 0;
      }
      (void)!::write(ready[1], &ok, 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char ok = 0;
    const bool got = pid > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 1;
    ::close(ready[0]);
    auto stranger = std::unique_ptr<Stranger>(new Stranger(pid));
    return got ? std::move(stranger) : nullptr;
  }
  ~Stranger() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    (void)retryOnEintr([&] { return ::waitpid(pid_, nullptr, 0); });
  }

 private:
  explicit Stranger(pid_t pid) : pid_(pid) {}
  pid_t pid_;
};

// Anyone may bind the lock's abstract name first. A name held by another
// user is no lock of this one's: the file alone keeps a second launcher out,
// and no launcher waits for the stranger.
TEST(PortLockPosix, AnotherUsersHoldOnTheNameKeepsNoLauncherOut) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  kivtest::TempDir cache("port-lock-name");
  kivtest::EnvGuard env;
  env.set("XDG_CACHE_HOME", cache.path());
  std::optional<std::string> name;
  {
    Result<std::unique_ptr<PortLock>> lock = PortLock::tryAcquire(30143);
    ASSERT_TRUE(lock.ok() && lock.value() != nullptr);
    name = heldLockName(30143);
  }
  ASSERT_TRUE(name.has_value()) << "no socket of the lock in /proc/net/unix";
  for (const auto holds : {Stranger::Holds::listeningName, Stranger::Holds::boundName}) {
    SCOPED_TRACE(holds == Stranger::Holds::listeningName ? "listening" : "bound only");
    const std::unique_ptr<Stranger> stranger = Stranger::start(holds, *name);
    ASSERT_NE(stranger, nullptr);
    Result<std::unique_ptr<PortLock>> first = PortLock::tryAcquire(30143);
    ASSERT_TRUE(first.ok()) << first.error().message();
    ASSERT_NE(first.value(), nullptr) << "the stranger's name kept the launcher out";
    EXPECT_NE(first.value()->heldLock(), nullptr);
    EXPECT_FALSE(kivtest::portLockFree(30143)) << "the file let a second launcher in";
    first.value().reset();
    EXPECT_TRUE(kivtest::portLockFree(30143));
  }
}

// The launcher's directory in the cache must be this user's own: a link into
// another user's directory is not followed into their locks.
TEST(PortLockPosix, ADirectoryOfAnotherUsersIsNotUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  kivtest::TempDir cache("port-lock-theirs");
  kivtest::EnvGuard env;
  env.set("XDG_CACHE_HOME", cache.path());
  const std::string theirs = cache.makeDir("theirs");
  ASSERT_EQ(::chown(theirs.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ASSERT_EQ(::symlink(theirs.c_str(), cache.join("kiv").c_str()), 0);
  const std::unique_ptr<Stranger> stranger =
      Stranger::start(Stranger::Holds::lockedFile, theirs + "/desktop-30144.lock");
  ASSERT_NE(stranger, nullptr);

  Result<std::unique_ptr<PortLock>> lock = PortLock::tryAcquire(30144);
  ASSERT_TRUE(lock.ok()) << lock.error().message();
  ASSERT_NE(lock.value(), nullptr) << "the stranger's file kept the launcher out";
  EXPECT_EQ(lock.value()->heldLock(), nullptr);
  EXPECT_FALSE(kivtest::portLockFree(30144)) << "the name let a second launcher in";
}

}  // namespace
}  // namespace kiv::desktop
