#ifdef _WIN32
#error "browser_posix.cpp is for POSIX builds"
#endif

#include <memory>
#include <thread>
#include <utility>

#include "cmd/kiv-desktop/os/browser.h"
#include "internal/foundation/process.h"
#include "internal/foundation/program_search.h"

namespace kiv::desktop {

Result<void> openBrowser(const std::string& address) {
  Result<std::string> program = findProgramByName("xdg-open");
  if (!program.ok()) return program.error();
  ProcessOptions options;
  options.program = program.value();
  options.args = {address};
  options.stdinMode = StdinMode::Null;
  options.output = OutputMode::Null;
  Result<Process> started = Process::start(options);
  if (!started.ok()) return started.error();
  // Nobody waits for the opener, yet while the launcher supervises it must not
  // stay behind as a zombie: a detached thread waits for its end, and dropping
  // the Process then reaps it. (A double fork would need a process layer of
  // its own; the thread costs one stack while xdg-open runs.)
  std::thread([opener = std::move(started).value()]() mutable { (void)opener.wait(); }).detach();
  return {};
}

}  // namespace kiv::desktop
