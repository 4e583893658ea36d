#include "cmd/kiv-desktop/probe/probe.h"

// Boost 1.74's Asio uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cmd/kiv-desktop/probe/http_proxy.h"
#include "cmd/kiv-desktop/probe/http_url.h"
#include "internal/foundation/env.h"

namespace kiv {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Endpoints = std::vector<tcp::endpoint>;

// A name lookup running on a thread of its own. getaddrinfo cannot be
// cancelled, and Asio's own resolver waits for it when its io_context goes
// away, so a slow lookup would hold the probe past its deadline. The thread
// hands its answer to the probe's io_context while the probe still waits for
// it, and drops it otherwise.
struct Lookup {
  std::mutex mutex;
  asio::io_context* io = nullptr;  // null once the probe stopped waiting; under mutex
  std::optional<Endpoints>* answer = nullptr;  // touched on the probe's thread only
};

struct Head {
  unsigned status = 0;
  std::string location;
};

// One probe: the requests of a redirect chain, one at a time, all under one
// deadline. When the timer fires it closes the socket, which ends whatever
// read, write or connect is under way however the peer behaves.
class Prober {
 public:
  explicit Prober(std::chrono::steady_clock::time_point deadline) : timer_(io_, deadline) {
    timer_.async_wait([this](error_code ec) {
      if (ec) return;
      expired_ = true;
      closeSocket();
    });
  }

  Prober(const Prober&) = delete;
  Prober& operator=(const Prober&) = delete;

  bool run(std::string url) {
    for (int request = 1;; ++request) {
      const Result<HTTPURL> parsed = parseHTTPURL(url);
      if (!parsed.ok()) return false;
      const HTTPURL& target = parsed.value();
      // The service address is always plain http; a redirect elsewhere to
      // https would need TLS, which the probe does not carry.
      if (target.scheme != "http") return false;

      const std::string authority =
          target.port == 80 ? target.host : target.host + ":" + std::to_string(target.port);
      HTTPURL via = target;
      std::string requestTarget = target.target;
      const std::string proxy = proxyForRequest(target.scheme, target.host, getEnv);
      if (!proxy.empty()) {
        const Result<HTTPURL> proxyURL = parseHTTPProxy(proxy);
        if (!proxyURL.ok()) return false;
        via = proxyURL.value();
        requestTarget = "http://" + authority + target.target;
      }

      closeSocket();
      const std::optional<Endpoints> endpoints = resolve(via.host, via.port);
      if (!endpoints || !connect(*endpoints)) return false;
      // Host is the only header: the probe adds none of its own.
      if (!send("GET " + requestTarget + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n")) {
        return false;
      }
      const std::optional<Head> head = readHead();
      if (!head) return false;
      if (isFollowedRedirect(head->status) && !head->location.empty()) {
        if (request == kProbeMaxRequests) return false;
        url = resolveReference(url, head->location);
        continue;
      }
      // The head decides; the body is only read to its end (or the
      // deadline's), and a body that breaks off changes nothing.
      drainBody();
      return true;
    }
  }

 private:
  // Runs handlers until `done` says so, or until nothing is left to run: the
  // timer is pending until the deadline, so that happens only after it.
  template <class Done>
  void runUntil(Done done) {
    while (!done()) {
      if (io_.run_one() == 0) return;
    }
  }

  void closeSocket() {
    error_code ignored;
    socket_.close(ignored);
  }

  std::optional<Endpoints> resolve(std::string host, uint16_t port) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);
    }
    error_code ec;
    const asio::ip::address address = asio::ip::make_address(host, ec);
    if (!ec) return Endpoints{tcp::endpoint(address, port)};
    if (expired_) return std::nullopt;

    std::optional<Endpoints> answer;
    const auto lookup = std::make_shared<Lookup>();
    lookup->io = &io_;
    lookup->answer = &answer;
    std::thread([lookup, host, port] {
      asio::io_context io;
      tcp::resolver resolver(io);
      error_code ec;
      const tcp::resolver::results_type results =
          resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, ec);
      Endpoints found;
      if (!ec) {
        for (const auto& entry : results) found.push_back(entry.endpoint());
      }
      const std::lock_guard<std::mutex> lock(lookup->mutex);
      if (lookup->io == nullptr) return;
      asio::post(*lookup->io, [lookup, found = std::move(found)]() mutable {
        if (lookup->answer != nullptr) *lookup->answer = std::move(found);
      });
    }).detach();
    runUntil([&] { return answer.has_value() || expired_; });
    {
      const std::lock_guard<std::mutex> lock(lookup->mutex);
      lookup->io = nullptr;
    }
    lookup->answer = nullptr;
    if (!answer || answer->empty()) return std::nullopt;
    return answer;
  }

  bool connect(const Endpoints& endpoints) {
    if (expired_) return false;
    std::optional<error_code> result;
    asio::async_connect(socket_, endpoints,
                        [&](error_code ec, const tcp::endpoint&) { result = ec; });
    runUntil([&] { return result.has_value(); });
    return result && !*result && !expired_;
  }

  bool send(const std::string& request) {
    if (expired_) return false;
    std::optional<error_code> result;
    asio::async_write(socket_, asio::buffer(request), [&](error_code ec, size_t) { result = ec; });
    runUntil([&] { return result.has_value(); });
    return result && !*result && !expired_;
  }

  // The head of the final response. Interim responses (100 Continue, 103
  // Early Hints, ...) come before it on the same connection and are skipped;
  // 101 is final, the connection has changed protocols.
  std::optional<Head> readHead() {
    buffer_.clear();
    for (;;) {
      if (expired_) return std::nullopt;
      parser_.emplace();
      // Any head is an answer: the limits are there only to bound memory.
      parser_->header_limit(1 << 20);
      parser_->body_limit(boost::none);
      std::optional<error_code> result;
      http::async_read_header(socket_, buffer_, *parser_,
                              [&](error_code ec, size_t) { result = ec; });
      runUntil([&] { return result.has_value(); });
      // Bytes of the body that came with the head have nowhere to go yet
      // (need_buffer): the head is whole all the same.
      if (!result || !parser_->is_header_done()) return std::nullopt;
      const unsigned status = parser_->get().result_int();
      if (status / 100 == 1 && status != 101) continue;
      return Head{status, std::string(parser_->get()[http::field::location])};
    }
  }

  void drainBody() {
    std::array<char, 16384> discard;
    while (!parser_->is_done() && !expired_) {
      parser_->get().body().data = discard.data();
      parser_->get().body().size = discard.size();
      std::optional<error_code> result;
      http::async_read(socket_, buffer_, *parser_, [&](error_code ec, size_t) { result = ec; });
      runUntil([&] { return result.has_value(); });
      if (!result || (*result && *result != http::error::need_buffer)) return;
    }
  }

  asio::io_context io_{1};
  asio::steady_timer timer_;
  tcp::socket socket_{io_};
  boost::beast::flat_buffer buffer_;
  std::optional<http::response_parser<http::buffer_body>> parser_;
  bool expired_ = false;
};

}  // namespace

bool probe(const std::string& address) {
  Prober prober(std::chrono::steady_clock::now() + kProbeTimeLimit);
  return prober.run(address + std::string(kHealthPath));
}

}  // namespace kiv
