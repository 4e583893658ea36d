// A dialog open when its launcher is killed outright closes with it: the
// dialog program gets the parent-death signal.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>

#include "tests/support/arg_record.h"
#include "tests/support/child.h"
#include "tests/support/poll.h"
#include "tests/support/process_state.h"
#include "tests/support/temp_dir.h"

namespace kiv::desktop {
namespace {

using namespace std::chrono_literals;

TEST(AlertDialogPosix, EndsWithAHardKilledLauncher) {
  kivtest::TempDir dir("alert");
  const std::string pidFile = dir.join("dialog.pid");
  // A stand-in zenity that stays open, as a dialog does until it is dismissed.
  const std::string zenity = dir.writeFile(
      "zenity", "#!/bin/sh\necho $$ >\"$DIALOG_PID_FILE.tmp\" && mv \"$DIALOG_PID_FILE.tmp\" "
                "\"$DIALOG_PID_FILE\" && exec sleep 60\n");
  std::filesystem::permissions(zenity, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add);
  kivtest::ChildOptions options;
  options.args = {kivtest::hexBytes("Kiv 异常退出"), kivtest::hexBytes("signal: killed")};
  options.env = {{"PATH", dir.path() + ":/usr/bin:/bin"},
                 {"DISPLAY", ":5"},
                 {"DIALOG_PID_FILE", pidFile}};
  Result<std::unique_ptr<kivtest::Child>> launcher =
      kivtest::Child::start(ALERT_PROBE_PROGRAM, options);
  ASSERT_TRUE(launcher.ok()) << launcher.error().message();
  std::string text;
  ASSERT_TRUE(kivtest::pollUntil(20s, [&] {
    text = kivtest::readWholeFile(pidFile);
    return !text.empty() && text.back() == '\n';
  })) << launcher.value()->err();
  const int dialog = std::stoi(text);
  EXPECT_FALSE(kivtest::processGone(dialog));

  launcher.value()->kill();
  EXPECT_TRUE(kivtest::waitUntilGone(dialog, 20s));
  if (!kivtest::processGone(dialog)) ::kill(dialog, SIGKILL);
}

}  // namespace
}  // namespace kiv::desktop
