// Test helper (Linux, run as root): a listener of another user. A forked
// process drops to `nobody`, listens on an address and answers every request
// with "HTTP/1.1 200 OK", so the socket's owner in /proc/net/tcp{,6} is not
// the tests' user.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "internal/foundation/error.h"

namespace kivtest {

class ForeignListener {
 public:
  /// Listens on `ip` (a literal: "127.0.0.1", "::1", "0.0.0.0", "::") and
  /// `port` as the user nobody, once this returns. Fails when the tests do not
  /// run as root (no other user to become) or the address cannot be bound.
  static kiv::Result<std::unique_ptr<ForeignListener>> start(const std::string& ip, uint16_t port);
  ForeignListener(const ForeignListener&) = delete;
  ForeignListener& operator=(const ForeignListener&) = delete;
  /// Ends the listener and waits for it.
  ~ForeignListener();

  uid_t uid() const { return uid_; }

 private:
  ForeignListener(pid_t pid, uid_t uid) : pid_(pid), uid_(uid) {}
  pid_t pid_;
  uid_t uid_;
};

}  // namespace kivtest
