// alert() on POSIX desktops: a dialog program (zenity, kdialog, yad or
// gxmessage), else a desktop notification, and the text on standard error
// whenever the user may not have seen it whole.
#ifdef _WIN32
#error "alert_posix.cpp is for POSIX builds"
#endif

#include <langinfo.h>
#include <locale.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "cmd/kiv-desktop/os/alert.h"
#include "cmd/kiv-desktop/os/dialog_text.h"
#include "cmd/kiv-desktop/timings.h"
#include "internal/foundation/console.h"
#include "internal/foundation/env.h"
#include "internal/foundation/process.h"
#include "internal/foundation/program_search.h"

namespace kiv::desktop {
namespace {

bool graphicalSession() {
  return !getEnvOrEmpty("DISPLAY").empty() || !getEnvOrEmpty("WAYLAND_DISPLAY").empty();
}

// An error dialog grows with its label: 8 KiB of service output made zenity's
// box 7717 pixels tall with its button off the screen, and one long word made
// it as wide as the word. So the text is broken into lines of at most 100
// columns and cut to 32 lines (head and tail kept), which fits a 1280x800
// screen.
//
// The dialog programs, in the order they are tried; each shows UTF-8 text as
// it is (xmessage, which draws Chinese as mojibake, is no candidate):
// - zenity and yad: --no-markup shows '<' and '&' as they are, and the texts
//   ride in "--name=value" arguments, so a leading dash is never read as an
//   option. yad also reads backslash escapes in its text ("\n" becomes a line
//   break), so each backslash goes in doubled.
// - kdialog takes an option's value from the next argument whatever it looks
//   like; it has no switch against rich text.
// - gxmessage shows its text arguments without markup, and has no end of
//   options ("--" is shown as text): an argument is read as an option when it
//   is one of its option names or, for GTK, starts with "--". The message is
//   one argument, and one that starts with a dash gets a space in front. It
//   sizes its text view too small by itself, so it gets a size and wraps;
//   -default puts the keys on OK, so Return confirms as in the others.
std::vector<std::vector<std::string>> dialogCommands(const std::string& title,
                                                     const std::string& message) {
  std::string yadText;
  for (const char c : message) {
    if (c == '\\') yadText += '\\';
    yadText += c;
  }
  const std::string gxmessageText =
      !message.empty() && message.front() == '-' ? " " + message : message;
  return {
      {"zenity", "--error", "--no-markup", "--width=600", "--title=" + title, "--text=" + message},
      {"kdialog", "--title", title, "--error", message},
      {"yad", "--title=" + title, "--text=" + yadText, "--no-markup", "--image=dialog-error",
       "--button=OK:0", "--width=600", "--center"},
      {"gxmessage", "-title", title, "-center", "-buttons", "GTK_STOCK_OK:0", "-default",
       "GTK_STOCK_OK", "-wrap", "-geometry", "640x360", gxmessageText},
  };
}

// A critical desktop notification carries the title and the first lines.
// Notification servers read the body as markup, so '&', '<' and '>' go in as
// entities; "--" ends the options before the two texts.
constexpr size_t kNotificationLines = 10;

std::vector<std::string> notificationCommand(const std::string& title, const std::string& message) {
  std::string body;
  size_t lines = 0;
  for (size_t at = 0; at < message.size(); ++at) {
    const char c = message[at];
    if (c == '\n' && ++lines == kNotificationLines) {
      if (at + 1 < message.size()) body += "\n…";
      break;
    }
    if (c == '&') {
      body += "&amp;";
    } else if (c == '<') {
      body += "&lt;";
    } else if (c == '>') {
      body += "&gt;";
    } else {
      body += c;
    }
  }
  return {"notify-send", "--urgency=critical", "--app-name=Kiv", "--icon=dialog-error", "--",
          title, body};
}

// The dialog programs are GTK and Qt programs, which read their arguments in
// the character set of their locale. Under "C" or "POSIX" (no LANG at all, as
// from a bare systemd unit, cron or `env -i`) zenity and yad refuse the
// Chinese title and show nothing; so they do under a locale that is not
// installed, which makes their whole locale fall back to "C". Our texts are
// always UTF-8, so such an environment gets a UTF-8 character type from
// "C.UTF-8", which glibc always has:
// - when every category of the locale loads, LC_CTYPE alone is set (the
//   programs' own buttons keep the user's language), unless LC_ALL is set
//   and would override it;
// - when one does not load, LC_ALL, as nothing less makes the programs' locale
//   load at all.
// Nothing (the environment as it is) when the locale is a UTF-8 one.
std::optional<std::vector<std::string>> dialogEnvironment() {
  // "" takes every category from the environment, as a program's
  // setlocale(LC_ALL, "") does.
  const locale_t locale = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(nullptr));
  bool allLoad = false;
  if (locale != static_cast<locale_t>(nullptr)) {
    allLoad = true;
    const bool utf8 = std::strcmp(nl_langinfo_l(CODESET, locale), "UTF-8") == 0;
    freelocale(locale);
    if (utf8) return std::nullopt;
  }
  const std::string_view replaced =
      allLoad && getEnvOrEmpty("LC_ALL").empty() ? "LC_CTYPE=" : "LC_ALL=";
  std::vector<std::string> entries;
  for (std::string& entry : environmentEntries()) {
    if (std::string_view(entry).substr(0, replaced.size()) != replaced) {
      entries.push_back(std::move(entry));
    }
  }
  entries.push_back(std::string(replaced) + "C.UTF-8");
  return entries;
}

enum class Shown { notStarted, confirmed, notConfirmed };

// Runs the command's program, if it is found and starts, until it ends or a
// request to end comes (which ends it, and counts as confirmed). With a
// limit, a program still running then is killed with everything it started
// (it leads a group of its own), and counts as not confirmed.
Shown run(const std::vector<std::string>& command, StopRequest* stop,
          std::optional<std::chrono::milliseconds> limit = std::nullopt) {
  Result<std::string> program = findProgramByName(command.front());
  if (!program.ok()) return Shown::notStarted;
  ProcessOptions options;
  options.program = program.value();
  options.args.assign(command.begin() + 1, command.end());
  options.environment = dialogEnvironment();
  options.stdinMode = StdinMode::null;
  options.output = OutputMode::null;
  options.treeBinding.ownGroup = limit.has_value();
  options.treeBinding.killOnParentDeath = true;  // no dialog outlives a launcher killed outright
  Result<Process> started = Process::start(options);
  if (!started.ok()) return Shown::notStarted;
  Process& dialog = started.value();
  const auto end = [&dialog, grouped = options.treeBinding.ownGroup] {
    (void)(grouped ? dialog.killGroup() : dialog.kill());
  };
  // A session that is ending asks its programs to end, and a dialog must
  // not keep it waiting: the request closes it.
  Registration closeOnRequest;
  if (stop != nullptr) closeOnRequest = stop->onRequest(end);
  std::mutex mutex;
  std::condition_variable endedOrLate;
  bool ended = false;
  std::thread deadline;
  if (limit) {
    deadline = std::thread([&] {
      std::unique_lock lock(mutex);
      if (!endedOrLate.wait_for(lock, *limit, [&] { return ended; })) end();
    });
  }
  Result<ExitStatus> status = dialog.wait();
  if (deadline.joinable()) {
    {
      const std::lock_guard lock(mutex);
      ended = true;
    }
    endedOrLate.notify_one();
    deadline.join();
  }
  closeOnRequest.reset();
  if (stop != nullptr && stop->requested()) return Shown::confirmed;
  return status.ok() && status.value().success() ? Shown::confirmed : Shown::notConfirmed;
}

}  // namespace

// A dialog that ended with its OK (exit 0), or was closed because a request
// to end came, was seen. Any other end (it could not reach the display, or
// was closed) may mean the user saw nothing, so the text goes to standard
// error as well. With no dialog program, a notification is sent; it is not
// modal and shows only the first lines, so standard error gets the whole text
// then too, and first: a notification that is slow to go out must not hold
// back the one copy that has the text whole.
void alert(std::string_view title, std::string_view message, StopRequest* stop) {
  if (stop != nullptr && stop->requested()) return;
  const bool graphical = graphicalSession();
  std::string shownTitle;
  std::string shownMessage;
  Shown shown = Shown::notStarted;
  if (graphical) {
    shownTitle = dialogText(title);
    shownMessage = fitDialogText(dialogText(message));
    for (const std::vector<std::string>& command : dialogCommands(shownTitle, shownMessage)) {
      shown = run(command, stop);
      if (shown != Shown::notStarted) break;
    }
    if (shown == Shown::confirmed) return;
  }
  writeStderr(alertStderrText(title, message));
  if (graphical && shown == Shown::notStarted) {
    (void)run(notificationCommand(shownTitle, shownMessage), stop, kNotificationLimit);
  }
}

}  // namespace kiv::desktop
