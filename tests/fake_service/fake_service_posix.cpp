#ifdef _WIN32
#error "fake_service_posix.cpp is for POSIX builds"
#endif

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <unistd.h>

#include "tests/fake_service/fake_service_os.h"

extern char** environ;

namespace fakeservice {
namespace {

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void writeStdout(std::string_view text) { writeAll(STDOUT_FILENO, text); }
void writeStderr(std::string_view text) { writeAll(STDERR_FILENO, text); }

std::optional<std::string> getEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void setEnv(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

kiv::Result<int> startSelf() {
  char self[] = "/proc/self/exe";
  char* argv[] = {self, nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, self, nullptr, nullptr, argv, environ);
  if (rc != 0) return kiv::Error(std::string("posix_spawn: ") + std::strerror(rc));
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
