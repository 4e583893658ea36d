// Files, directories and their identity on POSIX.
#ifdef _WIN32
#error "fs_posix.cpp is for POSIX builds"
#endif

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "internal/foundation/fs.h"
#include "internal/foundation/posix.h"

namespace kiv {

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

Result<std::string> readFile(std::string_view path, size_t limit) {
  const std::string name(path);
  // Without O_NONBLOCK a FIFO put at the path would block the open until a
  // writer comes; the status query then refuses it, a device and a directory.
  const UniqueFd fd(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  const int openError = errno;
  const Error notRegular("open " + name + ": " + std::string(kNotRegularFile));
  // A socket cannot be opened at all (ENXIO).
  if (fd.get() < 0) return openError == ENXIO ? notRegular : errnoError("open " + name, openError);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return errnoError("open " + name);
  if (!S_ISREG(st.st_mode)) return notRegular;
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t n = readFully(fd.get(), buffer, sizeof buffer);
    if (n < 0) return errnoError("read " + name);
    content.append(buffer, static_cast<size_t>(n));
    if (content.size() > limit) return tooLargeError(name, limit);
    if (static_cast<size_t>(n) < sizeof buffer) return content;
  }
}

Result<void> writeFile(std::string_view path, std::string_view content) {
  const std::string name(path);
  UniqueFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) return errnoError("open " + name).withCode(ErrorCode::notOpened);
  if (!writeFully(fd.get(), content.data(), content.size())) return errnoError("write " + name);
  // Where the file system reports a failed write only at close (NFS), the
  // content is not there. EINTR there still closed the descriptor.
  if (::close(fd.release()) != 0 && errno != EINTR) return errnoError("write " + name);
  return {};
}

Result<FileStatus> statFile(std::string_view path) {
  struct stat st;
  if (stat(std::string(path).c_str(), &st) != 0) {
    return errnoError("stat");
  }
  return FileStatus{S_ISDIR(st.st_mode), static_cast<uint64_t>(st.st_dev),
                    static_cast<uint64_t>(st.st_ino)};
}

Result<void> makeDirectories(std::string_view dir, DirectoryAccess access) {
  namespace fs = std::filesystem;
  const fs::path target = pathFromUtf8(dir);
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path p = target; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  std::error_code failure;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    const fs::perms mode = fs::perms(access == DirectoryAccess::owner ? 0700 : 0755);
    // Created closed and opened up afterwards, never the other way round, so
    // a private directory is never open to others for a moment.
    if (::mkdir(it->c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;  // made meanwhile by someone else
      failure = std::error_code(errno, std::generic_category());
      break;
    }
    fs::permissions(*it, mode, ec);
  }
  if (fs::is_directory(target, ec)) return {};
  // A target that exists but is no directory was never tried: the system's
  // own answer to creating it names the reason.
  if (!failure) fs::create_directory(target, failure);
  if (!failure) return Error("cannot create " + std::string(dir));
  return Error("cannot create " + std::string(dir) + ": " + failure.message());
}

}  // namespace kiv
