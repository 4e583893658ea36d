/*
 * Exercises openOrReport() through its LaunchEffects parameter, mostly with callbacks that record
 * each call in a Recorded owned by the test. Two cases cover the outcomes by return value and
 * recorded calls: 0 with no alert, 1 with one alert. The last puts the real openBrowser() in an
 * environment where its program cannot be found, and expects its error text unchanged in the
 * alert.
 */
#include "cmd/kiv-desktop/open_or_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/kiv-desktop/os/browser.h"
#include "tests/support/env_guard.h"
#include "tests/support/platform.h"
#include "tests/support/temp_dir.h"

namespace kiv::desktop {
namespace {

// Must outlive the effects built on it, since both callbacks hold a reference to it.
struct Recorded {
  std::vector<std::string> opened;
  std::vector<std::pair<std::string, std::string>> alerts;
};

// With `openError` empty the fake browser succeeds; otherwise each opening fails with that text.
LaunchEffects fakeEffects(Recorded& recorded, std::optional<std::string> openError) {
  LaunchEffects seams;
  seams.openBrowser = [&recorded, openError](const std::string& address) -> Result<void> {
    // Recorded before the result is chosen, so a failed attempt counts as well.
    recorded.opened.push_back(address);
    if (openError) return Error(*openError);
    return {};
  };
  seams.alert = [&recorded](std::string_view title, std::string_view message) {
    // Stored as owned strings, as the views need not stay valid after the call.
    recorded.alerts.emplace_back(title, message);
  };
  return seams;
}

TEST(OpenOrReportTest, OpensTheAddressAsItIs) {
  for (const std::string address : {"http://127.0.0.1:30141", "http://[::1]:30141"}) {
    SCOPED_TRACE(address);
    Recorded recorded;
    EXPECT_EQ(openOrReport(address, fakeEffects(recorded, std::nullopt)), 0);
    EXPECT_EQ(recorded.opened, std::vector<std::string>{address});
    EXPECT_TRUE(recorded.alerts.empty());
  }
}

TEST(OpenOrReportTest, NamesTheAddressAndTheReasonWhenTheBrowserCannotBeLaunched) {
  Recorded recorded;
  EXPECT_EQ(openOrReport("http://[::1]:8080", fakeEffects(recorded, "CreateProcessW: 拒绝访问。")), 1);
  ASSERT_EQ(recorded.alerts.size(), 1u);
  EXPECT_EQ(recorded.alerts[0].first, "无法打开浏览器");
  EXPECT_EQ(recorded.alerts[0].second,
            "请手动访问：http://[::1]:8080\n\nCreateProcessW: 拒绝访问。");
}

// The real opener missing from the search path: the user is told the address.
TEST(OpenOrReportTest, WithoutTheSystemsOpenerTheUserIsToldWhereToGo) {
  const std::string notFound = std::string(kivtest::kWindows ? "\"rundll32\"" : "\"xdg-open\"") +
                               " not found on the search path";
  kivtest::TempDir dir("browser");
  kivtest::EnvGuard env;
  // The directory holds no programs, so the search finds no opener.
  env.set("PATH", dir.path());
  Result<void> opened = openBrowser("http://[::1]:30141");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().message(), notFound);

  std::vector<std::pair<std::string, std::string>> alerts;
  // Only the alert is replaced; the opener stays the default one.
  LaunchEffects seams;
  seams.alert = [&](std::string_view title, std::string_view message) {
    alerts.emplace_back(title, message);
  };
  EXPECT_EQ(openOrReport("http://[::1]:30141", seams), 1);
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].first, "无法打开浏览器");
  EXPECT_EQ(alerts[0].second, "请手动访问：http://[::1]:30141\n\n" + notFound);
}

}  // namespace
}  // namespace kiv::desktop
