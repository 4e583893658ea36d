// openBrowser on Linux: xdg-open, else gio open, else sensible-browser from
// PATH with the address, not waited for but reaped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cmd/kiv-desktop/os/browser.h"
#include "tests/support/arg_record.h"
#include "tests/support/env_guard.h"
#include "tests/support/poll.h"
#include "tests/support/temp_dir.h"

namespace kiv::desktop {
namespace {

using namespace std::chrono_literals;

// The ids of this process's children that still exist (zombies included).
std::vector<int> childrenOfThisProcess() {
  std::vector<int> children;
  // Processes are the entries under /proc whose names are all digits; the others, such as "self"
  // or "meminfo", are skipped.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end between the listing and this read; the text is then empty, holds no
    // parenthesis and the entry is passed over.
    std::ifstream in(entry.path() / "stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The program name stands in parentheses and may itself hold spaces or parentheses, so the
    // fields after it are counted from the last one: "12 (a) b) S 7" leaves " S 7", state S and
    // parent 7.
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + paren + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid()) {
      children.push_back(std::stoi(name));
    }
  }
  return children;
}

TEST(BrowserPosixTest, StartsTheFirstOpenerFoundWithTheAddressAndReapsIt) {
  struct Case {
    std::vector<std::string> programs;  // stand-ins put on PATH
    std::string address;
    std::vector<std::string> expectedArgs;  // of the first of them
  };
  const Case cases[] = {
      {{"xdg-open", "gio", "sensible-browser"}, "http://127.0.0.1:30141", {"http://127.0.0.1:30141"}},
      {{"xdg-open"}, "http://[::1]:30141", {"http://[::1]:30141"}},
      {{"gio", "sensible-browser"}, "http://127.0.0.1:30141", {"open", "http://127.0.0.1:30141"}},
      {{"sensible-browser"}, "http://[::1]:30141", {"http://[::1]:30141"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.programs.front() + " " + c.address);
    kivtest::TempDir dir("browser");
    for (const std::string& name : c.programs) {
      std::filesystem::copy_file(ARG_RECORDER_PROGRAM, dir.join(name));
    }
    const std::string log = dir.join("args");
    kivtest::EnvGuard env;
    env.set("PATH", dir.path());
    env.set("ARG_RECORDER_LOG", log);
    Result<void> opened = openBrowser(c.address);
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    // openBrowser returns before the opener has run, so its record has to be waited for.
    ASSERT_TRUE(kivtest::pollUntil(10s, [&] { return std::filesystem::exists(log); }))
        << "no opener ran";
    // The program's own name is not among the recorded arguments, which is why gio's list begins
    // with "open".
    EXPECT_EQ(kivtest::splitRecord(kivtest::readWholeFile(log)), c.expectedArgs);
    // A zombie still has its /proc entry, so the list empties only once the detached thread has
    // waited for the opener. This relies on the test process having no other child.
    EXPECT_TRUE(kivtest::pollUntil(10s, [] { return childrenOfThisProcess().empty(); }))
        << "the opener was not reaped";
  }
}

TEST(BrowserPosixTest, NoOpenerGivesTheErrorOfXdgOpen) {
  kivtest::TempDir dir("browser");
  kivtest::EnvGuard env;
  // With an empty directory as PATH all three searches fail, and the first error has to outlast
  // the two later ones.
  env.set("PATH", dir.path());
  Result<void> opened = openBrowser("http://127.0.0.1:30141");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().message(), "\"xdg-open\" not found on the search path");
}

}  // namespace
}  // namespace kiv::desktop
