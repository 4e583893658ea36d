// openBrowser on Linux desktops: xdg-open, gio open or sensible-browser.
#ifdef _WIN32
#error "browser_posix.cpp is for POSIX builds"
#endif

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cmd/kiv-desktop/os/browser.h"
#include "internal/foundation/process.h"
#include "internal/foundation/program_search.h"

namespace kiv::desktop {

// xdg-open first, the desktop's own opener; then GLib's (gio open) and
// Debian's sensible-browser, which minimal desktops may have without it.
// None of them reads an argument that starts with "http" as an option.
// The error is xdg-open's when none is there.
Result<void> openBrowser(const std::string& address) {
  const std::vector<std::vector<std::string>> openers = {
      {"xdg-open", address}, {"gio", "open", address}, {"sensible-browser", address}};
  std::optional<Error> firstError;
  for (const std::vector<std::string>& opener : openers) {
    Result<std::string> program = findProgramByName(opener.front());
    if (!program.ok()) {
      if (!firstError) firstError = program.error();
      continue;
    }
    ProcessOptions options;
    options.program = program.value();
    options.args.assign(opener.begin() + 1, opener.end());
    options.stdinMode = StdinMode::null;
    options.output = OutputMode::null;
    Result<Process> started = Process::start(options);
    if (!started.ok()) {
      if (!firstError) firstError = started.error();
      continue;
    }
    // Nobody waits for the opener, yet while the launcher supervises it must
    // not stay behind as a zombie: a detached thread waits for its end, and
    // dropping the Process then reaps it. (A double fork would need a process
    // layer of its own; the thread costs one stack while the opener runs.)
    std::thread([opener = std::move(started).value()]() mutable { (void)opener.wait(); }).detach();
    return {};
  }
  return *firstError;
}

}  // namespace kiv::desktop
