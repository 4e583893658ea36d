/*
 * Forks twice to leave a sleeping process behind that no longer has the caller as its parent, and
 * passes that process's id back through a pipe. The pipe also carries failure: when no complete id
 * arrives, some step in the forked processes went wrong.
 */
#ifdef _WIN32
#error "daemon_posix.cpp is for POSIX builds"
#endif

#include "tests/support/daemon_posix.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "internal/foundation/posix.h"

namespace kivtest {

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
  (void)kiv::retryOnEintr([&] { return ::waitpid(middle, &status, 0); });
  pid_t daemon = -1;
  const ssize_t n = kiv::readFully(report[0], &daemon, sizeof daemon);
  ::close(report[0]);
  // A failed setsid or second fork closes the last write end unused, so the read sees end of file
  // and gives 0 bytes.
  if (n != sizeof daemon) return kiv::Error("daemon: it did not report its id");
  return static_cast<long long>(daemon);
}

}  // namespace kivtest
