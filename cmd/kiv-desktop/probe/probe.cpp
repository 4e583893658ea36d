// The health probe: one GET of /api/health, directly or through a proxy, bounded
// by one deadline (Boost.Asio and Beast). Portable; for the launch and -stop.
#include "cmd/kiv-desktop/probe/probe.h"

// Boost 1.74's Asio uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/read.hpp>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cmd/kiv-desktop/probe/http_proxy.h"
#include "cmd/kiv-desktop/probe/http_url.h"
#include "cmd/kiv-desktop/probe/probe_answer.h"
#include "internal/foundation/env.h"
#include "internal/foundation/text.h"

namespace kiv::desktop {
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

// Runs handlers until `done` says so, or until nothing is left to run. In a
// probe the deadline's timer is pending until it fires, so that happens only
// after it.
template <class Done>
void runUntil(asio::io_context& io, Done done) {
  while (!done()) {
    if (io.run_one() == 0) return;
  }
}

// "HOST" or "HOST:PORT", as the Host field and a proxy's request name the server.
std::string authorityOf(const HTTPURL& url) {
  return url.port == 80 ? url.host : url.host + ":" + std::to_string(url.port);
}

std::string requestHead(const std::string& requestTarget, const std::string& authority) {
  // A redirect's Location may carry spaces, tabs and bytes outside ASCII, none
  // of which a request line can hold: a space would end the target early.
  // They go percent-encoded, as browsers send them.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string head = "GET ";
  for (const char c : requestTarget) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7F) {
      head += '%';
      head += kHex[b >> 4];
      head += kHex[b & 0xF];
    } else {
      head += c;
    }
  }
  // Host is the only header: the probe adds none of its own.
  return head + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
}

// The URL the probe asks next after `head`, the answer to a request of `url`;
// nullopt when the head is the answer.
std::optional<std::string> redirectTarget(const std::string& url, const Head& head) {
  if (!isFollowedRedirect(head.status) || head.location.empty()) return std::nullopt;
  return resolveReference(url, head.location);
}

// The parser keeps only what the probe looks at: the status and the first
// Location field; the body is dropped as it arrives. Beast's own field store
// holds no name or value of 64 KiB or more and throws at one, which would take
// the launcher down, while any head up to the limit is an answer.
class HeadParser : public http::basic_parser<false> {
 public:
  unsigned status() const { return status_; }
  const std::string& location() const { return location_; }

 private:
  using string_view = boost::beast::string_view;

  void on_request_impl(http::verb, string_view, string_view, int, error_code&) override {}
  void on_response_impl(int code, string_view, int, error_code&) override {
    status_ = static_cast<unsigned>(code);
  }
  void on_field_impl(http::field name, string_view, string_view value, error_code&) override {
    if (name != http::field::location || sawLocation_) return;
    sawLocation_ = true;
    location_.assign(value.data(), value.size());
  }
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  size_t on_body_impl(string_view body, error_code&) override { return body.size(); }
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override {
    return body.size();
  }
  void on_finish_impl(error_code&) override {}

  unsigned status_ = 0;
  std::string location_;
  bool sawLocation_ = false;
};

// The reading of the answer to one request, over any Asio stream: the probe's
// socket, or bytes held in memory (readProbeAnswer), so that what a server
// sends can be tried out without one.
template <class Stream>
class AnswerReader {
 public:
  // `expired` is the deadline's flag; once it is set, reading stops.
  AnswerReader(asio::io_context& io, Stream& stream, const bool& expired)
      : io_(io), stream_(stream), expired_(expired) {}

  AnswerReader(const AnswerReader&) = delete;
  AnswerReader& operator=(const AnswerReader&) = delete;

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
      http::async_read_header(stream_, buffer_, *parser_,
                              [&](error_code ec, size_t) { result = ec; });
      runUntil(io_, [&] { return result.has_value(); });
      if (!result || !parser_->is_header_done()) return std::nullopt;
      const unsigned status = parser_->status();
      // Three digits of any value parse; only a status HTTP defines (the
      // classes 1 to 5) is an answer.
      if (status < 100 || status > 599) return std::nullopt;
      if (status / 100 == 1 && status != 101) continue;
      return Head{status, parser_->location()};
    }
  }

  void drainBody() {
    if (parser_->is_done() || expired_) return;
    std::optional<error_code> result;
    http::async_read(stream_, buffer_, *parser_, [&](error_code ec, size_t) { result = ec; });
    runUntil(io_, [&] { return result.has_value(); });
  }

 private:
  asio::io_context& io_;
  Stream& stream_;
  const bool& expired_;
  boost::beast::flat_buffer buffer_;
  std::optional<HeadParser> parser_;
};

// An answer held in memory as a socket would deliver it: at most `piece`
// bytes a read, then the end of the stream, as when the server closes.
class HeldAnswer {
 public:
  using executor_type = asio::io_context::executor_type;

  HeldAnswer(asio::io_context& io, std::string_view bytes, size_t piece)
      : io_(io), rest_(bytes), piece_(piece == 0 ? bytes.size() + 1 : piece) {}

