// openBrowser on Windows: rundll32's URL handler.
#ifndef _WIN32
#error "browser_windows.cpp is for Windows builds"
#endif

#include <memory>

#include "cmd/kiv-desktop/os/browser.h"
#include "internal/foundation/process.h"
#include "internal/foundation/program_search.h"

namespace kiv::desktop {

// rundll32 hands the address to the handler registered for its scheme. It is
// started like any visible program (not hidden, since the handler may show a
// window of its own) and not waited for: dropping the Process only closes our
// handles.
Result<void> openBrowser(const std::string& address) {
  Result<std::string> program = findProgramByName("rundll32");
  if (!program.ok()) return program.error();
  ProcessOptions options;
  options.program = program.value();
  options.args = {"url.dll,FileProtocolHandler", address};
  options.stdinMode = StdinMode::null;
  options.output = OutputMode::null;
  Result<Process> started = Process::start(options);
  if (!started.ok()) return started.error();
  return {};
}

}  // namespace kiv::desktop
