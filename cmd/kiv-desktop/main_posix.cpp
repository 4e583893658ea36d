#ifdef _WIN32
#error "main_posix.cpp is for POSIX builds"
#endif

#include <string>
#include <vector>

#include "cmd/kiv-desktop/run.h"
#include "internal/foundation/stop_request.h"
#include "internal/foundation/stop_signals.h"

int main(int argc, char** argv) {
  // Before any thread exists, so that only the stop-signal subscription's
  // waiter ever takes an interrupt or termination request.
  kiv::blockStopSignals();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const int code = kiv::desktop::run(args);
  // A request to end that the launcher answered outside supervision ends it
  // the way the signal itself would have.
  kiv::endAsSignalIfOne(code);
  return code;
}
