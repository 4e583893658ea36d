/*
 * Gives tests blocking network calls built on asynchronous Asio operations, because running an
 * io_context for a limited time is what puts a deadline on connecting, writing and reading. The
 * client calls are layered: waitForHealth repeats httpRequest, which formats the request and
 * parses the reply around rawExchange. On the listening side, freePort and canListenOn open a
 * TcpListener on port 0 and drop it again.
 */
#include "tests/support/net.h"

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <algorithm>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/host_name.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "internal/foundation/text.h"
#include "tests/support/poll.h"

namespace kivtest {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// A literal address skips the resolver. A name is looked up synchronously, before the caller's
// timeout starts to run, and may give several endpoints.
kiv::Result<std::vector<tcp::endpoint>> endpointsOf(asio::io_context& io, const std::string& host,
                                                    uint16_t port) {
  error_code ec;
  const asio::ip::address address = asio::ip::make_address(host, ec);
  if (!ec) return std::vector<tcp::endpoint>{tcp::endpoint(address, port)};
  tcp::resolver resolver(io);
  const auto results = resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, ec);
  if (ec) return kiv::Error("resolve " + host + ": " + ec.message());
  std::vector<tcp::endpoint> out;
  for (const auto& r : results) out.push_back(r.endpoint());
  return out;
}

std::string where(const std::string& host, uint16_t port) {
  return host + " port " + std::to_string(port);
}

}  // namespace

kiv::Result<std::string> rawExchange(const std::string& host, uint16_t port,
                                     const std::string& bytes, std::chrono::milliseconds timeout) {
  asio::io_context io;
  kiv::Result<std::vector<tcp::endpoint>> endpoints = endpointsOf(io, host, port);
  if (!endpoints.ok()) return endpoints.error();
  tcp::socket socket(io);
  std::string received;
  // Stays empty until the chain of handlers ends, which tells a timeout from a finished exchange;
  // success is stored as an error_code without an error.
  std::optional<error_code> result;
  asio::async_connect(socket, endpoints.value(), [&](error_code ec, const tcp::endpoint&) {
    if (ec) {
      result = ec;
      return;
    }
    asio::async_write(socket, asio::buffer(bytes), [&](error_code ec, size_t) {
      if (ec) {
        result = ec;
        return;
      }
      asio::async_read(socket, asio::dynamic_buffer(received), [&](error_code ec, size_t) {
        // Reading goes on until the peer closes, so end of file is the expected end and counts as
        // success.
        result = ec == asio::error::eof ? error_code() : ec;
      });
    });
  });
  // Returns early once no handler is pending. Handlers still pending after a timeout are never
  // run, so their references to the locals here are not used again.
  io.run_for(timeout);
  if (!result) {
    return kiv::Error(where(host, port) + ": no complete reply within " +
                      std::to_string(timeout.count()) + " ms; received: " + received);
  }
  if (*result) return kiv::Error(where(host, port) + ": " + result->message());
  return received;
}

kiv::Result<HttpReply> httpRequest(const std::string& host, uint16_t port, const std::string& method,
                                   const std::string& target, std::chrono::milliseconds timeout) {
  // The Connection: close header matters: rawExchange waits for the peer to close, and a
  // connection kept alive would run into the timeout.
  kiv::Result<std::string> raw =
      rawExchange(host, port,
                  method + " " + target + " HTTP/1.1\r\nHost: " + kiv::bracketHost(host) + ":" +
                      std::to_string(port) + "\r\nConnection: close\r\n\r\n",
                  timeout);
  if (!raw.ok()) return raw.error();
  const std::string& text = raw.value();
  const size_t end = text.find("\r\n\r\n");
  // 12 characters reach just past the status code: "HTTP/1.1 " takes 9 and the code the next 3,
  // which substr(9, 3) reads below.
  if (end == std::string::npos || text.rfind("HTTP/1.", 0) != 0 || text.size() < 12) {
    return kiv::Error("not an HTTP reply: " + text);
  }
  HttpReply reply;
  reply.status = std::atoi(text.substr(9, 3).c_str());
  // The head keeps the line end of its last header but not the blank line; the body starts after
  // all 4 characters of the separator.
  reply.head = text.substr(0, end + 2);
  reply.body = text.substr(end + 4);
  return reply;
}

kiv::Result<void> tryConnect(const std::string& host, uint16_t port,
                             std::chrono::milliseconds timeout) {
  asio::io_context io;
  kiv::Result<std::vector<tcp::endpoint>> endpoints = endpointsOf(io, host, port);
  if (!endpoints.ok()) return endpoints.error();
  tcp::socket socket(io);
  std::optional<error_code> result;
  asio::async_connect(socket, endpoints.value(),
                      [&](error_code ec, const tcp::endpoint&) { result = ec; });
  io.run_for(timeout);
  if (!result) return kiv::Error(where(host, port) + ": no answer within " +
                                 std::to_string(timeout.count()) + " ms");
  if (*result) return kiv::Error(where(host, port) + ": " + result->message());
  return {};
}

// The io_context is never run and nothing accepts: the system completes handshakes by itself and
// queues them. It is declared first because the acceptor is built on it.
struct TcpListener::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
};

TcpListener::TcpListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TcpListener::~TcpListener() = default;

kiv::Result<std::unique_ptr<TcpListener>> TcpListener::open(const std::string& host, uint16_t port) {
  auto impl = std::make_unique<Impl>();
  error_code ec;
  const asio::ip::address address = asio::ip::make_address(host, ec);
  if (ec) return kiv::Error("not an address: " + host);
  const tcp::endpoint endpoint(address, port);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return kiv::Error("listen on " + where(host, port) + ": " + ec.message());
  return std::unique_ptr<TcpListener>(new TcpListener(std::move(impl)));
}

uint16_t TcpListener::port() const {
  error_code ec;
  return impl_->acceptor.local_endpoint(ec).port();
}

kiv::Result<uint16_t> freePort(const std::string& host) {
  kiv::Result<std::unique_ptr<TcpListener>> listener = TcpListener::open(host, 0);
  if (!listener.ok()) return listener.error();
  // The listener closes on return, which lets the caller bind the port but does not reserve it.
  return listener.value()->port();
}

bool canListenOn(const std::string& host) { return TcpListener::open(host, 0).ok(); }

std::vector<std::string> otherLocalAddresses() {
  asio::io_context io;
  error_code ec;
  const std::string name = asio::ip::host_name(ec);
  if (ec) return {};
  tcp::resolver resolver(io);
  const auto results = resolver.resolve(name, "0", tcp::resolver::numeric_service, ec);
  if (ec) return {};
  std::vector<std::string> out;
  for (const auto& r : results) {
    const std::string address = r.endpoint().address().to_string();
    if (address != "127.0.0.1" && std::find(out.begin(), out.end(), address) == out.end()) {
      out.push_back(address);
    }
  }
  return out;
}

bool waitForHealth(const std::string& host, uint16_t port, std::chrono::milliseconds timeout) {
  return pollUntil(
      timeout,
      [&] {
        // Each exchange gets at most one second, so a server that accepts but stays silent costs
        // one attempt, not the whole timeout.
        kiv::Result<HttpReply> reply = httpRequest(host, port, "GET", "/api/health", std::chrono::seconds(1));
        return reply.ok() && reply.value().status == 200;
      },
      std::chrono::milliseconds(50));
}

}  // namespace kivtest
