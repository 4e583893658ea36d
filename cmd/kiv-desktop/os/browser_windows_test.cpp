// openBrowser on Windows: rundll32 from the search path with
// "url.dll,FileProtocolHandler" and the address; a stand-in records what it
// was given, and the real rundll32 of Wine hands the address on to xdg-open.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "cmd/kiv-desktop/os/browser.h"
#include "internal/foundation/fs.h"
#include "tests/support/arg_record.h"
#include "tests/support/child.h"
#include "tests/support/env_guard.h"
#include "tests/support/poll.h"
#include "tests/support/temp_dir.h"

namespace kiv::desktop {
namespace {

using namespace std::chrono_literals;

bool waitForFile(const std::string& path, std::chrono::milliseconds timeout = 20s) {
  return kivtest::pollUntil(timeout, [&] { return std::filesystem::exists(pathFromUtf8(path)); }, 20ms);
}

TEST(BrowserWindowsTest, StartsRundll32WithTheAddress) {
  for (const std::string address : {"http://127.0.0.1:30141", "http://[::1]:30141"}) {
    SCOPED_TRACE(address);
    kivtest::TempDir dir("browser");
    std::filesystem::copy_file(pathFromUtf8(kivtest::builtProgram(ARG_RECORDER_PROGRAM)),
                               pathFromUtf8(dir.join("rundll32.exe")));
    const std::string log = dir.join("args");
    kivtest::EnvGuard env;
    env.set("PATH", dir.path());
    env.set("ARG_RECORDER_LOG", log);
    Result<void> opened = openBrowser(address);
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    ASSERT_TRUE(waitForFile(log)) << "rundll32 never ran";
    EXPECT_EQ(kivtest::splitRecord(kivtest::readWholeFile(log)),
              (std::vector<std::string>{"url.dll,FileProtocolHandler", address}));
  }
}

// Wine's rundll32 passes the address to winebrowser, which runs xdg-open with
// it: the stand-in in the build tree, which ctest puts first on the Unix PATH.
TEST(BrowserWindowsTest, TheSystemsRundll32PassesTheAddressOnUnchanged) {
  const std::string log =
      kivtest::builtProgram(std::string(KIV_BINARY_DIR) + "/fake-xdg-open/xdg-open.log");
  for (const std::string address : {"http://127.0.0.1:30141/", "http://[::1]:30141/"}) {
    SCOPED_TRACE(address);
    std::error_code ec;
    std::filesystem::remove(pathFromUtf8(log), ec);
    Result<void> opened = openBrowser(address);
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    ASSERT_TRUE(waitForFile(log)) << "xdg-open was not reached (is the build tree's "
                                     "fake-xdg-open first on the Unix PATH?)";
    EXPECT_EQ(kivtest::splitRecord(kivtest::readWholeFile(log)), std::vector<std::string>{address});
  }
}

}  // namespace
}  // namespace kiv::desktop
