// The only file that uses Boost.Beast: each translation unit with it costs
// about 12 s to compile, so the whole HTTP side lives here.
#include "cmd/kiv/server.h"

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "cmd/kiv/os.h"
#include "cmd/kiv/page.h"
#include "internal/foundation/fs.h"
#include "internal/foundation/service_address.h"
#include "internal/foundation/stop_signals.h"
#include "internal/foundation/text.h"
#include "internal/foundation/version.h"

namespace kiv::service {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// A connection that sends nothing for this long is closed.
constexpr std::chrono::seconds kIdleTimeout(30);

std::string hostAndPort(const std::string& host, uint16_t port) {
  return bracketHost(host) + ":" + std::to_string(port);
}

// System messages on Windows can end in (or contain) line breaks; the error
// is printed as one line.
std::string oneLine(std::string text) {
  std::replace_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

Response makeResponse(http::status status, unsigned version, bool keepAlive,
                      std::string_view contentType, std::string body) {
  Response res(status, version);
  res.set(http::field::server, "kiv/" + std::string(kVersion));
  res.set(http::field::content_type, contentType);
  res.set(http::field::cache_control, "no-store");
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
  res.keep_alive(keepAlive);
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

// The Host values under which the service is reached on purpose: the host it
// listens on and the loopback names, with its port. A page of another site
// that rebinds its own name to this address sends its own name, and is
// turned away before it can read anything.
std::vector<std::string> acceptedHosts(const std::string& host, uint16_t port) {
  std::vector<std::string> hosts;
  for (const std::string& name : {host, std::string("localhost"), std::string("127.0.0.1"),
                                  std::string("::1")}) {
    hosts.push_back(lowerAscii(hostAndPort(name, port)));
    if (port == 80) {
      hosts.push_back(lowerAscii(bracketHost(name)));
    }
  }
  return hosts;
}

Response respond(const Request& req, const std::string& workDir,
                 const std::vector<std::string>& hosts) {
  const bool head = req.method() == http::verb::head;
  if (std::find(hosts.begin(), hosts.end(), lowerAscii(req[http::field::host])) == hosts.end()) {
    return makeResponse(http::status::misdirected_request, req.version(), false,
                        "text/plain; charset=utf-8", "421 misdirected request\n");
  }
  if (req.method() != http::verb::get && !head) {
    Response res = makeResponse(http::status::method_not_allowed, req.version(), req.keep_alive(),
                                "text/plain; charset=utf-8", "405 method not allowed\n");
    res.set(http::field::allow, "GET, HEAD");
    return res;
  }
  const std::string_view target = req.target();
  const std::string_view path = target.substr(0, target.find('?'));
  Response res;
  if (path == "/api/health") {
    res = makeResponse(http::status::ok, req.version(), req.keep_alive(), "application/json",
                       healthBody());
  } else if (path == "/") {
    res = makeResponse(http::status::ok, req.version(), req.keep_alive(), "text/html; charset=utf-8",
                       homePage(workDir, homeRows()));
  } else {
    res = makeResponse(http::status::not_found, req.version(), req.keep_alive(),
                       "text/plain; charset=utf-8", "404 page not found\n");
  }
  // HEAD gets the headers GET would, Content-Length included, and no body.
  if (head) res.body().clear();
  return res;
}

// One client connection: requests are read and answered in turn until the
// client closes it, asks for it to be closed, sends garbage or goes quiet.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::string workDir,
          std::shared_ptr<const std::vector<std::string>> hosts)
      : stream_(std::move(socket)), workDir_(std::move(workDir)), hosts_(std::move(hosts)) {}

  void read() {
    parser_.emplace();
    parser_->header_limit(16 * 1024);
    parser_->body_limit(64 * 1024);
    stream_.expires_after(kIdleTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->onRead(ec); });
  }

 private:
  void onRead(beast::error_code ec) {
    if (ec == http::error::end_of_stream) return closeSend();
    if (ec) {
      // A malformed request gets a 400 and the connection ends; network
      // errors and time-outs end it at once.
      if (ec.category() == make_error_code(http::error::bad_target).category()) {
        write(makeResponse(http::status::bad_request, 11, false, "text/plain; charset=utf-8",
                           "400 bad request\n"));
      }
      return;
    }
    write(respond(parser_->get(), workDir_, *hosts_));
  }

  void write(Response res) {
    res_ = std::move(res);
    stream_.expires_after(kIdleTimeout);
    http::async_write(stream_, res_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return;
      if (self->res_.need_eof()) return self->closeSend();
      self->read();
    });
  }

  void closeSend() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  Response res_;
  const std::string workDir_;
  const std::shared_ptr<const std::vector<std::string>> hosts_;
};

