#ifdef _WIN32
#error "fake_service_posix.cpp is for POSIX builds"
#endif

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include "internal/foundation/posix.h"
#include "tests/fake_service/fake_service_os.h"
#include "tests/support/daemon_posix.h"

namespace fakeservice {

// poll first, so that a descriptor that never becomes readable (a terminal, a
// pipe whose writer stays open) does not hang the fake; /dev/null and a pipe
// whose writer has gone are readable at once, at end of file.
std::string stdinState() {
  pollfd p{0, POLLIN, 0};
  const int ready = kiv::retryOnEintr([&] { return ::poll(&p, 1, 200); });
  if (ready < 0 || (p.revents & POLLNVAL) != 0) return "error";
  if (ready == 0) return "waiting";
  char byte;
  const ssize_t n = kiv::retryOnEintr([&] { return ::read(0, &byte, 1); });
  if (n < 0) return "error";
  return n == 0 ? "eof" : "data";
}

std::string systemFacts() { return ""; }

long long ownPid() { return static_cast<long long>(::getpid()); }

void ignoreTermination() {
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGTERM, SIG_IGN);
}

kiv::Error execSelf(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  ::execv("/proc/self/exe", pointers.data());
  return kiv::errnoError("execv");
}

// Called before any thread is started.
kiv::Result<long long> startDaemon(long long sleepMs) { return kivtest::startDaemon(sleepMs); }

void signalOwnGroup() {
  std::signal(SIGHUP, SIG_IGN);
  std::signal(SIGTERM, SIG_IGN);
  ::kill(0, SIGHUP);
  ::kill(0, SIGTERM);
}

// Called before any thread is started.
long long forkWorker() { return static_cast<long long>(::fork()); }

bool reuseAddressWhenListening() { return true; }

}  // namespace fakeservice

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  return fakeservice::fakeServiceMain(std::vector<std::string>(argv, argv + argc));
}
