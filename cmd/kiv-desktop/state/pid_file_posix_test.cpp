// Where the PID file goes on Linux, and the private directory that stands in
// for the cache directory inside a shared temporary directory.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cmd/kiv-desktop/state/pid_file.h"
#include "tests/support/env_guard.h"
#include "tests/support/pid_file.h"
#include "tests/support/temp_dir.h"

namespace kiv::desktop {
namespace {

const std::string kUid = std::to_string(::geteuid());

TEST(PIDFilePosixTest, CacheDirectoryThenHomeThenPrivateTemporaryDirectory) {
  struct Case {
    const char* name;
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::string expected;
  };
  const Case cases[] = {
      {"XDG_CACHE_HOME", "/x/cache", "/h", "/x/cache/kiv/desktop.pid"},
      {"relative XDG_CACHE_HOME", "x/cache", "/h", "/h/.cache/kiv/desktop.pid"},
      {"empty XDG_CACHE_HOME", "", "/h", "/h/.cache/kiv/desktop.pid"},
      {.name = "HOME", .home = "/h", .expected = "/h/.cache/kiv/desktop.pid"},
      {.name = "neither", .expected = "/t/kiv-" + kUid + "/kiv/desktop.pid"},
      {"both empty", "", "", "/t/kiv-" + kUid + "/kiv/desktop.pid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kivtest::EnvGuard env;
    env.set("XDG_CACHE_HOME", c.xdg);
    env.set("HOME", c.home);
    env.set("TMPDIR", "/t");
    EXPECT_EQ(kivtest::pidFilePath(), c.expected);
  }
}

class PrivateTemporaryDirectoryTest : public ::testing::Test {
 protected:
  PrivateTemporaryDirectoryTest() {
    env_.unset("XDG_CACHE_HOME");
    env_.unset("HOME");
    env_.set("TMPDIR", tmp_.path());
  }
  std::string privateDir() const { return tmp_.join("kiv-" + kUid); }

  kivtest::TempDir tmp_{"pid-tmp"};
  kivtest::EnvGuard env_;
};

TEST_F(PrivateTemporaryDirectoryTest, IsMadeForThisUserAlone) {
  EXPECT_EQ(kivtest::pidFilePath(), privateDir() + "/kiv/desktop.pid");
  writePIDFile(31);
  struct stat st;
  ASSERT_EQ(::lstat(privateDir().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  ASSERT_EQ(::stat(kivtest::pidFilePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  Result<int64_t> read = readPIDFile();
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(read.value(), 31);
  EXPECT_TRUE(kivtest::removePIDFile().ok());
}

// What another user could have put at the private directory's name first.
TEST_F(PrivateTemporaryDirectoryTest, RefusesADirectoryThatIsNotThisUsersAlone) {
  kivtest::TempDir elsewhere("pid-elsewhere");
  struct Case {
    const char* name;
    std::function<void(const std::string&)> plant;
    std::string error;
    bool needsRoot;
  };
  const Case cases[] = {
      {"symbolic link",
       [&](const std::string& d) {
         ASSERT_EQ(::symlink(elsewhere.path().c_str(), d.c_str()), 0);
       },
       privateDir() + ": a symbolic link, not a directory", false},
      {"open to others",
       [](const std::string& d) {
         ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
         ASSERT_EQ(::chmod(d.c_str(), 0777), 0);
       },
       privateDir() + ": open to other users (mode 777)", false},
      {"group may enter",
       [](const std::string& d) {
         ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
         ASSERT_EQ(::chmod(d.c_str(), 0710), 0);
       },
       privateDir() + ": open to other users (mode 710)", false},
      {"someone else's",
       [](const std::string& d) {
         ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
         ASSERT_EQ(::chown(d.c_str(), 12345, 12345), 0);
       },
       privateDir() + ": owned by user 12345, not by this user", true},
      {"a file",
       [&](const std::string& d) {
         tmp_.writeFile("kiv-" + kUid, "");
         (void)d;
       },
       privateDir() + ": not a directory", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only root can give a directory to another user.
    if (c.needsRoot && ::geteuid() != 0) continue;
    c.plant(privateDir());
    writePIDFile(41);
    EXPECT_FALSE(std::filesystem::exists(elsewhere.join("kiv")));
    EXPECT_FALSE(std::filesystem::exists(privateDir() + "/kiv"));
    Result<int64_t> read = readPIDFile();
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message(), c.error);
    Result<void> removed = kivtest::removePIDFile();
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error().message(), c.error);
    std::filesystem::remove_all(privateDir());
  }
}

// The launcher's directory in the cache is made for this user alone, and
// one that another user owns (a link into their directory, say) or that
// others may write to is not used; group-writable is the rule under
// user-private groups, and fine.
TEST(PIDFilePosixTest, TheDirectoryInTheCacheIsThisUsersOwn) {
  struct Case {
    const char* name;
    std::function<void(const kivtest::TempDir&)> plant;
    std::optional<std::string> error;  // none: the PID file is written and read
    bool needsRoot = false;
  };
  const Case cases[] = {
      {"made fresh", nullptr, std::nullopt},
      {"group-writable",
       [](const kivtest::TempDir& t) {
         ASSERT_EQ(::mkdir(t.join("cache/kiv").c_str(), 0700), 0);
         ASSERT_EQ(::chmod(t.join("cache/kiv").c_str(), 0770), 0);
       },
       std::nullopt},
      {"writable by others",
       [](const kivtest::TempDir& t) {
         ASSERT_EQ(::mkdir(t.join("cache/kiv").c_str(), 0700), 0);
         ASSERT_EQ(::chmod(t.join("cache/kiv").c_str(), 0777), 0);
       },
       ": writable by other users (mode 777)"},
      {"a link into another user's directory",
       [](const kivtest::TempDir& t) {
         const std::string theirs = t.makeDir("theirs");
         ASSERT_EQ(::chown(theirs.c_str(), 12345, 12345), 0);
         ASSERT_EQ(::symlink(theirs.c_str(), t.join("cache/kiv").c_str()), 0);
       },
       ": owned by user 12345, not by this user", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && ::geteuid() != 0) continue;
    kivtest::TempDir tmp("pid-own-dir");
    kivtest::EnvGuard env;
    env.set("XDG_CACHE_HOME", tmp.join("cache"));
    if (c.plant) {
      tmp.makeDir("cache");
      c.plant(tmp);
    }
    writePIDFile(43);
    Result<int64_t> read = readPIDFile();
    if (c.error) {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().message(), tmp.join("cache/kiv") + *c.error);
      EXPECT_FALSE(std::filesystem::exists(tmp.join("theirs/desktop.pid")));
      continue;
    }
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_EQ(read.value(), 43);
    if (!c.plant) {
      // Every directory made on the way is this user's alone.
      for (const char* dir : {"cache", "cache/kiv"}) {
        struct stat st;
        ASSERT_EQ(::stat(tmp.join(dir).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
      }
    }
  }
}

// A cache directory closed to the user that holds a PID file open to it: no
// temporary file can be made there, and the file is rewritten in place.
TEST(PIDFileWriteTest, RewritesInPlaceWhenTheDirectoryIsClosed) {
  kivtest::TempDir tmp("pid-closed");
  const std::string dir = tmp.makeDir("cache/kiv");
  const std::string file = tmp.writeFile("cache/kiv/desktop.pid", "111\n");
  kivtest::EnvGuard env;
  env.set("XDG_CACHE_HOME", tmp.join("cache"));
  // Root writes into any directory, so there the writer runs as the
  // unprivileged user that owns everything here.
  const bool root = ::geteuid() == 0;
  const uid_t user = root ? 65534 : ::geteuid();
  const gid_t group = root ? 65534 : ::getegid();
  for (const std::string& path : {tmp.path(), tmp.join("cache"), dir, file}) {
    ASSERT_EQ(::chown(path.c_str(), user, group), 0) << path;
  }
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);

  EXPECT_EXIT(
      {
        if (root && (::setgid(group) != 0 || ::setuid(user) != 0)) std::_Exit(3);
        writePIDFile(222);
        const Result<int64_t> read = readPIDFile();
        std::_Exit(read.ok() && read.value() == 222 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(kivtest::readWholeFile(file), "222\n");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"desktop.pid"});
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
}

// A write that fails part-way (here: past the file size limit, which cuts
// "2222\n" after three bytes and leaves room for the old "11\n") leaves the
// old record as it was, and no file that it created.
TEST(PIDFileWriteTest, AFailedWriteLeavesTheOldFileAsItWas) {
  struct Case {
    const char* name;
    std::optional<std::string> old;
    bool closedDirectory;
  };
  const Case cases[] = {
      {"replacing a record", "11\n", false},
      {"no record before", std::nullopt, false},
      {"rewriting in place", "11\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kivtest::TempDir tmp("pid-full");
    const std::string dir = tmp.makeDir("cache/kiv");
    const std::string file = tmp.join("cache/kiv/desktop.pid");
    if (c.old) tmp.writeFile("cache/kiv/desktop.pid", *c.old);
    kivtest::EnvGuard env;
    env.set("XDG_CACHE_HOME", tmp.join("cache"));
    const bool root = ::geteuid() == 0;
    const uid_t user = root ? 65534 : ::geteuid();
    const gid_t group = root ? 65534 : ::getegid();
    for (const std::string& path : {tmp.path(), tmp.join("cache"), dir}) {
      ASSERT_EQ(::chown(path.c_str(), user, group), 0) << path;
    }
    if (c.old) {
      ASSERT_EQ(::chown(file.c_str(), user, group), 0);
    }
    if (c.closedDirectory) {
      ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
    }

    EXPECT_EXIT(
        {
          if (root && (::setgid(group) != 0 || ::setuid(user) != 0)) std::_Exit(3);
          ::signal(SIGXFSZ, SIG_IGN);
          rlimit limit;
          limit.rlim_cur = limit.rlim_max = 3;
          if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(4);
          writePIDFile(2222);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, c.old ? std::vector<std::string>{"desktop.pid"} : std::vector<std::string>{});
    if (c.old) {
      EXPECT_EQ(kivtest::readWholeFile(file), *c.old);
    }
  }
}

// What stands at the record's place but is no file: each reads as a record
// that cannot be read, at once (a FIFO would block an open that waits for a
// writer, a device such as /dev/zero would never end), and stays.
TEST(PIDFileReadTest, WhatIsNoRegularFileIsRefusedAtOnce) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> plant;
  };
  const Case cases[] = {
      {"FIFO", [](const std::string& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0); }},
      {"directory", [](const std::string& f) { ASSERT_EQ(::mkdir(f.c_str(), 0755), 0); }},
      {"device", [](const std::string& f) { ASSERT_EQ(::symlink("/dev/zero", f.c_str()), 0); }},
      {"socket",
       [](const std::string& f) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         ASSERT_GE(fd, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         ASSERT_LT(f.size(), sizeof address.sun_path);
         f.copy(address.sun_path, f.size());
         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         ::close(fd);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kivtest::TempDir tmp("pid-odd");
    kivtest::EnvGuard env;
    env.set("XDG_CACHE_HOME", tmp.path());
    const std::string file = tmp.makeDir("kiv") + "/desktop.pid";
    c.plant(file);
    const Result<int64_t> read = readPIDFile();
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message(), "open " + file + ": not a regular file");
    EXPECT_FALSE(removePIDFileIfHolds(1).ok());
    struct stat st;
    EXPECT_EQ(::lstat(file.c_str(), &st), 0) << "it was removed";
  }
}

}  // namespace
}  // namespace kiv::desktop
