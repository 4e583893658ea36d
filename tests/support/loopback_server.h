// Test support: a raw HTTP server on a loopback address, run by the test
// itself on a thread of its own. Each connection carries one request; what it
// gets back is whatever the test's reply function says, byte for byte, so
// tests can send malformed, cut-off or never-ending answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kivtest {

struct Reply {
  /// Written as soon as the request head has arrived.
  std::string bytes;
  enum class Then {
    close,    ///< close the connection after writing
    hold,     ///< keep the connection open, silent, until the server stops
    trickle,  ///< keep writing one byte every 100 ms until the server stops
    reset,    ///< reset the connection after writing (SO_LINGER 0): its socket is gone
  } then = Then::close;
  /// Written after `bytes`, one piece every `pace`; `then` follows the last.
  std::vector<std::string> paced = {};
  std::chrono::milliseconds pace{0};
};

/// "HTTP/1.1 <status> Reason", the extra header lines (each ending in CRLF),
/// Content-Length, Connection: close, and the body.
std::string httpResponse(int status, const std::string& extraHeaders = "",
                         const std::string& body = "");

class LoopbackServer {
 public:
  /// Gets the request head (up to and including the blank line).
  using Respond = std::function<Reply(const std::string& head)>;

  /// Listens on `ip` ("127.0.0.1", "::1") at a port the system picks; null
  /// when that address cannot be bound.
  static std::unique_ptr<LoopbackServer> start(const std::string& ip, Respond respond);
  /// Stops serving and closes every connection.
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  uint16_t port() const;
  int connections() const;
  /// The request heads received so far, in order.
  std::vector<std::string> heads() const;

  struct State;

 private:
  explicit LoopbackServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kivtest
