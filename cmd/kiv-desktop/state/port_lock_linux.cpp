// The port's lock on Linux: a locked file in the state directory and an
// abstract socket name, either of which keeps a second launcher out.
#ifdef _WIN32
#error "port_lock_linux.cpp is for Linux builds"
#endif

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "cmd/kiv-desktop/state/state_dir.h"
#include "cmd/kiv-desktop/state/port_lock.h"
#include "internal/foundation/lexpath.h"
#include "internal/foundation/posix.h"

namespace kiv::desktop {

struct PortLock::Os {
  LockHandle file;  // the locked file, or none where it could not be had
  UniqueFd name;  // the socket bound to the lock's abstract name, or none
  ~Os() {
    // A guardian may hold a copy of the descriptor: closing this one alone
    // would not let go.
    if (file.valid()) (void)::flock(file.get(), LOCK_UN);
  }
};

PortLock::PortLock(std::unique_ptr<Os> os) : os_(std::move(os)) {}
PortLock::~PortLock() = default;
const LockHandle* PortLock::heldLock() const {
  return os_->file.valid() ? &os_->file : nullptr;
}

namespace {

// How often a lock file that is replaced under the locker is taken again
// before it counts as one that cannot be had.
constexpr int kRetakes = 8;

uint64_t fnv1a(std::string_view text) {
  uint64_t hash = 14695981039346656037ull;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

// A name in Linux's abstract socket namespace: no change to the file system
// removes it, and the system lets go of it when its socket's last descriptor
// closes. Named for the user, the port and the launcher's directory, so that
// it covers the same launchers as the file beside the PID file.
std::string abstractName(const std::string& dir, int64_t port) {
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a(dir)));
  return "kiv-desktop-" + std::to_string(::geteuid()) + "-" + std::to_string(port) + "-" + hash;
}

// Whether the socket bound to `address` is a lock of this user's. Anyone
// may bind any abstract name, but a holder listens, and a connection to it
// carries the credentials it listened with. A holder that does not listen,
// or whose queue is full, cannot vouch for itself either.
Result<bool> heldByThisUser(const sockaddr_un& address, socklen_t size, const std::string& name) {
  const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return errnoError("socket");
  if (retryOnEintr([&] {
        return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), size);
      }) != 0) {
    return errnoError("connect @" + name);
  }
  ucred holder{};
  socklen_t length = sizeof holder;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &holder, &length) != 0) {
    return errnoError("getsockopt @" + name);
  }
  return holder.uid == ::geteuid();
}

// The socket that holds `name`; none when another launcher of this user
// holds it. A name that another user holds is no lock of this user's: its
// error leaves the file alone to decide.
Result<UniqueFd> bindName(const std::string& name) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return errnoError("socket");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path[0] stays zero: the abstract namespace.
  const size_t length = name.copy(address.sun_path + 1, sizeof address.sun_path - 1);
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), size) != 0) {
    if (errno != EADDRINUSE) return errnoError("bind @" + name);
    Result<bool> ours = heldByThisUser(address, size, name);
    if (!ours.ok()) return ours.error();
    if (!ours.value()) return Error("@" + name + ": held by another user");
    return UniqueFd();
  }
  // Listening is what lets the next launcher ask who holds the name. Nothing
  // is ever accepted: the queue only has to outlast the launchers that ask
  // while this one holds it.
  if (::listen(fd.get(), SOMAXCONN) != 0) return errnoError("listen @" + name);
  return fd;
}

// The locked file at `path`; none when another process holds the lock.
Result<UniqueFd> lockFile(const std::string& path) {
  for (int attempt = 0;; ++attempt) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return errnoError("open " + path);
    if (retryOnEintr([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0) {
      if (errno == EWOULDBLOCK) return UniqueFd();
      return errnoError("flock " + path);
    }
    // Removed or replaced between the open and the lock (its directory
    // deleted, say), the file locked is no longer the one the next launcher
    // opens: that lock would keep nobody out.
    struct stat held, named;
    if (::fstat(fd.get(), &held) != 0) return errnoError("fstat " + path);
    if (::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino) {
      return fd;
    }
    if (attempt == kRetakes) return Error("flock " + path + ": the file keeps being replaced");
  }
}

}  // namespace

// Two locks, both of which must be free. The file is what a guardian can
// hold for a service that outlives its launcher, and what anyone lets go of
// by unlocking; but a file can be deleted (with its directory) while it is
// held, or be impossible to open. The abstract name cannot be deleted, and
// needs no file at all. Either one alone still keeps a second launcher out.
// The file itself is never removed: a launcher waiting on it would then hold
// the lock of a name that a third one creates afresh.
Result<std::unique_ptr<PortLock>> PortLock::tryAcquire(int64_t port) {
  auto os = std::make_unique<Os>();
  Result<UniqueFd> name = bindName(abstractName(stateDirectoryPath(), port));
  if (name.ok() && !name.value().valid()) return std::unique_ptr<PortLock>();

  Result<UniqueFd> file = [&]() -> Result<UniqueFd> {
    Result<std::string> dir = stateDirectory();
    if (!dir.ok()) return dir.error();
    return lockFile(PosixPath::join({dir.value(), "desktop-" + std::to_string(port) + ".lock"}));
  }();
  if (file.ok() && !file.value().valid()) return std::unique_ptr<PortLock>();

  if (name.ok()) os->name = std::move(name).value();
  if (file.ok()) os->file = LockHandle(std::move(file).value());
  if (!os->name.valid() && !os->file.valid()) return file.error();
  return std::unique_ptr<PortLock>(new PortLock(std::move(os)));
}

}  // namespace kiv::desktop
