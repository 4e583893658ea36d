/*
 * Runs a stop action on SIGINT or SIGTERM through an Asio signal set, so the action runs inside
 * the io_context's event loop and not in a signal handler. Both signals are registered before the
 * first wait starts, and each delivery runs the action and then waits again. Destroying the watch
 * cancels the pending wait.
 */
#ifdef _WIN32
#error "stop_signals_posix.cpp is for POSIX builds"
#endif

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <csignal>
#include <cstring>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "cmd/kiv/stop_signals.h"

namespace kiv::service {

struct StopRequests::Os {
  Os(boost::asio::io_context& io, std::function<void()> stopAction)
      : signals(io), stop(std::move(stopAction)) {}

  void wait() {
    signals.async_wait([this](const boost::system::error_code& ec, int) {
      // Cancelled when the watch ends; `this` may be gone by then.
      if (ec) return;
      stop();
      // One async_wait completes once, so without this a second signal would not run the action.
      wait();
    });
  }

  boost::asio::signal_set signals;
  std::function<void()> stop;
};

StopRequests::StopRequests(std::unique_ptr<Os> os) : os_(std::move(os)) {}

StopRequests::~StopRequests() {
  boost::system::error_code ignored;
  os_->signals.cancel(ignored);
}

Result<std::unique_ptr<StopRequests>> StopRequests::watch(boost::asio::io_context& io,
                                                          std::function<void()> stop) {
  auto os = std::make_unique<Os>(io, std::move(stop));
  for (int signal : {SIGINT, SIGTERM}) {
    boost::system::error_code ec;
    os->signals.add(signal, ec);
    // Returning here destroys `os`, which also unregisters a signal added earlier.
    if (ec) return Error("watching " + std::string(strsignal(signal)) + ": " + ec.message());
  }
  os->wait();
  return std::unique_ptr<StopRequests>(new StopRequests(std::move(os)));
}

}  // namespace kiv::service
