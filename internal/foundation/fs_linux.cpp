// The running executable's path, from /proc: what the file rules of
// fs_posix.cpp cannot give on every POSIX system. Linux only.
#ifndef __linux__
#error "fs_linux.cpp is for Linux builds"
#endif

#include <unistd.h>

#include <string>

#include "internal/foundation/fs.h"
#include "internal/foundation/posix.h"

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

}  // namespace kiv
