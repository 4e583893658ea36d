// Test helper: whether the launcher's lock of a port can be had, as another
// launcher would try it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <thread>

#include "cmd/kiv-desktop/state/port_lock.h"

namespace kivtest {

/// Whether the lock of `port` can be had from another thread, through another
/// open file and another socket (a Windows mutex would let its own holder
/// take it again); let go of at once.
inline bool portLockFree(int64_t port) {
  bool taken = false;
  std::thread([&] {
    kiv::Result<std::unique_ptr<kiv::desktop::PortLock>> lock =
        kiv::desktop::PortLock::tryAcquire(port);
    ASSERT_TRUE(lock.ok()) << lock.error().message();
    taken = lock.value() != nullptr;
  }).join();
  return taken;
}

}  // namespace kivtest
