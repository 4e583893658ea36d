#ifdef _WIN32
#error "process_helper_main_posix.cpp is for POSIX builds"
#endif

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/process/process_helper.h"

namespace {

// A single-threaded program: the forked processes may do as they please.
int daemonize(long long sleepMs) {
  int report[2];
  if (::pipe(report) != 0) return 2;
  const pid_t middle = ::fork();
  if (middle < 0) return 2;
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
    std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
    ::_exit(0);
  }
  ::close(report[1]);
  while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_t daemon = -1;
  if (::read(report[0], &daemon, sizeof daemon) != sizeof daemon) return 2;
  const std::string line = "child " + std::to_string(daemon) + "\n";
  (void)!::write(1, line.data(), line.size());
  std::this_thread::sleep_for(std::chrono::seconds(60));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "daemon") return daemonize(std::atoll(argv[2]));
  return processhelper::helperMain(std::vector<std::string>(argv, argv + argc));
}
