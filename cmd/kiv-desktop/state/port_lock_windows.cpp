// The port's lock on Windows: a named mutex of the session.
#ifndef _WIN32
#error "port_lock_windows.cpp is for Windows builds"
#endif

#include <windows.h>

#include <string>

#include "cmd/kiv-desktop/state/port_lock.h"
#include "internal/foundation/win32.h"

namespace kiv::desktop {

// A mutex belongs to the thread that took it: the launcher's main flow takes
// and releases it on its one thread.
struct PortLock::Os {
  UniqueHandle mutex;
  ~Os() {
    if (mutex.valid()) ReleaseMutex(mutex.get());
  }
};

PortLock::PortLock(std::unique_ptr<Os> os) : os_(std::move(os)) {}
PortLock::~PortLock() = default;
// A mutex belongs to its thread; the job object ends the service's tree.
const LockHandle* PortLock::heldLock() const { return nullptr; }

Result<std::unique_ptr<PortLock>> PortLock::tryAcquire(int64_t port) {
  const std::wstring name = L"Local\\kiv-desktop-" + std::to_wstring(port);
  auto os = std::make_unique<Os>();
  os->mutex = UniqueHandle(CreateMutexW(nullptr, FALSE, name.c_str()));
  if (!os->mutex.valid()) return lastWindowsError("CreateMutexW");
  switch (WaitForSingleObject(os->mutex.get(), 0)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:  // its holder ended without letting go
      return std::unique_ptr<PortLock>(new PortLock(std::move(os)));
    case WAIT_TIMEOUT:
      os->mutex.reset();
      return std::unique_ptr<PortLock>();
    default: {
      Error error = lastWindowsError("WaitForSingleObject");
      os->mutex.reset();
      return error;
    }
  }
}

}  // namespace kiv::desktop
