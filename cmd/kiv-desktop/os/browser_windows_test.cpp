// openBrowser on Windows: rundll32 from the search path with
// "url.dll,FileProtocolHandler" and the address; a stand-in records what it
// was given, and the real rundll32 of Wine hands the address on to xdg-open.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "cmd/kiv-desktop/open_or_report.h"
#include "cmd/kiv-desktop/os/browser.h"
#include "internal/foundation/fs.h"
#include "tests/support/child.h"
#include "tests/support/env_guard.h"
#include "tests/support/poll.h"
#include "tests/support/temp_dir.h"

namespace kiv::desktop {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> splitRecord(const std::string& record) {
  std::vector<std::string> args;
  size_t start = 0;
  for (size_t end; (end = record.find('\0', start)) != std::string::npos; start = end + 1) {
    args.push_back(record.substr(start, end - start));
  }
  return args;
}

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
    EXPECT_EQ(splitRecord(kivtest::readWholeFile(log)),
              (std::vector<std::string>{"url.dll,FileProtocolHandler", address}));
  }
}

TEST(BrowserWindowsTest, WithoutRundll32TheUserIsToldWhereToGo) {
  kivtest::TempDir dir("browser");
  kivtest::EnvGuard env;
  env.set("PATH", dir.path());
  Result<void> opened = openBrowser("http://[::1]:30141");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().message(), "\"rundll32\" not found on the search path");

  std::vector<std::pair<std::string, std::string>> alerts;
  Seams seams;
  seams.alert = [&](std::string_view title, std::string_view message) {
    alerts.emplace_back(title, message);
  };
  EXPECT_EQ(openOrReport("http://[::1]:30141", seams), 1);
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].first, "无法打开浏览器");
  EXPECT_EQ(alerts[0].second,
            "请手动访问：http://[::1]:30141\n\n\"rundll32\" not found on the search path");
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
    EXPECT_EQ(splitRecord(kivtest::readWholeFile(log)), std::vector<std::string>{address});
  }
}

}  // namespace
}  // namespace kiv::desktop
