// alert() on Linux: the dialog programs it runs and how it passes the texts
// (stand-ins that record their arguments), the standard-error fallback, and a
// real zenity dialog on the test display.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "internal/foundation/env.h"
#include "tests/support/arg_record.h"
#include "tests/support/child.h"
#include "tests/support/poll.h"
#include "tests/support/process_state.h"
#include "tests/support/temp_dir.h"

namespace kiv::desktop {
namespace {

using kivtest::ChildOptions;
using kivtest::TempDir;

using namespace std::chrono_literals;
using namespace std::string_literals;

const std::string kTitle = "Kiv 启动失败";
// A leading dash, markup and a byte that is not UTF-8.
const std::string kMessage = "-x <b>粗</b> & \\n\n第二行\xff";
const std::string kShownMessage = "-x <b>粗</b> & \\n\n第二行\xEF\xBF\xBD";

// The session alert() runs in: stand-ins put on PATH, which is all of it.
struct Session {
  std::vector<std::string> programs;  // copies of arg_recorder
  std::optional<std::string> display;
  std::optional<std::string> waylandDisplay;
  const char* exitCode = "0";  // of the stand-ins
};

// Runs alert(title, message) in alert_probe under `session` and checks what it
// wrote and the arguments the stand-in that ran was given (none ran without
// `expectedArgs`).
void expectAlert(const Session& session, const std::string& title, const std::string& message,
                 const std::optional<std::vector<std::string>>& expectedArgs,
                 const std::string& expectedStderr) {
  TempDir dir("alert");
  for (const std::string& name : session.programs) {
    std::filesystem::copy_file(ARG_RECORDER_PROGRAM, dir.join(name));
  }
  const std::string log = dir.join("args");
  ChildOptions options;
  options.args = {kivtest::hexBytes(title), kivtest::hexBytes(message)};
  options.env = {{"PATH", dir.path()},
                 {"DISPLAY", session.display},
                 {"WAYLAND_DISPLAY", session.waylandDisplay},
                 {"ARG_RECORDER_LOG", log},
                 {"ARG_RECORDER_EXIT", session.exitCode}};
  Result<kivtest::Finished> run = kivtest::runProgram(ALERT_PROBE_PROGRAM, options);
  ASSERT_TRUE(run.ok()) << run.error().message();
  EXPECT_EQ(run.value().exitCode, 0);
  EXPECT_EQ(run.value().err, expectedStderr);
  EXPECT_EQ(run.value().out, "");
  if (expectedArgs) {
    EXPECT_EQ(kivtest::splitRecord(kivtest::readWholeFile(log)), *expectedArgs);
  } else {
    EXPECT_FALSE(std::filesystem::exists(log));
  }
}

TEST(AlertPosixTest, RunsADialogProgramOrWritesToStandardError) {
  const std::vector<std::string> zenityArgs = {
      "--error", "--no-markup", "--width=600", "--title=" + kTitle, "--text=" + kShownMessage};
  const std::vector<std::string> kdialogArgs = {"--title", kTitle, "--error", kShownMessage};
  const std::vector<std::string> yadArgs = {"--title=" + kTitle,
                                            "--text=-x <b>粗</b> & \\\\n\n第二行\xEF\xBF\xBD",
                                            "--no-markup",
                                            "--image=dialog-error",
                                            "--button=OK:0",
                                            "--width=600",
                                            "--center"};
  const std::vector<std::string> gxmessageArgs = {
      "-title",       kTitle, "-center",   "-buttons", "GTK_STOCK_OK:0",   "-default",
      "GTK_STOCK_OK", "-wrap", "-geometry", "640x360", " " + kShownMessage};
  const std::vector<std::string> notifyArgs = {
      "--urgency=critical", "--app-name=Kiv", "--icon=dialog-error", "--", kTitle,
      "-x &lt;b&gt;粗&lt;/b&gt; &amp; \\n\n第二行\xEF\xBF\xBD"};
  const std::string fallback = kTitle + "\n" + kMessage + "\n";
  struct Case {
    const char* name;
    std::vector<std::string> programs;  // stand-ins put on PATH
    std::optional<std::string> display;
    std::optional<std::string> waylandDisplay;
    const char* exitCode = "0";  // of the stand-in
    std::optional<std::vector<std::string>> expectedArgs;
    std::string expectedStderr;
  };
  const Case cases[] = {
      {.name = "zenity", .programs = {"zenity"}, .display = ":5", .expectedArgs = zenityArgs},
      {.name = "zenity first",
       .programs = {"zenity", "kdialog"},
       .display = ":5",
       .expectedArgs = zenityArgs},
      {.name = "kdialog", .programs = {"kdialog"}, .display = ":5", .expectedArgs = kdialogArgs},
      {.name = "kdialog before yad",
       .programs = {"kdialog", "yad", "gxmessage", "notify-send"},
       .display = ":5",
       .expectedArgs = kdialogArgs},
      {.name = "yad before gxmessage",
       .programs = {"yad", "gxmessage", "notify-send"},
       .display = ":5",
       .expectedArgs = yadArgs},
      {.name = "gxmessage before a notification",
       .programs = {"gxmessage", "notify-send"},
       .display = ":5",
       .expectedArgs = gxmessageArgs},
      // Not modal and only the first lines: standard error keeps the text.
      {.name = "a notification only",
       .programs = {"notify-send"},
       .display = ":5",
       .expectedArgs = notifyArgs,
       .expectedStderr = fallback},
      {.name = "a notification that fails",
       .programs = {"notify-send"},
       .display = ":5",
       .exitCode = "1",
       .expectedArgs = notifyArgs,
       .expectedStderr = fallback},
      {.name = "wayland",
       .programs = {"zenity"},
       .waylandDisplay = "wayland-0",
       .expectedArgs = zenityArgs},
      {.name = "dialog not confirmed",
       .programs = {"zenity"},
       .display = ":5",
       .exitCode = "1",
       .expectedArgs = zenityArgs,
       .expectedStderr = fallback},
      {.name = "no dialog program", .display = ":5", .expectedStderr = fallback},
      {.name = "no display",
       .programs = {"zenity", "notify-send"},
       .expectedStderr = fallback},
      {.name = "empty display",
       .programs = {"zenity"},
       .display = "",
       .waylandDisplay = "",
       .expectedStderr = fallback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectAlert({.programs = c.programs,
                 .display = c.display,
                 .waylandDisplay = c.waylandDisplay,
                 .exitCode = c.exitCode},
                kTitle, kMessage, c.expectedArgs, c.expectedStderr);
  }
}

// Service output with what would drive a terminal (colours, a bell, a
// carriage return that overwrites the line, DEL, a C1 control) or reorder a
// dialog's line (a right-to-left override, an isolate), between what stays
// as it is (a Windows line end, a tab, a zero character) and what each
// dialog program treats itself (markup, backslashes, a leading dash).
const std::string kControlMessage =
    "-\x1B[31merror\x1B[0m\a 50%\rdone\r\n"
    "a\tb\x7F c\xC2\x85 <i>C:\\new</i> &\n"
    "\xE2\x80\xAE" "exe.txt \xE2\x81\xA6isolated\xE2\x81\xA9 a\0b"s;
// The whole text on standard error: the zero character as it is.
const std::string kControlFallback =
    kTitle + "\n" +
    "-\\x1B[31merror\\x1B[0m\\x07 50%\\x0Ddone\r\n"
    "a\tb\\x7F c\\u0085 <i>C:\\new</i> &\n"
    "\\u202Eexe.txt \\u2066isolated\\u2069 a\0b\n"s;
// In a dialog: the Windows line end is a line break, and the zero character
// U+FFFD.
const std::string kControlShown =
    "-\\x1B[31merror\\x1B[0m\\x07 50%\\x0Ddone\n"
    "a\tb\\x7F c\\u0085 <i>C:\\new</i> &\n"
    "\\u202Eexe.txt \\u2066isolated\\u2069 a\xEF\xBF\xBD" "b";

TEST(AlertPosixTest, ControlCharactersAreShownEscaped) {
  struct Case {
    const char* name;
    std::string program;
    const char* exitCode = "0";
    std::vector<std::string> expectedArgs;
    std::string expectedStderr;
  };
  const Case cases[] = {
      {.name = "zenity",
       .program = "zenity",
       .expectedArgs = {"--error", "--no-markup", "--width=600", "--title=" + kTitle,
                        "--text=" + kControlShown}},
      {.name = "zenity not confirmed",
       .program = "zenity",
       .exitCode = "1",
       .expectedArgs = {"--error", "--no-markup", "--width=600", "--title=" + kTitle,
                        "--text=" + kControlShown},
       .expectedStderr = kControlFallback},
      {.name = "kdialog",
       .program = "kdialog",
       .expectedArgs = {"--title", kTitle, "--error", kControlShown}},
      // yad reads backslash escapes itself: each backslash, those of the
      // escapes too, goes in doubled, so yad shows the escapes as they are.
      {.name = "yad",
       .program = "yad",
       .expectedArgs = {"--title=" + kTitle,
                        "--text=-\\\\x1B[31merror\\\\x1B[0m\\\\x07 50%\\\\x0Ddone\n"
                        "a\tb\\\\x7F c\\\\u0085 <i>C:\\\\new</i> &\n"
                        "\\\\u202Eexe.txt \\\\u2066isolated\\\\u2069 a\xEF\xBF\xBD" "b",
                        "--no-markup", "--image=dialog-error", "--button=OK:0", "--width=600",
                        "--center"}},
      {.name = "gxmessage",
       .program = "gxmessage",
       .expectedArgs = {"-title", kTitle, "-center", "-buttons", "GTK_STOCK_OK:0", "-default",
                        "GTK_STOCK_OK", "-wrap", "-geometry", "640x360", " " + kControlShown}},
      // A notification's body is markup: the escapes need no entity.
      {.name = "a notification",
       .program = "notify-send",
       .expectedArgs = {"--urgency=critical", "--app-name=Kiv", "--icon=dialog-error", "--",
                        kTitle,
                        "-\\x1B[31merror\\x1B[0m\\x07 50%\\x0Ddone\n"
                        "a\tb\\x7F c\\u0085 &lt;i&gt;C:\\new&lt;/i&gt; &amp;\n"
                        "\\u202Eexe.txt \\u2066isolated\\u2069 a\xEF\xBF\xBD" "b"},
       .expectedStderr = kControlFallback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectAlert({.programs = {c.program}, .display = ":5", .exitCode = c.exitCode}, kTitle,
                kControlMessage, c.expectedArgs, c.expectedStderr);
  }
  SCOPED_TRACE("no display");
  expectAlert({}, kTitle, kControlMessage, std::nullopt, kControlFallback);
}

// A notification carries the title and the first ten lines of the message,
// with "…" for the rest.
TEST(AlertPosixTest, NotificationCarriesTheFirstLines) {
  std::string message;
  for (int i = 1; i <= 12; ++i) message += "第 " + std::to_string(i) + " 行\n";
  TempDir dir("alert");
  std::filesystem::copy_file(ARG_RECORDER_PROGRAM, dir.join("notify-send"));
  const std::string log = dir.join("args");
  ChildOptions options;
  options.args = {kivtest::hexBytes(kTitle), kivtest::hexBytes(message)};
  options.env = {{"PATH", dir.path()}, {"DISPLAY", ":5"}, {"ARG_RECORDER_LOG", log}};
  Result<kivtest::Finished> run = kivtest::runProgram(ALERT_PROBE_PROGRAM, options);
  ASSERT_TRUE(run.ok()) << run.error().message();
  EXPECT_EQ(run.value().exitCode, 0);
  EXPECT_EQ(run.value().err, kTitle + "\n" + message + "\n");
  std::string body;
  for (int i = 1; i <= 10; ++i) body += "第 " + std::to_string(i) + " 行\n";
  body += "…";
  EXPECT_EQ(kivtest::splitRecord(kivtest::readWholeFile(log)),
            (std::vector<std::string>{"--urgency=critical", "--app-name=Kiv",
                                      "--icon=dialog-error", "--", kTitle, body}));
}

// A notification daemon that never answers keeps notify-send waiting (75
// seconds, measured). Standard error has the text before the notification is
// sent, and the notification is given up on a few seconds later, notify-send
// killed with what it started.
TEST(AlertPosixTest, ANotificationThatNeverEndsDoesNotHoldTheAlert) {
  TempDir dir("alert");
  // Records what alert_probe's standard error held when it started, starts a
  // process of its own, and waits for ever. PATH is this folder alone, so the
  // tools go by their full names.
  const std::string notifySend = dir.writeFile(
      "notify-send",
      "#!/bin/sh\n"
      "/bin/cat \"$ALERT_ERR\" >\"$SEEN.part\" && /bin/mv \"$SEEN.part\" \"$SEEN\"\n"
      "/bin/sleep 600 &\n"
      "echo \"$$ $!\" >\"$PIDS.part\" && /bin/mv \"$PIDS.part\" \"$PIDS\"\n"
      "wait\n");
  std::filesystem::permissions(notifySend, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add);
  const std::string err = dir.join("err");
  const std::string seen = dir.join("seen");
  const std::string pids = dir.join("pids");
  const std::string message = "kiv 在启动过程中退出：exit status 1\n\n\x1B[31m监听失败\x1B[0m";
  const std::string expectedStderr =
      kTitle + "\nkiv 在启动过程中退出：exit status 1\n\n\\x1B[31m监听失败\\x1B[0m\n";
  ChildOptions options;
  // Standard error into a file, which the stand-in can read.
  options.args = {"-c", "exec \"$0\" \"$1\" \"$2\" 2>\"$3\"", ALERT_PROBE_PROGRAM,
                  kivtest::hexBytes(kTitle), kivtest::hexBytes(message), err};
  options.env = {{"PATH", dir.path()}, {"DISPLAY", ":5"}, {"WAYLAND_DISPLAY", std::nullopt},
                 {"ALERT_ERR", err},   {"SEEN", seen},     {"PIDS", pids}};
  Result<std::unique_ptr<kivtest::Child>> child = kivtest::Child::start("/bin/sh", options);
  ASSERT_TRUE(child.ok()) << child.error().message();

  const std::optional<int> code = child.value()->wait(30s);
  std::string started;
  kivtest::pollUntil(5s, [&] {
    started = kivtest::readWholeFile(pids);
    return !started.empty();
  });
  int shell = 0, sleeper = 0;
  std::istringstream(started) >> shell >> sleeper;
  EXPECT_EQ(code, std::optional<int>(0)) << "alert did not return";
  EXPECT_EQ(kivtest::readWholeFile(seen), expectedStderr)
      << "standard error when the notification was sent";
  EXPECT_EQ(kivtest::readWholeFile(err), expectedStderr);
  ASSERT_GT(shell, 0) << "the stand-in did not start";
  ASSERT_GT(sleeper, 0);
  EXPECT_TRUE(kivtest::waitUntilGone(shell, 20s));
  EXPECT_TRUE(kivtest::waitUntilGone(sleeper, 20s)) << "what notify-send started is left";
  for (const int pid : {shell, sleeper}) {
    if (!kivtest::processGone(pid)) ::kill(pid, SIGKILL);
  }
}

// The output of a shell command, or nullopt when it failed.
std::optional<std::string> commandOutput(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[256];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  if (pclose(pipe) != 0) return std::nullopt;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The id of the visible window with this title on the display, within 30
// seconds. One xdotool search can fail at once when another window goes away
// while it looks (a BadWindow error), so it is asked again until the deadline.
std::optional<std::string> findWindow(const std::string& display, const std::string& title) {
  std::optional<std::string> window;
  kivtest::pollUntil(
      std::chrono::seconds(30),
      [&] {
        window = commandOutput("DISPLAY=" + display + " xdotool search --onlyvisible --name '" +
                               title + "' 2>/dev/null | head -n 1");
        return window.has_value() && !window->empty();
      },
      std::chrono::milliseconds(100));
  return window;
}

// Presses Return in the dialog until alert() returns, within 20 seconds, and
// gives alert's exit code (nullopt if it never returned). A dialog that has
// only just been mapped may not act on a key yet (seen under
// AddressSanitizer, where everything is slower), so the key is pressed again
// every 2 seconds while the window is still there.
std::optional<int> dismissWithReturn(const std::string& display, const std::string& window,
                                     kivtest::Child& alertProcess) {
  const std::string x = "DISPLAY=" + display + " ";
  std::optional<int> code;
  kivtest::pollUntil(std::chrono::seconds(20), [&] {
    (void)commandOutput(x + "xdotool windowfocus --sync " + window + " key --window " + window +
                        " Return 2>/dev/null");
    code = alertProcess.wait(std::chrono::seconds(2));
    return code.has_value();
  });
  return code;
}

// zenity itself on the X display that scripts/test.sh provides: the dialog
// shows under its title, fits the screen even with a long output tail, goes
// away on Return, and alert() then returns.
TEST(AlertPosixTest, RealZenityDialogFitsTheScreenAndReturnsWhenDismissed) {
  const std::string display = getEnvOrEmpty("KIV_TEST_X_DISPLAY");
  if (display.empty()) GTEST_SKIP() << "KIV_TEST_X_DISPLAY names no test display";
  for (const char* tool : {"zenity", "xdotool", "import"}) {
    ASSERT_TRUE(commandOutput(std::string("command -v ") + tool).has_value())
        << tool << " is not installed (scripts/packages.sh)";
  }

  const std::string title = "Kiv 启动失败 " + std::to_string(::getpid());
  std::string message = "kiv 服务启动后退出：exit status 1\n\n";
  for (int i = 0; message.size() < 8192 + 40; ++i) {
    message += "line " + std::to_string(i) + ": 服务输出 output of the service, word after word\n";
  }
  message += std::string(300, 'x');  // one word wider than the dialog
  ChildOptions options;
  options.args = {kivtest::hexBytes(title), kivtest::hexBytes(message)};
  options.env = {{"DISPLAY", display}, {"WAYLAND_DISPLAY", std::nullopt}};
  Result<std::unique_ptr<kivtest::Child>> child =
      kivtest::Child::start(ALERT_PROBE_PROGRAM, options);
  ASSERT_TRUE(child.ok()) << child.error().message();

  const std::string x = "DISPLAY=" + display + " ";
  const std::optional<std::string> window = findWindow(display, title);
  ASSERT_TRUE(window.has_value() && !window->empty()) << "no dialog titled " << title;
  EXPECT_FALSE(child.value()->wait(std::chrono::milliseconds(0)).has_value())
      << "alert returned before the dialog was dismissed";

  const std::optional<std::string> geometry =
      commandOutput(x + "xdotool getwindowgeometry " + *window + " | sed -n 's/.*Geometry: //p'");
  ASSERT_TRUE(geometry.has_value());
  unsigned width = 0, height = 0;
  ASSERT_EQ(std::sscanf(geometry->c_str(), "%ux%u", &width, &height), 2) << *geometry;
  EXPECT_LE(width, 1280u);
  EXPECT_LE(height, 800u);

  const std::string screenshots = std::string(KIV_BINARY_DIR) + "/screenshots";
  std::filesystem::create_directories(screenshots);
  EXPECT_TRUE(commandOutput(x + "import -window root " + screenshots + "/alert.png").has_value());

  EXPECT_EQ(dismissWithReturn(display, *window, *child.value()), std::optional<int>(0))
      << "alert did not return after Return";
  EXPECT_EQ(child.value()->err(), "");
}


// The locales a launcher may be started under, as the variables they set
// (every other locale variable unset). GTK and Qt read their arguments in
// their locale's character set, and a locale that is not installed makes
// theirs "C", so the texts are only shown when alert() gives the dialog a
// UTF-8 one.
struct LocaleCase {
  const char* name;
  std::optional<std::string> lang, lcAll, lcCtype;
};
const LocaleCase kLocales[] = {
    {"UTF-8", "C.UTF-8", std::nullopt, std::nullopt},
    {"no locale variable", std::nullopt, std::nullopt, std::nullopt},
    {"LC_ALL=C over a UTF-8 LANG", "C.UTF-8", "C", std::nullopt},
    {"LC_CTYPE=POSIX", "C.UTF-8", std::nullopt, "POSIX"},
    {"a locale that is not installed", "xx_XX.UTF-8", std::nullopt, std::nullopt},
};

// The fallback dialog programs themselves, each the only one on PATH, on the
// test display, under each locale: the dialog shows under its title with the
// Chinese texts (screenshots in the build tree), goes away on Return, and
// alert() then returns without writing to standard error.
TEST(AlertPosixTest, RealFallbackDialogsShowAndReturnWhenDismissed) {
  const std::string display = getEnvOrEmpty("KIV_TEST_X_DISPLAY");
  if (display.empty()) GTEST_SKIP() << "KIV_TEST_X_DISPLAY names no test display";
  for (const char* tool : {"zenity", "yad", "gxmessage", "xdotool", "import"}) {
    ASSERT_TRUE(commandOutput(std::string("command -v ") + tool).has_value())
        << tool << " is not installed (scripts/packages.sh)";
  }
  int round = 0;
  for (const LocaleCase& locale : kLocales) {
    for (const std::string program : {"zenity", "yad", "gxmessage"}) {
      SCOPED_TRACE(program + " under " + locale.name);
      TempDir dir("alert-real");
      const std::optional<std::string> installed = commandOutput("command -v " + program);
      std::filesystem::create_symlink(*installed, dir.join(program));
      const std::string title = "Kiv 启动失败 " + program + " " + std::to_string(::getpid()) +
                                "-" + std::to_string(++round);
      const std::string message =
          "-x kiv 在启动过程中退出：exit status 1\n\n<b>不是粗体</b> & C:\\new\\table";
      ChildOptions options;
      options.args = {kivtest::hexBytes(title), kivtest::hexBytes(message)};
      options.env = {{"DISPLAY", display},    {"WAYLAND_DISPLAY", std::nullopt},
                     {"PATH", dir.path()},    {"LANG", locale.lang},
                     {"LC_ALL", locale.lcAll}, {"LC_CTYPE", locale.lcCtype},
                     {"LANGUAGE", std::nullopt}};
      Result<std::unique_ptr<kivtest::Child>> child =
          kivtest::Child::start(ALERT_PROBE_PROGRAM, options);
      ASSERT_TRUE(child.ok()) << child.error().message();

      const std::string x = "DISPLAY=" + display + " ";
      const std::optional<std::string> window = findWindow(display, title);
      if (!window.has_value() || window->empty()) {
        const std::optional<int> code = child.value()->wait(std::chrono::milliseconds(0));
        FAIL() << "no dialog titled " << title << "; alert "
               << (code ? "returned " + std::to_string(*code) : std::string("still runs"))
               << ", its standard error: " << child.value()->err();
      }
      EXPECT_FALSE(child.value()->wait(std::chrono::milliseconds(0)).has_value())
          << "alert returned before the dialog was dismissed";
      if (&locale == &kLocales[0]) {
        const std::string screenshots = std::string(KIV_BINARY_DIR) + "/screenshots";
        std::filesystem::create_directories(screenshots);
        EXPECT_TRUE(commandOutput(x + "import -window " + *window + " " + screenshots +
                                  "/alert-" + program + ".png")
                        .has_value());
      }
      EXPECT_EQ(dismissWithReturn(display, *window, *child.value()), std::optional<int>(0))
          << "alert did not return after Return";
      EXPECT_EQ(child.value()->err(), "");
    }
  }
}

}  // namespace
}  // namespace kiv::desktop
