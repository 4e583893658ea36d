// The state directory's places on POSIX: XDG_CACHE_HOME or HOME/.cache, else a
// private directory of the temporary directory, checked to be the user's own.
#ifdef _WIN32
#error "state_dir_posix.cpp is for POSIX builds"
#endif

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "cmd/kiv-desktop/state/state_dir.h"
#include "internal/foundation/env.h"
#include "internal/foundation/lexpath.h"
#include "internal/foundation/posix.h"

namespace kiv::desktop {

std::string userCacheDir() {
  const std::string xdg = getEnvOrEmpty("XDG_CACHE_HOME");
  if (PosixPath::isAbs(xdg)) return xdg;
  const std::string home = getEnvOrEmpty("HOME");
  if (home.empty()) return "";
  return PosixPath::join({home, ".cache"});
}

std::string privateTempDir() {
  std::string tempDir = getEnvOrEmpty("TMPDIR");
  if (tempDir.empty()) tempDir = "/tmp";
  return PosixPath::join({tempDir, "kiv-" + std::to_string(::geteuid())});
}

// In a shared, sticky temporary directory another user may have made this
// name first, as a link to a place of their choosing or as a directory they
// can write to. The directory is opened without following a link and judged
// by what the descriptor refers to, so nothing can be swapped in between the
// check and the verdict (the lstat before it only gives the plain cases a
// plain message); once it is ours with mode 0700, the sticky bit keeps
// others from renaming it away and nobody else can put anything inside.
Result<void> securePrivateDir(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return errnoError("mkdir " + dir);
  }
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) return errnoError("lstat " + dir);
  if (S_ISLNK(st.st_mode)) return Error(dir + ": a symbolic link, not a directory");
  if (!S_ISDIR(st.st_mode)) return Error(dir + ": not a directory");
  const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return errnoError("open " + dir);
  if (::fstat(fd.get(), &st) != 0) return errnoError("fstat " + dir);
  if (st.st_uid != ::geteuid()) {
    return Error(dir + ": owned by user " + std::to_string(st.st_uid) + ", not by this user");
  }
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(st.st_mode & 0777));
    return Error(dir + ": open to other users (mode " + mode + ")");
  }
  return {};
}

Result<void> checkOwnDirectory(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return errnoError("stat " + dir);
  }
  if (!S_ISDIR(st.st_mode)) return Error(dir + ": not a directory");
  if (st.st_uid != ::geteuid()) {
    return Error(dir + ": owned by user " + std::to_string(st.st_uid) + ", not by this user");
  }
  if ((st.st_mode & S_IWOTH) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(st.st_mode & 0777));
    return Error(dir + ": writable by other users (mode " + mode + ")");
  }
  return {};
}

}  // namespace kiv::desktop