  executor_type get_executor() { return io_.get_executor(); }

  template <class Buffers, class Handler>
  void async_read_some(const Buffers& buffers, Handler&& handler) {
    error_code ec;
    size_t n = 0;
    if (asio::buffer_size(buffers) > 0) {
      if (rest_.empty()) {
        ec = asio::error::eof;
      } else {
        n = asio::buffer_copy(buffers, asio::buffer(rest_.data(), std::min(rest_.size(), piece_)));
        rest_.remove_prefix(n);
      }
    }
    asio::post(io_, boost::beast::bind_front_handler(std::forward<Handler>(handler), ec, n));
  }

 private:
  asio::io_context& io_;
  std::string_view rest_;
  size_t piece_;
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

  /// Why the probe could not ask at all, once run() has said no.
  const std::optional<Error>& failure() const { return failure_; }

  bool run(std::string url, const AnswerConnection& onAnswer) {
    for (int request = 1;; ++request) {
      const Result<HTTPURL> parsed = parseHTTPURL(url);
      if (!parsed.ok()) return false;
      const HTTPURL& target = parsed.value();
      // The service address is always plain http; a redirect elsewhere to
      // https would need TLS, which the probe does not carry.
      if (target.scheme != "http") return false;

      const std::string authority = authorityOf(target);
      std::string proxy = proxyForRequest(target.scheme, target.host, getEnv);
      std::optional<Endpoints> endpoints;
      if (!proxy.empty()) {
        // This machine has spellings past counting ("127.1", "0x7f000001",
        // "localhost.", its own name), and a proxy cannot reach any of them:
        // it would answer for them itself. What the name stands for decides.
        std::optional<Endpoints> found = resolve(target.host, target.port);
        if (expired_) return false;
        if (found && std::all_of(found->begin(), found->end(), [this](const tcp::endpoint& e) {
              return isThisMachine(e.address());
            })) {
          endpoints = std::move(found);
          proxy.clear();
        }
      }
      HTTPURL via = target;
      std::string requestTarget = target.target;
      if (!proxy.empty()) {
        const Result<HTTPURL> proxyURL = parseHTTPProxy(proxy);
        if (!proxyURL.ok()) return false;
        via = proxyURL.value();
        requestTarget = "http://" + authority + target.target;
      }

      closeSocket();
      if (!endpoints) endpoints = resolve(via.host, via.port);
      if (!endpoints || !connect(*endpoints)) return false;
      // The ends are taken before the request goes out: a server that resets
      // the connection once it has answered takes them with it. Through a
      // proxy, the socket at the other end is the proxy's, which vouches for
      // nothing behind it; a server elsewhere is nobody this machine can ask
      // about. Neither is judged.
      const bool judged = proxy.empty() && isThisMachine(connected_.address());
      const std::optional<Connection> ends = judged ? openConnection() : std::nullopt;
      if (!send(requestHead(requestTarget, authority))) return false;
      const std::optional<Head> head = reader_.readHead();
      if (!head) return false;
      // Every hop is asked about before anything more is read from it, the
      // redirects too: a stranger's redirect to this user's server would
      // otherwise lend the stranger's answer the server's owner.
      if (onAnswer && judged) onAnswer(ends);
      if (std::optional<std::string> next = redirectTarget(url, *head)) {
        if (request == kProbeMaxRequests) return false;
        url = std::move(*next);
        continue;
      }
      // The head decides; the body is only read to its end (or the
      // deadline's), and a body that breaks off changes nothing.
      reader_.drainBody();
      return true;
    }
  }

 private:
  // The peer as the system names it: a connection to an unspecified address
  // has reached a listener on a real one.
  std::optional<Connection> openConnection() {
    error_code localError, remoteError;
    const tcp::endpoint local = socket_.local_endpoint(localError);
    const tcp::endpoint remote = socket_.remote_endpoint(remoteError);
    if (localError || remoteError) return std::nullopt;
    return Connection{bytesOf(local.address()), local.port(), bytesOf(remote.address()),
                      remote.port()};
  }

  // Loopback, unspecified (which reaches this machine's listeners), or an
  // address of one of its interfaces, which only this machine can bind to.
  bool isThisMachine(asio::ip::address address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
      address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    if (address.is_loopback() || address.is_unspecified()) return true;
    asio::ip::udp::socket socket(io_);
    error_code ec;
    socket.open(address.is_v4() ? asio::ip::udp::v4() : asio::ip::udp::v6(), ec);
    if (!ec) socket.bind(asio::ip::udp::endpoint(address, 0), ec);
    return !ec;
  }

