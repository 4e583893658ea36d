#ifdef _WIN32
#error "port_lock_posix.cpp is for POSIX builds"
#endif

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "cmd/kiv-desktop/os/cache_dir.h"
#include "cmd/kiv-desktop/os/port_lock.h"
#include "internal/foundation/lexpath.h"
#include "internal/foundation/posix.h"

namespace kiv::desktop {

struct PortLock::Os {
  UniqueFd fd;
  ~Os() {
    // A guardian may hold a copy of the descriptor: closing this one alone
    // would not let go.
    if (fd.valid()) (void)::flock(fd.get(), LOCK_UN);
  }
};

PortLock::PortLock(std::unique_ptr<Os> os) : os_(std::move(os)) {}
PortLock::~PortLock() = default;
int PortLock::heldLock() const { return os_->fd.get(); }

// The file itself is never removed: a launcher waiting on it would then hold
// the lock of a name that a third one creates afresh.
Result<std::unique_ptr<PortLock>> PortLock::tryAcquire(int64_t port) {
  Result<std::string> dir = stateDirectory();
  if (!dir.ok()) return dir.error();
  const std::string path = PosixPath::join({dir.value(), "desktop-" + std::to_string(port) + ".lock"});
  auto os = std::make_unique<Os>();
  os->fd.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!os->fd.valid()) return errnoError("open " + path);
  if (retryOnEintr([&] { return ::flock(os->fd.get(), LOCK_EX | LOCK_NB); }) != 0) {
    if (errno == EWOULDBLOCK) return std::unique_ptr<PortLock>();
    return errnoError("flock " + path);
  }
  return std::unique_ptr<PortLock>(new PortLock(std::move(os)));
}

}  // namespace kiv::desktop
