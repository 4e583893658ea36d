#ifdef _WIN32
#error "fake_service_posix.cpp is for POSIX builds"
#endif

#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <unistd.h>

#include "tests/fake_service/fake_service_os.h"

extern char** environ;

namespace fakeservice {

kiv::Result<int> startSelf() {
  char self[] = "/proc/self/exe";
  char* argv[] = {self, nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, self, nullptr, nullptr, argv, environ);
  if (rc != 0) return kiv::errnoError("posix_spawn", rc);
  return static_cast<int>(pid);
}

void ignoreTermination() {
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGTERM, SIG_IGN);
}

}  // namespace fakeservice

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  return fakeservice::fakeServiceMain(std::vector<std::string>(argv, argv + argc));
}