class Server {
 public:
  Server(asio::io_context& io, std::string workDir) : io_(io), workDir_(std::move(workDir)) {}

  /// Binds host:port; a name is resolved and each of its addresses bound.
  /// With port 0 the port the system picked is port().
  Result<void> listen(const std::string& host, uint16_t port) {
    const std::string where = hostAndPort(host, port);
    auto failure = [&](const boost::system::error_code& ec) {
      return Error("cannot listen on " + where + ": " + oneLine(ec.message()));
    };
    boost::system::error_code ec;
    std::vector<tcp::endpoint> endpoints;
    const asio::ip::address literal = asio::ip::make_address(host, ec);
    const bool isLiteral = !ec;
    if (isLiteral) {
      endpoints.emplace_back(literal, port);
    } else {
      tcp::resolver resolver(io_);
      const tcp::resolver::results_type results =
          resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, ec);
      if (ec) return failure(ec);
      for (const auto& entry : results) {
        if (std::find(endpoints.begin(), endpoints.end(), entry.endpoint()) == endpoints.end()) {
          endpoints.push_back(entry.endpoint());
        }
      }
    }

    boost::system::error_code skipped;
    for (tcp::endpoint endpoint : endpoints) {
      // The addresses of one name share the port the system picked for the first.
      if (endpoint.port() == 0) endpoint.port(port_);
      auto acceptor = std::make_unique<tcp::acceptor>(io_);
      ec = openAndListen(*acceptor, endpoint);
      if (ec && !isLiteral &&
          (ec == boost::system::errc::address_not_available ||
           ec == boost::system::errc::address_family_not_supported)) {
        // A name can resolve to an address this machine does not have (::1
        // with IPv6 turned off); the name is served on the others.
        skipped = ec;
        continue;
      }
      if (ec) return failure(ec);
      if (port_ == 0) port_ = acceptor->local_endpoint(ec).port();
      acceptors_.push_back(std::move(acceptor));
    }
    if (acceptors_.empty()) return failure(skipped);
    hosts_ = std::make_shared<const std::vector<std::string>>(acceptedHosts(host, port_));
    return {};
  }

  uint16_t port() const { return port_; }

  void start() {
    for (const auto& acceptor : acceptors_) accept(*acceptor);
  }

  void stop() {
    for (const auto& acceptor : acceptors_) {
      boost::system::error_code ignored;
      acceptor->close(ignored);
    }
    io_.stop();
  }

 private:
  static boost::system::error_code openAndListen(tcp::acceptor& acceptor,
                                                 const tcp::endpoint& endpoint) {
    boost::system::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    // "::" means the IPv6 wildcard only, the same on every system.
    if (!ec && endpoint.address().is_v6()) acceptor.set_option(asio::ip::v6_only(true), ec);
    if (!ec && reuseAddressWhenListening()) {
      acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    }
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    return ec;
  }

  void accept(tcp::acceptor& acceptor) {
    acceptor.async_accept([this, &acceptor](boost::system::error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
      if (!ec) {
        std::make_shared<Session>(std::move(socket), workDir_, hosts_)->read();
        accept(acceptor);
        return;
      }
      // Out of descriptors or similar: pause instead of spinning on the error.
      auto pause = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(100));
      pause->async_wait([this, &acceptor, pause](boost::system::error_code waitError) {
        if (!waitError && acceptor.is_open()) accept(acceptor);
      });
    });
  }

  asio::io_context& io_;
  const std::string workDir_;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors_;
  uint16_t port_ = 0;
  std::shared_ptr<const std::vector<std::string>> hosts_;
};

}  // namespace

Result<void> serve(const ServiceOptions& options,
                   const std::function<void(const std::string& address)>& onListening) {
  asio::io_context io(1);
  // What the page shows when the directory cannot be determined.
  Result<std::string> cwd = workingDirectory();
  Server server(io, cwd.ok() ? cwd.value() : "(unknown: " + cwd.error().message() + ")");
  // Watched before listening, so an interrupt from now on ends the service
  // cleanly instead of killing it.
  // The callback runs on a thread of the subscription's; the server is only
  // touched on the thread that runs `io`.
  Result<Registration> stopSignals = subscribeStopSignals(
      [&io, &server](StopSignal) { asio::post(io, [&server] { server.stop(); }); });
  if (!stopSignals.ok()) return stopSignals.error();
  Result<void> listening = server.listen(options.host, options.port);
  if (!listening.ok()) return listening;
  server.start();
  onListening(baseURL(options.host, server.port()));
  io.run();
  return {};
}

}  // namespace kiv::service
