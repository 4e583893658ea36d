// The service's entry on Linux: blocks the stop signals before any thread
// starts and runs the service.
#ifdef _WIN32
#error "main_posix.cpp is for POSIX builds"
#endif

#include <csignal>
#include <string>
#include <vector>

#include "cmd/kiv/run.h"
#include "internal/foundation/stop_signals.h"

int main(int argc, char** argv) {
  // Before any thread exists, so that only the stop-signal subscription's
  // waiter ever takes an interrupt or termination request.
  kiv::blockStopSignals();
  // A reader that went away must not kill the service: writes to a closed
  // standard stream fail quietly instead.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return kiv::service::run(args);
}
