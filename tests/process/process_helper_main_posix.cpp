#ifdef _WIN32
#error "process_helper_main_posix.cpp is for POSIX builds"
#endif

#include <sys/ptrace.h>
#include <unistd.h>

#include <cstring>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "internal/foundation/fs.h"
#include "internal/foundation/process.h"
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

// Stops process `pid` as a debugger would (a ptrace stop, which SIGCONT does
// not end), prints "traced", and holds it so for a minute or until killed.
int trace(pid_t pid) {
  if (::ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) != 0 ||
      ::ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr) != 0) {
    const std::string line = std::string("trace: ") + std::strerror(errno) + "\n";
    (void)!::write(1, line.data(), line.size());
    return 2;
  }
  (void)!::write(1, "traced\n", 7);
  std::this_thread::sleep_for(std::chrono::seconds(60));
  return 0;
}

// Runs this program again, in this process, with the argument area
// "<argv0>\0T\0<length>\0" and the environment `entries` alone (so areas of
// a known size), as guardedWithTitle(length).
int retitle(const std::string& length, const std::string& argv0, char** entries) {
  const std::string self = "/proc/self/exe";
  std::string first = argv0, mode = "T", count = length;
  char* args[] = {first.data(), mode.data(), count.data(), nullptr};
  ::execve(self.c_str(), args, entries);
  return 2;
}

// Starts a guarded child that sleeps, its guardian's title `length` letters
// ("t"s and a last "9"), prints "child <pid>\n", and waits a minute for the
// test to end it (and with it the guarded tree).
int guardedWithTitle(long length) {
  kiv::Result<std::string> self = kiv::executablePath();
  if (!self.ok()) return 2;
  kiv::ProcessOptions options;
  options.program = self.value();
  options.args = {"sleep", "60000"};
  options.treeBinding.guardTree = true;
  options.treeBinding.ownGroup = true;
  options.treeBinding.killOnParentDeath = true;
  options.treeBinding.guardianTitle = std::string(static_cast<size_t>(length > 0 ? length - 1 : 0), 't') + "9";
  kiv::Result<kiv::Process> child = kiv::Process::start(options);
  if (!child.ok()) return 2;
  const std::string line = "child " + std::to_string(child.value().pid()) + "\n";
  (void)!::write(1, line.data(), line.size());
  std::this_thread::sleep_for(std::chrono::seconds(60));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "daemon") return daemonize(std::atoll(argv[2]));
  if (argc == 3 && std::string(argv[1]) == "trace") return trace(std::atoi(argv[2]));
  if (argc >= 4 && std::string(argv[1]) == "retitle") return retitle(argv[2], argv[3], argv + 4);
  if (argc == 3 && std::string(argv[1]) == "T") return guardedWithTitle(std::atol(argv[2]));
  return processhelper::helperMain(std::vector<std::string>(argv, argv + argc));
}
