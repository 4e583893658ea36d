#ifdef _WIN32
#error "process_helper_main_posix.cpp is for POSIX builds"
#endif

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/process/process_helper.h"
#include "tests/support/daemon_posix.h"

namespace {

// A single-threaded program, so it may start the daemon at any time. Prints
// the daemon's id, then waits a minute for the test to end it.
int daemonize(long long sleepMs) {
  const kiv::Result<long long> daemon = kivtest::startDaemon(sleepMs);
  if (!daemon.ok()) return 2;
  const std::string line = "child " + std::to_string(daemon.value()) + "\n";
  (void)!::write(1, line.data(), line.size());
  std::this_thread::sleep_for(std::chrono::seconds(60));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "daemon") return daemonize(std::atoll(argv[2]));
  return processhelper::helperMain(std::vector<std::string>(argv, argv + argc));
}
