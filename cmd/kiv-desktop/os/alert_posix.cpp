#ifdef _WIN32
#error "alert_posix.cpp is for POSIX builds"
#endif

#include <memory>
#include <string>
#include <vector>

#include "cmd/kiv-desktop/os/alert.h"
#include "cmd/kiv-desktop/os/dialog_text.h"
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
// zenity: --no-markup shows '<' and '&' as they are, and the texts ride in
// "--name=value" arguments, so a leading dash is never read as an option.
// kdialog takes an option's value from the next argument whatever it looks
// like; it has no switch against rich text.
std::vector<std::vector<std::string>> dialogCommands(const std::string& title,
                                                     const std::string& message) {
  return {
      {"zenity", "--error", "--no-markup", "--width=600", "--title=" + title, "--text=" + message},
      {"kdialog", "--title", title, "--error", message},
  };
}

// Whether a dialog program was started and ended with its OK (exit 0), or
// was closed because a request to end came. Any other end (it could not
// reach the display, or was closed) may mean the user saw nothing, so the
// caller writes the text to standard error as well.
bool showDialog(std::string_view title, std::string_view message, StopRequest* stop) {
  if (!graphicalSession()) return false;
  const std::string shownTitle = dialogText(title);
  const std::string shownMessage = fitDialogText(dialogText(message));
  for (const std::vector<std::string>& command : dialogCommands(shownTitle, shownMessage)) {
    Result<std::string> program = findProgramByName(command.front());
    if (!program.ok()) continue;
    ProcessOptions options;
    options.program = program.value();
    options.args.assign(command.begin() + 1, command.end());
    options.stdinMode = StdinMode::Null;
    options.output = OutputMode::Null;
    options.killOnParentDeath = true;  // no dialog outlives a launcher killed outright
    Result<Process> started = Process::start(options);
    if (!started.ok()) continue;
    Process& dialog = started.value();
    // A session that is ending asks its programs to end, and a dialog must
    // not keep it waiting: the request closes it.
    std::shared_ptr<void> closeOnRequest;
    if (stop != nullptr) closeOnRequest = stop->onRequest([&dialog] { (void)dialog.kill(); });
    Result<ExitStatus> status = dialog.wait();
    closeOnRequest.reset();
    if (stop != nullptr && stop->requested()) return true;
    return status.ok() && status.value().success();
  }
  return false;
}

}  // namespace

void alert(std::string_view title, std::string_view message, StopRequest* stop) {
  if (stop != nullptr && stop->requested()) return;
  if (showDialog(title, message, stop)) return;
  std::string text;
  text.reserve(title.size() + message.size() + 2);
  text.append(title).append("\n").append(message).append("\n");
  writeStderr(text);
}

}  // namespace kiv::desktop
