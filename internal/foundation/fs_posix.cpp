#ifdef _WIN32
#error "fs_posix.cpp is for POSIX builds"
#endif

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "internal/foundation/fs.h"

namespace kiv {

// /proc/self/exe is the kernel's link to the running image, already free of
// symbolic links (argv[0] may be relative or a link).
Result<std::string> executablePath() {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return errnoError("readlink");
    if (static_cast<size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<size_t>(n));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

Result<std::string> resolveSymlinks(std::string_view path) {
  const std::unique_ptr<char, decltype(&free)> resolved(
      realpath(std::string(path).c_str(), nullptr), &free);
  if (!resolved) return errnoError("realpath");
  return std::string(resolved.get());
}

Result<std::string> workingDirectory() {
  std::string buffer(256, '\0');
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return errnoError("getcwd");
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(std::strlen(buffer.c_str()));
  return buffer;
}

Result<std::string> readFile(std::string_view path) {
  const std::string name(path);
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errnoError("open " + name);
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const Error error = errnoError("read " + name);
      ::close(fd);
      return error;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

Result<void> writeFile(std::string_view path, std::string_view content) {
  const std::string name(path);
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errnoError("open " + name);
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const Error error = errnoError("write " + name);
      ::close(fd);
      return error;
    }
    content.remove_prefix(static_cast<size_t>(n));
  }
  // Where the file system reports a failed write only at close (NFS), the
  // content is not there.
  if (::close(fd) != 0 && errno != EINTR) return errnoError("write " + name);
  return {};
}

}  // namespace kiv
