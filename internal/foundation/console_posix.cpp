#ifdef _WIN32
#error "console_posix.cpp is for POSIX builds"
#endif

#include <cerrno>
#include <unistd.h>

#include "internal/foundation/console.h"

namespace kiv {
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

}  // namespace kiv
