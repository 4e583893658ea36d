#ifdef _WIN32
#error "fake_service_posix.cpp is for POSIX builds"
#endif

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "tests/fake_service/fake_service_os.h"

namespace fakeservice {

// poll first, so that a descriptor that never becomes readable (a terminal, a
// pipe whose writer stays open) does not hang the fake; /dev/null and a pipe
// whose writer has gone are readable at once, at end of file.
std::string stdinState() {
  pollfd p{0, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, 200);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0 || (p.revents & POLLNVAL) != 0) return "error";
  if (ready == 0) return "waiting";
  char byte;
  ssize_t n;
  do {
    n = ::read(0, &byte, 1);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return "error";
  return n == 0 ? "eof" : "data";
}

std::string systemFacts() { return ""; }

long long ownPid() { return static_cast<long long>(::getpid()); }

void ignoreTermination() {
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGTERM, SIG_IGN);
}

// Called before any thread is started, so the forked processes may do as
// they please.
kiv::Result<long long> startDaemon(long long sleepMs) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return kiv::errnoError("pipe2");
  const pid_t middle = ::fork();
  if (middle < 0) return kiv::errnoError("fork");
  if (middle == 0) {
    ::close(report[0]);
    if (::setsid() < 0) ::_exit(1);
    const pid_t daemon = ::fork();
    if (daemon != 0) ::_exit(daemon < 0 ? 1 : 0);
    const pid_t self = ::getpid();
    (void)!::write(report[1], &self, sizeof self);
    ::close(report[1]);
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
    if (null > 2) ::close(null);
    std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
    ::_exit(0);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  pid_t daemon = -1;
  ssize_t n;
  while ((n = ::read(report[0], &daemon, sizeof daemon)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n != sizeof daemon) return kiv::Error("daemon: it did not report its id");
  return static_cast<long long>(daemon);
}

void signalOwnGroup() {
  std::signal(SIGHUP, SIG_IGN);
  std::signal(SIGTERM, SIG_IGN);
  ::kill(0, SIGHUP);
  ::kill(0, SIGTERM);
}

bool reuseAddressWhenListening() { return true; }

}  // namespace fakeservice

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  return fakeservice::fakeServiceMain(std::vector<std::string>(argv, argv + argc));
}