  static IPAddress bytesOf(const asio::ip::address& address) {
    return address.is_v4()
               ? asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4()).to_bytes()
               : address.to_v6().to_bytes();
  }

  void closeSocket() {
    error_code ignored;
    socket_.close(ignored);
  }

  std::optional<Endpoints> resolve(std::string host, uint16_t port) {
    host = std::string(unbracketHost(host));
    // "localhost." is localhost, whatever a resolver that looks only at the
    // hosts file without the root's dot makes of it.
    if (lowerAscii(host) == "localhost.") host.pop_back();
    error_code ec;
    const asio::ip::address address = asio::ip::make_address(host, ec);
    if (!ec) return Endpoints{tcp::endpoint(address, port)};
    if (expired_) return std::nullopt;

    std::optional<Endpoints> answer;
    const auto lookup = std::make_shared<Lookup>();
    lookup->io = &io_;
    lookup->answer = &answer;
    const auto look = [lookup, host, port] {
      Endpoints found;
      // Asio gives the resolver no way to report a failure to set itself up
      // other than throwing; on this thread that would end the launcher.
      try {
        asio::io_context io;
        tcp::resolver resolver(io);
        error_code ec;
        const tcp::resolver::results_type results =
            resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, ec);
        if (!ec) {
          for (const auto& entry : results) found.push_back(entry.endpoint());
        }
      } catch (const std::exception&) {
        found.clear();
      }
      const std::lock_guard<std::mutex> lock(lookup->mutex);
      if (lookup->io == nullptr) return;
      asio::post(*lookup->io, [lookup, found = std::move(found)]() mutable {
        if (lookup->answer != nullptr) *lookup->answer = std::move(found);
      });
    };
    try {
      std::thread(look).detach();
    } catch (const std::system_error&) {
      return std::nullopt;  // no thread to be had: the name cannot be looked up
    }
    runUntil(io_, [&] { return answer.has_value() || expired_; });
    {
      const std::lock_guard<std::mutex> lock(lookup->mutex);
      lookup->io = nullptr;
    }
    lookup->answer = nullptr;
    if (!answer || answer->empty()) return std::nullopt;
    return answer;
  }

  // The addresses one after the other, as a browser tries them. Each socket
  // is opened here rather than by Asio's connect, which reports a socket it
  // could not open as an aborted connect: out of descriptors, the probe has
  // not asked anything, which is not the same as nobody answering.
  bool connect(const Endpoints& endpoints) {
    for (const tcp::endpoint& endpoint : endpoints) {
      if (expired_) return false;
      closeSocket();
      error_code ec;
      socket_.open(endpoint.protocol(), ec);
      if (ec == boost::system::errc::too_many_files_open ||
          ec == boost::system::errc::too_many_files_open_in_system) {
        failure_ = Error("socket: " + ec.message());
        return false;
      }
      if (ec) continue;
      std::optional<error_code> result;
      socket_.async_connect(endpoint, [&](error_code e) { result = e; });
      runUntil(io_, [&] { return result.has_value(); });
      if (result && !*result && !expired_) {
        connected_ = endpoint;
        return true;
      }
    }
    return false;
  }

  bool send(const std::string& request) {
    if (expired_) return false;
    std::optional<error_code> result;
    asio::async_write(socket_, asio::buffer(request), [&](error_code ec, size_t) { result = ec; });
    runUntil(io_, [&] { return result.has_value(); });
    return result && !*result && !expired_;
  }

  asio::io_context io_{1};
  asio::steady_timer timer_;
  tcp::socket socket_{io_};
  tcp::endpoint connected_;  // the server's end of the open connection
  std::optional<Error> failure_;
  bool expired_ = false;
  AnswerReader<tcp::socket> reader_{io_, socket_, expired_};
};

}  // namespace

Result<bool> probeAnswers(const std::string& address, const AnswerConnection& onAnswer) {
  // Asio reports a failure to make its event queue (epoll, its eventfd, on
  // Windows its I/O completion port) only by throwing, from the constructors
  // of the io_context and of the first object that needs the queue. Caught
  // here, at once, so that no exception leaves the probe: past this point
  // every call takes an error_code.
  std::unique_ptr<Prober> prober;
  try {
    prober = std::make_unique<Prober>(std::chrono::steady_clock::now() + kProbeTimeLimit);
  } catch (const boost::system::system_error& e) {
    return Error(e.what());
  }
  if (prober->run(address + std::string(kHealthPath), onAnswer)) return true;
  if (prober->failure()) return *prober->failure();
  return false;
}

bool probe(const std::string& address, const AnswerConnection& onAnswer) {
  const Result<bool> answered = probeAnswers(address, onAnswer);
  return answered.ok() && answered.value();
}

ProbeAnswer readProbeAnswer(const std::string& url, std::string_view bytes, size_t piece) {
  asio::io_context io{1};
  HeldAnswer stream(io, bytes, piece);
  const bool expired = false;
  AnswerReader<HeldAnswer> reader(io, stream, expired);
  ProbeAnswer answer;
  const std::optional<Head> head = reader.readHead();
  if (!head) return answer;
  answer.answered = true;
  answer.status = head->status;
  answer.location = head->location;
  if (std::optional<std::string> next = redirectTarget(url, *head)) {
    answer.next = std::move(*next);
    const Result<HTTPURL> parsed = parseHTTPURL(answer.next);
    if (parsed.ok() && parsed.value().scheme == "http") {
      answer.nextRequest = requestHead(parsed.value().target, authorityOf(parsed.value()));
    }
  } else {
    reader.drainBody();
  }
  return answer;
}

}  // namespace kiv::desktop
