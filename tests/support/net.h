// Test support: loopback sockets and a small HTTP client, for tests that talk
// to real programs over real connections.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/foundation/error.h"

namespace kivtest {

struct HttpReply {
  int status = 0;
  /// The status line and header lines, as received (CR LF line ends).
  std::string head;
  std::string body;
};

/// Sends one HTTP/1.1 request with "Connection: close" (and `extraHeaders`,
/// each ending in CR LF) to host:port and reads the reply to the end of the
/// connection. The body is returned as sent (no chunked decoding).
kiv::Result<HttpReply> httpRequest(const std::string& host, uint16_t port,
                                   const std::string& method, const std::string& target,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(5));

/// Sends `bytes` as they are and reads what comes back until the peer closes.
kiv::Result<std::string> rawExchange(const std::string& host, uint16_t port,
                                     const std::string& bytes,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(5));

/// Asks for a TCP connection to host:port; the error says why there is none.
kiv::Result<void> tryConnect(const std::string& host, uint16_t port,
                             std::chrono::milliseconds timeout = std::chrono::seconds(2));

/// A listening TCP socket that accepts nothing; it holds its port while it lives.
class TcpListener {
 public:
  /// Binds host:port (0: any free port) without SO_REUSEADDR and listens.
  static kiv::Result<std::unique_ptr<TcpListener>> open(const std::string& host, uint16_t port = 0);
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  uint16_t port() const;

  struct Impl;

 private:
  explicit TcpListener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

/// A port on host that was free a moment ago: bound with port 0, then closed.
kiv::Result<uint16_t> freePort(const std::string& host = "127.0.0.1");

/// Whether this machine has the address (::1 is missing with IPv6 turned off).
bool canListenOn(const std::string& host);

/// The addresses other than 127.0.0.1 that this machine's host name resolves to.
std::vector<std::string> otherLocalAddresses();

/// Sends an HTTP GET of /api/health every 50 ms until a reply with status 200 comes or
/// `timeout` passes.
bool waitForHealth(const std::string& host, uint16_t port, std::chrono::milliseconds timeout);

}  // namespace kivtest
