// Test helper (Linux, run as root): a listener of another user. A forked
// process drops to `nobody`, listens on an address and answers requests with
// "HTTP/1.1 200 OK", so the sockets that answer are not the tests' user's.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "internal/foundation/error.h"

namespace kivtest {

class ForeignListener {
 public:
  enum class Behaviour {
    /// Answers every request and closes the connection.
    answers,
    /// Closes its listening socket as soon as it has accepted a connection,
    /// then answers that one and holds it open: no listener is left to be
    /// found once the answer is in.
    hidesAfterAccepting,
    /// Answers every request and resets the connection (SO_LINGER 0): its
    /// socket is gone before the answer has been read.
    resetsAfterAnswering,
    /// Answers every request with "302 Found" to the location given, and
    /// closes the connection.
    redirects,
  };
  /// Listens on `ip` (a literal: "127.0.0.1", "::1", "0.0.0.0", "::") and
  /// `port` as the user nobody, once this returns. Fails when the tests do not
  /// run as root (no other user to become) or the address cannot be bound.
  static kiv::Result<std::unique_ptr<ForeignListener>> start(
      const std::string& ip, uint16_t port, Behaviour behaviour = Behaviour::answers,
      const std::string& location = "");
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
