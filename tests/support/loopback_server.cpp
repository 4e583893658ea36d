/*
 * Runs a Boost.Asio event loop on one thread that accepts connections and steps each through
 * reading a head, asking the reply function, writing the answer and ending as the reply says.
 * Pending handlers own their session, so a session that has no next step and is not held
 * disappears, and its socket closes with it. The test's thread reads the connection counter and
 * the head list while the loop runs, so the counter is atomic and the list has a lock. The loop is
 * stopped and its thread joined before any of this state is freed.
 */
#include "tests/support/loopback_server.h"

// Boost 1.74's Asio uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace kivtest {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {
struct Session;
}

struct LoopbackServer::State {
  explicit State(Respond respond) : respond(std::move(respond)) {}

  void acceptNext();
  // Runs on the server thread. The lock is released before the reply function is called, so that
  // function may itself call heads() without a deadlock.
  Reply record(const std::string& head) {
    {
      const std::lock_guard<std::mutex> lock(mutex);
      heads.push_back(head);
    }
    return respond(head);
  }

  Respond respond;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  uint16_t port = 0;
  std::atomic<int> connections{0};
  mutable std::mutex mutex;
  std::vector<std::string> heads;
  std::vector<std::shared_ptr<Session>> held;  // touched on the server thread only
  std::thread thread;
};

namespace {

// Has to be owned by a shared_ptr before start(), since its steps call shared_from_this.
struct Session : std::enable_shared_from_this<Session> {
  Session(LoopbackServer::State* server, tcp::socket socket)
      : server(server), socket(std::move(socket)), timer(server->io) {}

  void start() {
    // The buffer may receive bytes past the blank line; n ends right after it, which is why only
    // the first n are passed on.
    asio::async_read_until(socket, asio::dynamic_buffer(input), "\r\n\r\n",
                           [self = shared_from_this()](boost::system::error_code ec, size_t n) {
                             if (ec) return;
                             self->answer(self->server->record(self->input.substr(0, n)));
                           });
  }

  void answer(Reply reply) {
    // The bytes move into a member because async_write only refers to them and they must outlive
    // this call.
    output = std::move(reply.bytes);
    then = reply.then;
    paced = std::move(reply.paced);
    pace = reply.pace;
    if (then == Reply::Then::hold) server->held.push_back(shared_from_this());
    asio::async_write(socket, asio::buffer(output),
                      [self = shared_from_this()](boost::system::error_code ec, size_t) {
                        if (!ec) self->writePaced(0);
                      });
  }

  // Each piece waits for the timer and then for its own write before the next is started, so
  // writes never overlap. With two pieces, next goes 0, 1, 2 and the call with 2 moves on to
  // afterWrite; with none, the call with 0 does.
  void writePaced(size_t next) {
    if (next == paced.size()) {
      afterWrite();
      return;
    }
    timer.expires_after(pace);
    timer.async_wait([self = shared_from_this(), next](boost::system::error_code ec) {
      if (ec) return;
      asio::async_write(self->socket, asio::buffer(self->paced[next]),
                        [self, next](boost::system::error_code ec, size_t) {
                          if (!ec) self->writePaced(next + 1);
                        });
    });
  }

  void afterWrite() {
    boost::system::error_code ignored;
    switch (then) {
      case Reply::Then::close:
        // A FIN after the data, not a reset: the client reads all that was sent.
        socket.shutdown(tcp::socket::shutdown_send, ignored);
        break;
      case Reply::Then::hold:
        break;
      case Reply::Then::reset:
        socket.set_option(asio::socket_base::linger(true, 0), ignored);
        socket.close(ignored);
        break;
      case Reply::Then::trickle:
        // Comes back to this case after each byte, since then stays trickle; a failed write, as to
        // a client that has gone, ends the chain.
        timer.expires_after(std::chrono::milliseconds(100));
        timer.async_wait([self = shared_from_this()](boost::system::error_code ec) {
          if (ec) return;
          self->output = "x";
          asio::async_write(self->socket, asio::buffer(self->output),
                            [self](boost::system::error_code ec, size_t) {
                              if (!ec) self->afterWrite();
                            });
        });
        break;
    }
  }

  LoopbackServer::State* server;
  tcp::socket socket;
  asio::steady_timer timer;
  std::string input;
  std::string output;
  std::vector<std::string> paced;
  std::chrono::milliseconds pace{0};
  Reply::Then then = Reply::Then::close;
};

}  // namespace

void LoopbackServer::State::acceptNext() {
  acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
    if (ec) return;
    ++connections;
    std::make_shared<Session>(this, std::move(socket))->start();
    acceptNext();
  });
}

std::string httpResponse(int status, const std::string& extraHeaders, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " Reason\r\n" + extraHeaders +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

LoopbackServer::LoopbackServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<LoopbackServer> LoopbackServer::start(const std::string& ip, Respond respond) {
  auto state = std::make_unique<State>(std::move(respond));
  boost::system::error_code ec;
  const asio::ip::address address = asio::ip::make_address(ip, ec);
  if (ec) return nullptr;
  const tcp::endpoint endpoint(address, 0);
  state->acceptor.open(endpoint.protocol(), ec);
  if (!ec) state->acceptor.bind(endpoint, ec);
  if (!ec) state->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return nullptr;
  state->port = state->acceptor.local_endpoint(ec).port();
  if (ec) return nullptr;
  // Queued before the thread starts, because run() returns at once when there is no work.
  state->acceptNext();
  // The raw pointer stays valid when state is moved into the server: the move hands over the
  // object without relocating it.
  state->thread = std::thread([s = state.get()] { s->io.run(); });
  return std::unique_ptr<LoopbackServer>(new LoopbackServer(std::move(state)));
}

LoopbackServer::~LoopbackServer() {
  state_->io.stop();
  if (state_->thread.joinable()) state_->thread.join();
  // The sessions kept alive by pending handlers go when io is destroyed, the
  // held ones here, before it.
  state_->held.clear();
}

uint16_t LoopbackServer::port() const { return state_->port; }

int LoopbackServer::connections() const { return state_->connections.load(); }

std::vector<std::string> LoopbackServer::heads() const {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->heads;
}

}  // namespace kivtest
