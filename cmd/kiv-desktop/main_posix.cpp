// The launcher's entry on Linux: blocks the stop signals before any thread
// starts, runs the command and ends as a signal would when one ended it.
#ifdef _WIN32
#error "main_posix.cpp is for POSIX builds"
#endif

#include <csignal>
#include <string>
#include <vector>

#include "cmd/kiv-desktop/run.h"
#include "internal/foundation/stop_request.h"
#include "internal/foundation/stop_signals.h"

int main(int argc, char** argv) {
  // Before any thread exists, so that only the stop-signal subscription's
  // waiter ever takes an interrupt or termination request.
  kiv::blockStopSignals();
  // A caller that stopped reading (kiv-desktop -no-open | head) must not kill
  // the launcher halfway through a launch, an alert or a stop: a write to a
  // closed stream fails quietly instead. Children get the default back
  // before they exec.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const int code = kiv::desktop::run(args);
  // A request to end that the launcher answered outside supervision ends it
  // the way the signal itself would have.
  kiv::endAsSignalIfOne(code);
  return code;
}
