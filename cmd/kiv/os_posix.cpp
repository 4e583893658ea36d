#ifdef _WIN32
#error "os_posix.cpp is for POSIX builds"
#endif

#include <cerrno>
#include <unistd.h>

#include "cmd/kiv/os.h"

namespace kiv::service {
namespace {

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nobody reads: drop the rest
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void writeStdout(std::string_view text) { writeAll(STDOUT_FILENO, text); }
void writeStderr(std::string_view text) { writeAll(STDERR_FILENO, text); }

// Lets a restarted service bind its port while connections of the previous
// run sit in TIME_WAIT; on POSIX it never lets two listeners share a port.
bool reuseAddressWhenListening() { return true; }

}  // namespace kiv::service
