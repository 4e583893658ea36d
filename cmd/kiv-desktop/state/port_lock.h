// One launcher at a time per port: the lock a launch holds from its first
// probe until the service's id is recorded (or the launch gives up), so that
// two launchers started together do not both start a service.
#pragma once

#include <cstdint>
#include <memory>

#include "internal/foundation/error.h"
#include "internal/foundation/process.h"

namespace kiv::desktop {

class PortLock {
 public:
  /// Takes this user's lock for `port` if no other process holds it; null
  /// when one does. POSIX: flock on "desktop-<port>.lock" beside the PID file
  /// (mode 0600, a link there is refused; taken again when the file was
  /// replaced under it) together with an abstract Unix socket named for the
  /// user, the port and that directory, which no deletion can remove; either
  /// one that can be had is enough, and the error is that of the file when
  /// neither can. Windows: the named mutex "Local\kiv-desktop-<port>" of the
  /// logon session; one its holder left behind by ending counts as taken. The
  /// system lets go of each when the holding process ends, however it ends.
  static Result<std::unique_ptr<PortLock>> tryAcquire(int64_t port);
  /// Lets go of the lock, also where another process holds a copy of
  /// heldLock().
  ~PortLock();
  /// POSIX: the locked file's handle, for the service's binding to hold
  /// until the service's whole tree is gone (startServer's heldLock), so that
  /// a launcher killed during the start does not let the next one in while
  /// its service still holds the port. Null on Windows, and where the file
  /// could not be had.
  const LockHandle* heldLock() const;
  PortLock(const PortLock&) = delete;
  PortLock& operator=(const PortLock&) = delete;

  struct Os;

 private:
  explicit PortLock(std::unique_ptr<Os> os);
  std::unique_ptr<Os> os_;
};

}  // namespace kiv::desktop
