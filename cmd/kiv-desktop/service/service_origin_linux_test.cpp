// Whether a process's parent is a launcher's guardian, and what that guardian
// shows as its command line, against real process trees: a fork of this test
// program stands for the guardian (a fork of the launcher runs the launcher's
// executable), named as one or not.
#include "cmd/kiv-desktop/service/service_origin.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "internal/foundation/other_process.h"
#include "internal/foundation/process.h"

#include "tests/support/poll.h"
#include "tests/support/temp_dir.h"

namespace kiv::desktop {
namespace {

using namespace std::chrono_literals;

// A sleeping process whose parent stands for a guardian: a fork of this
// program named `name`, or, with `shellParent`, a shell that gives itself
// that name (another executable). The sleeper runs as `user` when given.
class Tree {
 public:
  Tree(const char* name, bool shellParent, std::optional<uid_t> user) {
    int ends[2];
    if (::pipe(ends) != 0) return;
    parent_ = ::fork();
    if (parent_ == 0) {
      ::close(ends[0]);
      if (shellParent) {
        ::dup2(ends[1], 1);
        const std::string script = std::string("printf %s ") + name +
                                   " > /proc/$$/comm; sleep 60 & echo $!; wait";
        ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
      }
      ::prctl(PR_SET_NAME, name);
      const pid_t child = ::fork();
      if (child == 0) {
        if (user && ::setuid(*user) != 0) ::_exit(126);
        ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
        ::_exit(127);
      }
      const std::string line = std::to_string(child) + "\n";
      (void)!::write(ends[1], line.data(), line.size());
      ::waitpid(child, nullptr, 0);
      ::_exit(0);
    }
    ::close(ends[1]);
    std::string text;
    char buffer[32];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
      text.append(buffer, static_cast<size_t>(n));
      if (text.find('\n') != std::string::npos) break;
    }
    ::close(ends[0]);
    if (!text.empty()) child_ = std::stoi(text);
  }
  ~Tree() {
    if (child_ > 0) ::kill(child_, SIGKILL);
    if (parent_ > 0) {
      ::kill(parent_, SIGKILL);
      ::waitpid(parent_, nullptr, 0);
    }
  }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  pid_t child() const { return child_; }
  pid_t parent() const { return parent_; }

 private:
  pid_t parent_ = -1;
  pid_t child_ = -1;
};

TEST(ServiceOrigin, OnlyAGuardianOfThisProgramsExecutableCounts) {
  struct Case {
    const char* name;
    const char* parentName;
    bool shellParent;
    std::optional<uid_t> user;
    bool ours;
  };
  const Case cases[] = {
      {"guardian", "kiv-guardian", false, std::nullopt, true},
      {"parent of another name", "kiv-desktop", false, std::nullopt, false},
      {"parent of that name running another program", "kiv-guardian", true, std::nullopt, false},
      {"child of another user", "kiv-guardian", false, 65534, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only root can start a process as another user.
    if (c.user && ::geteuid() != 0) continue;
    const Tree tree(c.parentName, c.shellParent, c.user);
    ASSERT_GT(tree.child(), 0);
    // The sleeper has exec'd once it runs as sleep (before, it is a fork of
    // this program or of the shell).
    ASSERT_TRUE(kivtest::pollUntil(10s, [&] {
      return kivtest::readWholeFile("/proc/" + std::to_string(tree.child()) + "/comm") == "sleep\n";
    }));
    const std::optional<std::vector<std::string>> line = guardianCommandLine(tree.child());
    EXPECT_EQ(line.has_value(), c.ours);
    // The stand-in's command line is this program's, which it forked from.
    if (c.ours && line) {
      EXPECT_EQ(*line, processCommandLine(tree.parent()).value());
    }
  }
  EXPECT_FALSE(guardianCommandLine(::getpid())) << "a process whose parent is no guardian";
  EXPECT_FALSE(guardianCommandLine(2147483001)) << "an id no process has";
  EXPECT_FALSE(guardianCommandLine(0));
  EXPECT_FALSE(guardianCommandLine(-1));
}

}  // namespace
}  // namespace kiv::desktop
